// CVXQueryClient: one question to the query or registration server, UDP then TCP fallbacks.
#include "engine/query/VXQueryClient.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/wire/ZrsEnvelope.h"
#include "port/PortLog.h"
#include "port/PortTick.h"
#include "port/WireCursor.h"

namespace {

// The wait counts are in slices of m_nPollMs. A UDP round lasts 20 slices, so five unanswered
// rounds take 100 before TCP is tried.
constexpr int kUdpRounds = 5;
constexpr int kUdpWaits = 20;
constexpr int kConnectWaits = 50;
constexpr int kReadWaits = 80;
constexpr int kPreambleLen = 20;
constexpr int kFrameHead = 8;
// Room for one enveloped answer behind its frame head.
constexpr int kRecvCap = VXQ_BUF_LEN + 10 + kFrameHead;

// Resolves a dotted address or a host name to its first IPv4 address.
bool Resolve(const char* host, unsigned short port, sockaddr_in& out) {
  if (!host || !*host) return false;
  std::memset(&out, 0, sizeof out);
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  // A dotted address is taken as it is, so the resolver is asked for host names alone.
  if (inet_pton(AF_INET, host, &out.sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return false;
  // The AF_INET hint makes this cast valid. The address is copied out before the list is freed.
  out.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return true;
}

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
  // Both sides are in network byte order, so they compare without conversion.
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

bool BindTo(int fd, uint32_t ip, unsigned short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // ip and port come in host order. Zero for ip means any local address, and zero for port lets
  // the system choose one.
  a.sin_addr.s_addr = htonl(ip);
  a.sin_port = htons(port);
  return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

}  // namespace

// The header bytes are copied, but the cancel flag is kept as a pointer and must outlive this
// object.
CVXQueryClient::CVXQueryClient(signed char headerMode, const unsigned char* header10,
                               const std::atomic<bool>* cancelFlag)
    : m_cHeaderMode(headerMode), m_pCancel(cancelFlag), m_vecSend(VXQ_BUF_LEN), m_vecReply(kRecvCap) {
  std::memset(m_Header, 0, sizeof m_Header);
  if (header10) std::memcpy(m_Header, header10, sizeof m_Header);
  m_ideaDefault.SetDefaultKey();
}

CVXQueryClient::~CVXQueryClient() = default;

void CVXQueryClient::SetLocalIPPort(unsigned ip, unsigned short port) {
  // Stored in host order and read when a socket is opened, so a change affects later attempts, not
  // one already running.
  m_dwBindIp = ip;
  m_wBindPort = port;
}

// Without a flag the client can't be cancelled.
bool CVXQueryClient::Cancelled() const { return m_pCancel && m_pCancel->load(std::memory_order_acquire); }

// False means the time ran out or poll failed. True can also mean an error or hang-up on the
// socket, so callers must still check the result of their next socket call. A signal restarts the
// wait with the full ms.
bool CVXQueryClient::WaitReady(int fd, short events, unsigned ms) const {
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = poll(&p, 1, int(ms));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

int CVXQueryClient::OpenSocket(int type) {
  const int fd = socket(AF_INET, type, 0);
  if (fd < 0) return -1;
  const int one = 1;
  // Must come before the bind to have an effect on it.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The engine's own address first (so the server sees the engine's port), then any port.
  if (!BindTo(fd, m_dwBindIp, m_wBindPort) && !BindTo(fd, m_dwBindIp, 0)) BindTo(fd, 0, 0);
  // The loops below rely on this: connect returns at once with EINPROGRESS, and a read on an empty
  // socket fails instead of stalling past a cancellation.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
  return fd;
}

// Seals a copy of the request in m_vecSend and returns the envelope's length, or 0 when it does
// not fit. The caller's request stays unchanged.
int CVXQueryClient::Envelope(const uint8_t* request, int length) {
  if (m_cHeaderMode) {
    // The header sits in front of the request in the same buffer, so header mode allows requests
    // shorter by ZRS_HEADER_LEN.
    if (length + ZRS_HEADER_LEN > VXQ_BUF_LEN) return 0;
    std::memcpy(m_vecSend.data() + ZRS_HEADER_LEN, request, static_cast<size_t>(length));
    return ZrsSealWithHeader(m_vecSend.data(), length, m_Header);
  }
  if (length > VXQ_BUF_LEN) return 0;
  std::memcpy(m_vecSend.data(), request, static_cast<size_t>(length));
  return ZrsSealPlain(m_vecSend.data(), length, m_ideaDefault);
}

// Opens the envelope in place, so data is overwritten, then moves the plain answer to the start of
// m_vecReply. Returns its length, or -1 when the envelope does not open or the answer does not
// fit.
int CVXQueryClient::OpenReply(uint8_t* data, int len) {
  // In header mode the server keys its answer with a header of its own, whatever its bytes.
  const int plainLen = m_cHeaderMode ? ZrsOpenWithHeader(data, len) : ZrsOpenPlain(data, len, m_ideaDefault);
  if (plainLen < 0 || plainLen > static_cast<int>(m_vecReply.size())) return -1;
  const uint8_t* plain = m_cHeaderMode ? data + ZRS_HEADER_LEN : data;
  std::memmove(m_vecReply.data(), plain, static_cast<size_t>(plainLen));
  return plainLen;
}

// Returns the answer's length, 0 when cancelled, or -1 when no round brought an answer. Each round
// resends the same sealed bytes from the same socket, so a late answer to an earlier round still
// carries the expected nonce and is accepted.
int CVXQueryClient::TryUdp(const sockaddr_in& server, int envLen, int minimumReply) {
  const int fd = OpenSocket(SOCK_DGRAM);
  if (fd < 0) return -1;
  std::vector<uint8_t> buf(kRecvCap);
  // minimumReply counts plain bytes, while n includes the header in header mode. A minimum of 30
  // therefore needs a datagram of at least 40 bytes there, and 30 in plain mode.
  const int headLen = m_cHeaderMode ? 10 : 0;
  for (int round = 0; round < kUdpRounds; ++round) {
    sendto(fd, m_vecSend.data(), static_cast<size_t>(envLen), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&server),
           sizeof server);
    // A round lasts its whole bound whatever else arrives: datagrams that are not the answer
    // do not shorten it. kUdpWaits * m_nPollMs stays far below 2^32 ms.
    const auto roundEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(uint64_t(kUdpWaits) * m_nPollMs);
    for (;;) {
      if (Cancelled()) {
        close(fd);
        return 0;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(roundEnd - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      // Woken by the answer, or after one slice so that a cancellation is seen.
      if (!WaitReady(fd, POLLIN, unsigned(std::min<long long>(left, m_nPollMs)))) continue;
      // Drains all queued datagrams. A rejected one moves on to the next, and a failed read,
      // normally an empty queue, returns to the clock check.
      for (;;) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) break;
        // Only the server we asked may answer; anything else is not an answer.
        if (fromLen < sizeof from || !SameEndpoint(from, server)) continue;
        if (n - headLen < minimumReply) continue;
        const int len = OpenReply(buf.data(), static_cast<int>(n));
        if (len < 0) continue;
        if (!VXQAcceptAnswer(m_vecReply.data(), len, m_dwExpectCode, m_dwExpectNonce)) continue;
        m_bUseTcp = false;
        close(fd);
        return len;
      }
    }
  }
  close(fd);
  return -1;
}

// Uses the same results as TryUdp: a length, 0 when cancelled, -1 on failure. It only opens the
// envelope; code, nonce and CRC are left to the callers, and minimumReply is not applied here.
int CVXQueryClient::TryTcp(const sockaddr_in& server, int envLen, const char* preamble, bool port80) {
  const int fd = OpenSocket(SOCK_STREAM);
  if (fd < 0) return -1;
  sockaddr_in to = server;
  // The address stays the same; just the port changes to m_wFallbackPort.
  if (port80) to.sin_port = htons(m_wFallbackPort);
  int result = -1;
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  if (!connected && errno == EINPROGRESS) {
    for (int i = 0; i < kConnectWaits && !connected; ++i) {
      if (Cancelled()) {
        close(fd);
        return 0;
      }
      if (!WaitReady(fd, POLLOUT, m_nPollMs)) continue;
      // A socket also becomes writable when its connect has failed, so SO_ERROR decides whether
      // the connection stands.
      int err = 0;
      socklen_t errLen = sizeof err;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen);
      if (err != 0) break;
      connected = true;
    }
  }
  if (!connected) {
    close(fd);
    return -1;
  }

  // Preamble (port 80 only), then the frame: length, zero, the enveloped request.
  std::vector<uint8_t> out;
  if (port80) {
    // Starts zeroed so that a short preamble is padded to its fixed length: "GET /QUERY" is 10
    // characters and is followed by 10 zero bytes. The space in front is for the header in header
    // mode.
    uint8_t text[ZRS_HEADER_LEN + kPreambleLen] = {};
    std::strncpy(reinterpret_cast<char*>(text + ZRS_HEADER_LEN), preamble ? preamble : "", kPreambleLen);
    if (m_cHeaderMode) {
      // The preamble gets an envelope of its own, apart from the request's, and goes out ahead of
      // the frame head.
      out.insert(out.end(), text, text + ZrsSealWithHeader(text, kPreambleLen, m_Header));
    } else {
      out.insert(out.end(), text + ZRS_HEADER_LEN, text + ZRS_HEADER_LEN + kPreambleLen);
    }
  }
  uint8_t head[kFrameHead];
  // The length counts the frame head too: a 100-byte envelope is announced as 108. The answer's
  // length is read the same way.
  PutBE32(head, static_cast<uint32_t>(envLen + kFrameHead));
  PutBE32(head + 4, 0);
  out.insert(out.end(), head, head + kFrameHead);
  out.insert(out.end(), m_vecSend.data(), m_vecSend.data() + envLen);
  size_t sent = 0;
  // One send may take just part of the data, so sent marks where the next one resumes. Passes that
  // make progress count towards the limit as well.
  for (int i = 0; sent < out.size() && i < kConnectWaits; ++i) {
    const ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINPROGRESS) break;
    if (Cancelled()) {
      close(fd);
      return 0;
    }
    // The send buffer is full, so wait for space instead of spinning.
    WaitReady(fd, POLLOUT, m_nPollMs);
  }
  if (sent < out.size()) {
    close(fd);
    return -1;
  }

  std::vector<uint8_t> buf(kRecvCap);
  // TCP may deliver the frame in pieces; have counts the bytes gathered so far.
  size_t have = 0;
  for (int i = 0; i < kReadWaits; ++i) {
    if (Cancelled()) {
      result = 0;
      break;
    }
    if (!WaitReady(fd, POLLIN, m_nPollMs)) continue;
    // There is always room left here: a frame longer than the buffer is refused below, and a
    // complete one ends the loop.
    const ssize_t n = recv(fd, buf.data() + have, buf.size() - have, 0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS) continue;
      break;
    }
    if (n == 0) break;  // closed before a whole frame arrived
    have += static_cast<size_t>(n);
    // The length field itself may arrive split, so it isn't read before its 4 bytes are there.
    if (have < 4) continue;
    const uint32_t frameLen = GetBE32(buf.data());
    // The frame must hold its head and an answer, and fit the buffer.
    if (frameLen <= kFrameHead || frameLen > buf.size()) break;
    if (have < frameLen) continue;
    // Only the announced frame is opened; bytes received after it are ignored.
    result = OpenReply(buf.data() + kFrameHead, static_cast<int>(frameLen) - kFrameHead);
    break;
  }
  close(fd);
  return result;
}

