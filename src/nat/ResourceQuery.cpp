// CResourceQuery: the reservation exchange, paced on the tick clock, and the current-object pair.
#include "nat/ResourceQuery.h"

#include <errno.h>
#include <poll.h>

#include <cassert>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "crypto/BuiltinKeys.h"
#include "nat/NatTiming.h"
#include "nat/Udp.h"
#include "port/PortTick.h"

namespace {

// Runs a small state machine over one UDP socket: a request goes out, the enciphered challenge
// that returns is answered with a proof, and the exchange succeeds when the server says it is
// ready. OnReceive only prepares the next message and state; OnTick and OnSend, called by the loop
// in subroutine when a tick deadline passes, put messages on the wire. A single shared object is
// kept behind a mutex, and startresourcerequest hands out a bare pointer to it that is valid until
// stopresourcerequest.
constexpr char kRequestWord[] = "REQUEST";
constexpr char kIdentityWord[] = "IDENTITY";
constexpr int kIdentityWordLen = 8;
constexpr char kBusyWord[] = "BUSYNOW";
constexpr char kReadyText[] = "READY";
constexpr uint64_t kFirstPassMs = 100;  // the first pass waits one slice before sending
constexpr uint64_t kAdvanceMs = 3000;   // then the exchange advances every 30 slices of 100 ms
constexpr int kResendTicks = 10;        // the request or identity goes again after 11 ticks

int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// n hexadecimal digits; false when one is not.
bool ReadHex(const uint8_t* p, int n, uint32_t& out) {
  // Each digit shifts the earlier ones up four bits, so "0A" gives 10; more than 8 digits would
  // not fit the result.
  out = 0;
  for (int i = 0; i < n; ++i) {
    const int d = HexDigit(p[i]);
    if (d < 0) return false;
    out = (out << 4) | static_cast<uint32_t>(d);
  }
  return true;
}

bool Contains(const uint8_t* p, int n, const char* word, int wordLen) {
  for (int i = 0; i + wordLen <= n; ++i)
    if (std::memcmp(p + i, word, static_cast<size_t>(wordLen)) == 0) return true;
  return false;
}

// The address word: the 32-bit value whose lowest byte is the address's first number.
uint32_t AddressWord(uint32_t dwHostIP) {
  // Reverses the byte order: host value 0x01020304 becomes 0x04030201.
  return ((dwHostIP >> 24) & 0xFF) | ((dwHostIP >> 8) & 0xFF00) | ((dwHostIP << 8) & 0xFF0000) | (dwHostIP << 24);
}

// Covers making, retargeting and deleting the object, not the exchange itself: subroutine must
// have returned before stopresourcerequest is called.
std::mutex g_currentMutex;
std::unique_ptr<CResourceQuery> g_pCurrent;

}  // namespace

CResourceQuery::CResourceQuery(uint32_t dwServerIP, uint16_t wServerPort, uint32_t dwSessionTick, uint32_t dwAddrIP,
                               const uint8_t* pCommKey)
    : m_dwServerIP(dwServerIP), m_wServerPort(wServerPort), m_dwAddrIP(dwAddrIP), m_dwSessionTick(dwSessionTick) {
  // A caller's key must have 5 readable bytes; they are copied, so the caller need not keep them.
  std::memcpy(m_commKey, pCommKey ? pCommKey : vexo_keys::kResCommKey, kKeyLen);
}

CResourceQuery::~CResourceQuery() { CUdp::closePort(m_fd); }

void CResourceQuery::SetTarget(uint32_t dwServerIP, uint16_t wServerPort, uint32_t dwSessionTick) {
  m_dwServerIP = dwServerIP;
  m_wServerPort = wServerPort;
  m_dwSessionTick = dwSessionTick;
}

int CResourceQuery::BuildRequestText(char* pOut, int nKind, uint32_t dwAddrIP, uint32_t dwSessionTick, int nProofLen) {
  // The limits are what one and two hexadecimal digits can hold; a larger value would widen the
  // text beyond its fixed length.
  if (!pOut || nKind < 0 || nKind > 0xF || nProofLen < 0 || nProofLen > 0xFF) return 0;
  // 7 + 1 + 8 + 8 + 2 + 7 characters make 33, so pOut needs 34 bytes with the terminator.
  const int n =
      std::snprintf(pOut, kRequestTextLen + 1, "%s%1X%08X%08X%02X%s", kRequestWord, static_cast<unsigned>(nKind),
                    AddressWord(dwAddrIP), dwSessionTick, static_cast<unsigned>(nProofLen), kRequestWord);
  assert(n == kRequestTextLen && "request text length");
  return n;
}