// Sends one request over up to three routes: UDP, TCP on the same port, then TCP on the fallback
// port. Only -1 moves on to the next route; a cancellation (0) or a reply ends the call. A
// positive result is the length of the plain reply in m_vecReply.
int CVXQueryClient::SendPacket2Server(const uint8_t* request, int length, const char* preamble, const char* host,
                                      unsigned short port, int minimumReply) {
  if (!request || length < VXQ_HEAD_LEN) return -1;
  VXQHead head;
  if (!VXQParseHead(request, length, head)) return -1;
  // The request itself says what to wait for: command 112 expects answer 113 with the same nonce.
  // The callers compare against these two fields again afterwards.
  m_dwExpectCode = VXQAnswerCodeFor(head.code);
  m_dwExpectNonce = head.nonce;
  // Sealed once; all three routes send this same envelope from m_vecSend.
  const int envLen = Envelope(request, length);
  if (envLen <= 0) return -1;
  sockaddr_in server{};
  if (!Resolve(host, port, server)) {
    port::Logf(port::kLogInfo, "CVXQueryClient: cannot resolve %s\n", host ? host : "(null)");
    return -1;
  }
  // After a reply the two flags tell which route brought it: both false for UDP, only m_bUseTcp
  // true for TCP on the given port, both true for the fallback port.
  m_bUsePort80 = false;
  int r = TryUdp(server, envLen, minimumReply);
  if (r != -1) return r;
  m_bUseTcp = true;
  r = TryTcp(server, envLen, preamble, false);
  if (r != -1) return r;
  m_bUsePort80 = true;
  r = TryTcp(server, envLen, preamble, true);
  if (r == -1) port::Logf(port::kLogInfo, "CVXQueryClient: no answer from %s:%u\n", host, port);
  return r;
}

// Returns 0 on any failure or cancellation. externalIp and externalPort are written only after the
// answer has been accepted and parsed.
unsigned CVXQueryClient::RegisterNewUID(const char* host, unsigned short port, const char* md5Text, int operChap,
                                        int subOperChap, const char* macList, const char* text1, const char* text2,
                                        char subtype, unsigned& externalIp, unsigned short& externalPort) {
  uint8_t req[VXQ_BUF_LEN];
  const int len = VXQBuildRegister(static_cast<uint32_t>(rand()), md5Text, operChap, subOperChap, subtype, macList,
                                   text1, text2, req, sizeof req);
  if (len <= 0) return 0;
  const int r = SendPacket2Server(req, len, "GET /REGISTER", host, port, VXQ_REGISTER_ANSWER_MIN);
  // Needed although TryUdp has already checked its answer, because one that came by TCP has not
  // been checked yet.
  if (r <= 0 || !VXQAcceptAnswer(GetReply(), r, m_dwExpectCode, m_dwExpectNonce)) return 0;
  VXQRegisterAnswer a;
  if (!VXQParseRegisterAnswer(GetReply(), r, a)) return 0;
  externalIp = a.externalIp;
  externalPort = a.externalPort;
  return a.uid;
}

bool CVXQueryClient::GetUpgradeInfo(const char* host, const char* host2, unsigned short port, unsigned uid,
                                    const unsigned char* peerId20, int a, int b, int c, int d, VXQUpgradeInfo& out) {
  // The second host is asked when the first is empty, gives no answer, or gives one that is
  // refused. Each attempt builds a new request with its own nonce.
  for (const char* h : {host, host2}) {
    if (!h || !*h) continue;
    uint8_t req[VXQ_BUF_LEN];
    const int len = VXQBuildTrackerList(static_cast<uint32_t>(rand()), uid, peerId20, a, b, c, d, req, sizeof req);
    // The second host would get the same fields apart from the nonce, so a request that can't be
    // built ends the search.
    if (len <= 0) return false;
    const int r = SendPacket2Server(req, len, "GET /QUERY", h, port, VXQ_TRACKER_ANSWER_MIN);
    if (r == 0) return false;  // cancelled
    if (r > 0 && VXQAcceptAnswer(GetReply(), r, m_dwExpectCode, m_dwExpectNonce) &&
        VXQParseTrackerListAnswer(GetReply(), r, out))
      return true;
  }
  return false;
}