bool CResourceQuery::ParseChallenge(const uint8_t* pText, int nLen, RES_CHALLENGE& out) {
  out = RES_CHALLENGE{};
  // The minimum of 10 characters lets the key length digits be read without a further check.
  if (!pText || nLen < kIdentityWordLen + 2 || std::memcmp(pText, kIdentityWord, kIdentityWordLen) != 0) return false;
  if (!Contains(pText + kIdentityWordLen, nLen - kIdentityWordLen, kIdentityWord, kIdentityWordLen)) return false;
  int pos = kIdentityWordLen;
  uint32_t keyLen = 0, dataLen = 0;
  // A key of no bytes would leave the cipher without a row to pick; refuse it with the long ones.
  if (!ReadHex(pText + pos, 2, keyLen) || keyLen < 1 || keyLen > RES_CHALLENGE::kMaxKey) return false;
  pos += 2;
  // The extra 2 keeps the data length digits, read after the key, inside the text.
  if (nLen - pos < static_cast<int>(keyLen) + 2) return false;
  std::memcpy(out.key, pText + pos, keyLen);
  pos += static_cast<int>(keyLen);
  if (!ReadHex(pText + pos, 2, dataLen) || dataLen > RES_CHALLENGE::kMaxData) return false;
  pos += 2;
  if (nLen - pos < static_cast<int>(dataLen)) return false;
  std::memcpy(out.data, pText + pos, dataLen);
  // The lengths are set last, so a refused challenge leaves both at 0.
  out.nKeyLen = static_cast<int>(keyLen);
  out.nDataLen = static_cast<int>(dataLen);
  return true;
}

bool CResourceQuery::ParseBusy(const uint8_t* pText, int nLen, uint32_t& dwWaitMs) {
  // 7 + 8 + 7 characters; the second word therefore starts at index 15.
  if (!pText || nLen != kBusyTextLen) return false;
  if (std::memcmp(pText, kBusyWord, 7) != 0 || std::memcmp(pText + 15, kBusyWord, 7) != 0) return false;
  return ReadHex(pText + 7, 8, dwWaitMs);
}

int CResourceQuery::BuildIdentity(const RES_CHALLENGE& ch, uint8_t* pOut, int nCap) const {
  char text[kRequestTextLen + 1];
  // The announced proof length is one more than the data because enciphering adds one byte, as the
  // length checks below expect.
  if (!pOut || !BuildRequestText(text, 2, m_dwDeviceIP, m_dwSessionTick, ch.nDataLen + 1)) return 0;
  // 34 bytes of request and at most 11 of proof.
  if (nCap < kRequestTextLen + 1 + ch.nDataLen + 1) return 0;
  const int n = m_crypt.Encript(pOut, reinterpret_cast<const uint8_t*>(text), kRequestTextLen, m_commKey, kKeyLen);
  if (n != kRequestTextLen + 1) return 0;
  // The two parts are enciphered separately under different keys and joined: 34 bytes, then 11 for
  // 10 data characters, 45 in all.
  const int proof = m_crypt.Encript(pOut + n, ch.data, ch.nDataLen, ch.key, ch.nKeyLen);
  if (proof != ch.nDataLen + 1) return 0;
  return n + proof;
}

bool CResourceQuery::SendBuffer() {
  const int r = CUdp::sendMessage(m_fd, m_sendBuf, m_nSendLen, m_dwServerIP, m_wServerPort);
  return r >= 0;
}

bool CResourceQuery::OnSend() {
  if (m_nState != kStateRequest && m_nState != kStateIdentity) return true;
  const int r = CUdp::sendMessage(m_fd, m_sendBuf, m_nSendLen, m_dwServerIP, m_wServerPort);
  if (r < 0) return false;
  // A send result of 0 leaves the state alone, so OnSend tries the same message again on the next
  // pass.
  if (r > 0) m_nState = m_nState == kStateRequest ? kStateWaitChallenge : kStateWaitResult;
  return true;
}

bool CResourceQuery::OnTick() {
  if (m_nState != kStateWaitChallenge && m_nState != kStateWaitResult) return true;
  // Passes come every 3000 ms, so a request goes again about 33 seconds after it was sent. The
  // count carries over from the wait for the challenge to the wait for the result.
  if (++m_nTicks <= kResendTicks) return true;
  m_nTicks = 0;
  return SendBuffer();
}

void CResourceQuery::OnReceive() {
  // Every datagram is read, so a waiting one never keeps the socket readable; only the
  // server's, of a length that leaves room for the terminator, and deciphering cleanly count.
  uint8_t buf[kRecvBufLen];
  int n = kRecvBufLen;
  uint32_t ip = 0;
  uint16_t port = 0;
  if (!CUdp::getMessage(m_fd, buf, n, ip, port)) return;
  if (ip != m_dwServerIP || port != m_wServerPort) return;
  if (m_nState != kStateWaitChallenge && m_nState != kStateWaitResult) return;
  const int len = m_crypt.Decript(m_recvText, buf, n, m_commKey, kKeyLen);
  if (len <= 0) return;
  m_recvText[len] = 0;
  if (m_nState == kStateWaitChallenge) {
    RES_CHALLENGE ch;
    if (!ParseChallenge(m_recvText, len, ch)) return;
    const int out = BuildIdentity(ch, m_sendBuf, sizeof m_sendBuf);
    if (!out) return;
    m_nSendLen = out;
    // Nothing is sent here; the identity leaves with OnSend at the next due pass, up to 3000 ms
    // later.
    m_nState = kStateIdentity;
    return;
  }
  uint32_t wait = 0;
  if (ParseBusy(m_recvText, len, wait)) {
    m_dwBusyTime = wait;
    // In this state nothing more is sent or accepted, and subroutine stays in its loop until a
    // stop is asked.
    m_nState = kStateBusy;
  } else if (len == 5 && std::memcmp(m_recvText, kReadyText, 5) == 0) {
    m_nState = kStateReady;
  }
}

int CResourceQuery::subroutine(const std::atomic<bool>* pStop, int nWakeFd) {
  auto stopped = [pStop] { return pStop && pStop->load(std::memory_order_acquire); };
  m_nState = 0;
  m_nTicks = 0;
  // The object can be run again, so a socket from an earlier run is closed before a new one
  // replaces it.
  CUdp::closePort(m_fd);
  m_fd = CUdp::openPort(0, 0);
  if (m_fd < 0) return 0;
  m_dwDeviceIP = CUdp::hostNameIPv4();
  // The address given at construction is the fallback; when that is 0 too, no request is built and
  // the result is 0.
  if (!m_dwDeviceIP) m_dwDeviceIP = m_dwAddrIP;
  char text[kRequestTextLen + 1];
  bool ok = m_dwDeviceIP != 0 && BuildRequestText(text, 1, m_dwDeviceIP, m_dwSessionTick, 0) &&
            m_crypt.Encript(m_sendBuf, reinterpret_cast<const uint8_t*>(text), kRequestTextLen, m_commKey, kKeyLen) ==
                kRequestTextLen + 1;
  if (ok) {
    m_nSendLen = kRequestTextLen + 1;
    m_nState = kStateRequest;
    uint64_t next = GetTickCount64() + kFirstPassMs;
    while (ok && !stopped()) {
      // Without a wake descriptor only the first entry is polled, and a stop is noticed when the
      // wait ends.
      pollfd fds[2] = {{m_fd, POLLIN, 0}, {nWakeFd, POLLIN, 0}};
      const int r = poll(fds, nWakeFd >= 0 ? 2 : 1, NatRealWaitMs(GetTickCount64(), next));
      if (r < 0 && errno != EINTR) {
        ok = false;
        break;
      }
      // Checked again after the wait so that a stop leads to no further receive or send.
      if (stopped()) break;
      if (r > 0 && (fds[0].revents & (POLLIN | POLLERR))) OnReceive();
      const uint64_t now = GetTickCount64();
      if (now >= next) {
        // OnTick runs first, so the pass that sends a message is not counted as a pass spent
        // waiting for its answer. A send error in either ends the exchange.
        ok = OnTick() && OnSend();
        next = now + kAdvanceMs;
      }
      if (m_nState == kStateReady) break;
    }
  }
  CUdp::closePort(m_fd);
  return ok && m_nState == kStateReady ? 1 : 0;
}

int startresourcerequest(IResClnSink** ppOut, uint32_t dwServerIP, uint16_t wServerPort, uint32_t dwSessionTick,
                         uint32_t dwAddrIP, const uint8_t* pCommKey) {
  if (!ppOut || !dwServerIP || !wServerPort) return 0;
  std::lock_guard<std::mutex> g(g_currentMutex);
  if (!g_pCurrent) {
    g_pCurrent = std::make_unique<CResourceQuery>(dwServerIP, wServerPort, dwSessionTick, dwAddrIP, pCommKey);
  } else {
    // The existing object keeps the fallback address and key it was made with; dwAddrIP and
    // pCommKey are ignored here.
    g_pCurrent->SetTarget(dwServerIP, wServerPort, dwSessionTick);
  }
  *ppOut = g_pCurrent.get();
  return 1;
}

void stopresourcerequest() {
  std::lock_guard<std::mutex> g(g_currentMutex);
  g_pCurrent.reset();
}