// Shared by the three file questions. Returns 1 with the outputs filled, 0 for an unusable hash,
// an unbuildable request or a cancellation, and -1 when no server route answered. A reply that is
// refused returns its length and leaves the outputs untouched.
int CVXQueryClient::AskFile(uint32_t command, const char* host, unsigned short port, uint64_t size, const char* hash,
                            const char* curName, std::string& link, unsigned& n1, unsigned& n2, unsigned& n3,
                            std::string& name) {
  // The scan stops after 33 characters, enough to tell a text of 32, which is allowed, from a
  // longer one.
  if (!hash || !*hash || strnlen(hash, VXQ_HASH_TEXT_LEN + 1) > VXQ_HASH_TEXT_LEN) return 0;
  uint8_t req[VXQ_BUF_LEN];
  const uint32_t nonce = static_cast<uint32_t>(rand());
  // The name question has no use for curName; the next and back questions send it along with size
  // and hash.
  const int len = command == VXQ_CMD_FILE_NAME
                      ? VXQBuildFileName(nonce, size, hash, req, sizeof req)
                      : VXQBuildNeighbourFile(command, nonce, size, hash, curName, req, sizeof req);
  if (len <= 0) return 0;
  const int r = SendPacket2Server(req, len, "GET /QUERY", host, port, VXQ_FILE_ANSWER_MIN);
  if (r <= 0) return r;
  VXQFileAnswer a;
  if (!VXQAcceptAnswer(GetReply(), r, m_dwExpectCode, m_dwExpectNonce) || !VXQParseFileAnswer(GetReply(), r, a))
    return r;
  link = a.link;
  n1 = a.numbers[0];
  n2 = a.numbers[1];
  n3 = a.numbers[2];
  name = a.name;
  return 1;
}

int CVXQueryClient::TranslateFileName(const char* host, unsigned short port, uint64_t size, const char* hash,
                                      std::string& link, unsigned& n1, unsigned& n2, unsigned& n3, std::string& name) {
  // No current name is needed, since this command's builder takes none.
  return AskFile(VXQ_CMD_FILE_NAME, host, port, size, hash, nullptr, link, n1, n2, n3, name);
}

int CVXQueryClient::TranslateNextFileUrl(const char* host, unsigned short port, uint64_t size, const char* hash,
                                         const char* curName, std::string& link, unsigned& n1, unsigned& n2,
                                         unsigned& n3, std::string& name) {
  return AskFile(VXQ_CMD_NEXT_FILE, host, port, size, hash, curName, link, n1, n2, n3, name);
}

int CVXQueryClient::TranslateBackFileUrl(const char* host, unsigned short port, uint64_t size, const char* hash,
                                         const char* curName, std::string& link, unsigned& n1, unsigned& n2,
                                         unsigned& n3, std::string& name) {
  return AskFile(VXQ_CMD_BACK_FILE, host, port, size, hash, curName, link, n1, n2, n3, name);
}

// Follows the same return convention as AskFile: 1 with the outputs set, 0 when unbuildable or
// cancelled, -1 without an answer, or the length of a refused reply.
int CVXQueryClient::GetAllInOnePopUrl(const char* host, unsigned short port, const unsigned char* peerId20,
                                      int operChap, int subOperChap, int kind, bool a, bool b, std::string& address,
                                      int& n1, int& n2, int& n3) {
  uint8_t req[VXQ_BUF_LEN];
  const int len =
      VXQBuildPopUrl(static_cast<uint32_t>(rand()), peerId20, operChap, subOperChap, kind, a, b, req, sizeof req);
  if (len <= 0) return 0;
  const int r = SendPacket2Server(req, len, "GET /QUERY", host, port, VXQ_POP_ANSWER_MIN);
  if (r <= 0) return r;
  VXQPopAnswer p;
  if (!VXQAcceptAnswer(GetReply(), r, m_dwExpectCode, m_dwExpectNonce) || !VXQParsePopAnswer(GetReply(), r, p))
    return r;
  // Copied from a local answer, so the caller's values change only once the whole reply has
  // parsed.
  address = p.address;
  n1 = p.values[0];
  n2 = p.values[1];
  n3 = p.values[2];
  return 1;
}
