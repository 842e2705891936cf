// CDoubleServer: the shared socket loop of the test servers.
#include "doubles/common/DoubleServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "crypto/ZrIdea.h"
#include "engine/wire/DynRandomHeader.h"
#include "port/WireCursor.h"

namespace vexo_double {

namespace {

// Largest frame length accepted from a client, head included. ReadConn lets a connection hold at
// most twice this much unread input.
constexpr size_t kMaxFrame = 65536;
constexpr int kPreambleLen = 20;

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

int OpenSocket(const std::string& ip, uint16_t port, bool tcp) {
  const uint32_t a = ParseIp(ip);
  if (!a) return -1;
  const int fd = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = MakeAddr(a, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || (tcp && listen(fd, 16) != 0)) {
    std::fprintf(stderr, "double: cannot bind %s:%u (%s)\n", ip.c_str(), port, std::strerror(errno));
    close(fd);
    return -1;
  }
  // The loop reads and accepts while it holds m_mu, and reads until nothing is left; on a blocking
  // socket it would hang there with the lock held.
  SetNonBlocking(fd);
  return fd;
}

}  // namespace

uint32_t ParseIp(const std::string& text) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return 0;
  return ntohl(a.s_addr);
}

std::string IpText(uint32_t ip) {
  in_addr a{};
  a.s_addr = htonl(ip);
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

sockaddr_in MakeAddr(uint32_t ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ip);
  a.sin_port = htons(port);
  return a;
}

// Picks the envelope by testing the first bytes for a packet header. The body is decrypted but not
// judged: any non-empty input gives true, and the handler has to check what came out.
bool OpenClientPacket(const uint8_t* data, int len, OpenedPacket& out) {
  if (!data || len <= 0) return false;
  // More than 10 bytes are needed so that at least one body byte follows the header.
  if (len > 10 && IsZrDynRandomHeader(data, len)) {
    out.header = true;
    out.body.assign(data + 10, data + len);
    CZrIdea c;
    // The 10 header bytes are themselves the key data, so nothing has to be agreed with the client
    // beforehand.
    c.SetKeyByData(data, 10);
    c.Idea_Decrypto(out.body.data(), static_cast<int>(out.body.size()));
    return true;
  }
  out.header = false;
  out.body.assign(data, data + len);
  CZrIdea c;
  c.SetDefaultKey();
  c.Idea_Decrypto(out.body.data(), static_cast<int>(out.body.size()));
  return true;
}

std::vector<uint8_t> SealReply(const std::vector<uint8_t>& body, bool header) {
  std::vector<uint8_t> out;
  CZrIdea c;
  if (header) {
    uint8_t h[10];
    gBuildZrDynRandomHeader(h);
    c.SetKeyByData(h, 10);
    out.assign(h, h + 10);
  } else {
    c.SetDefaultKey();
  }
  // 10 with a header, otherwise 0. Encryption starts here, leaving the header readable so that the
  // receiver can derive the key from it.
  const size_t at = out.size();
  out.insert(out.end(), body.begin(), body.end());
  c.Idea_Encrypto(out.data() + at, static_cast<int>(body.size()));
  return out;
}

std::vector<uint8_t> MakeFrame(const std::vector<uint8_t>& packet, uint32_t secondWord) {
  std::vector<uint8_t> f(8 + packet.size());
  // The length counts the 8-byte head too: a 100-byte packet gives 108, the same figure ReadConn
  // uses to find the next frame.
  PutBE32(f.data(), static_cast<uint32_t>(packet.size() + 8));
  PutBE32(f.data() + 4, secondWord);
  std::copy(packet.begin(), packet.end(), f.begin() + 8);
  return f;
}

CDoubleServer::CDoubleServer() = default;

// By now the derived part is gone, and OnDatagram and OnFrame with it, so a derived class has to
// call Stop in its own destructor before the loop can reach them.
CDoubleServer::~CDoubleServer() { Stop(); }

bool CDoubleServer::ListenUdp(const std::string& ip, uint16_t port, int tag) {
  // Endpoints live behind pointers because their atomic flag makes them neither copyable nor
  // movable, which a growing vector would need.
  auto e = std::make_unique<Endpoint>();
  e->ip = ip;
  e->port = port;
  e->tag = tag;
  e->fd = OpenSocket(ip, port, false);
  if (e->fd < 0) return false;
  m_vecEndpoints.push_back(std::move(e));
  return true;
}

bool CDoubleServer::ListenTcp(const std::string& ip, uint16_t port, int tag, bool preamble) {
  auto e = std::make_unique<Endpoint>();
  e->ip = ip;
  e->port = port;
  e->tag = tag;
  e->tcp = true;
  e->preamble = preamble;
  e->fd = OpenSocket(ip, port, true);
  if (e->fd < 0) return false;
  m_vecEndpoints.push_back(std::move(e));
  return true;
}

void CDoubleServer::SetTcpRefused(int tag, bool refused) {
  for (auto& e : m_vecEndpoints)
    if (e->tcp && e->tag == tag) e->refused.store(refused);
  // The loop applies it at its next turn; wait for that turn to pass.
  if (!m_thread.joinable()) return;
  // SyncListeners counts a turn before it applies the flags, so seen + 1 only shows that a turn
  // began; seen + 2 shows that this one ended. With 7 seen, 8 may still be closing the listener
  // and 9 proves it closed. Called from a handler on the loop thread, this would hold up the turn
  // it waits for until the 1000 ms are over.
  const int seen = m_nSyncs.load();
  WaitFor([&] { return m_nSyncs.load() >= seen + 2; }, 1000);
}

bool CDoubleServer::Start() {
  if (m_thread.joinable()) return true;
  // Cleared before the thread exists; after an earlier Stop the new loop would otherwise end at
  // once.
  m_bStop.store(false);
  m_thread = std::thread([this] { Loop(); });
  return true;
}

void CDoubleServer::Stop() {
  m_bStop.store(true);
  // Joined before m_mu is taken: the loop needs that lock to finish its turn, so holding it here
  // would deadlock. Afterwards no other turn can use the descriptors closed below.
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard<std::recursive_mutex> g(m_mu);
  for (auto& [id, c] : m_mapConns) close(c.fd);
  m_mapConns.clear();
  for (auto& e : m_vecEndpoints) {
    if (e->fd >= 0) close(e->fd);
    e->fd = -1;
  }
}

void CDoubleServer::SetUdpOutlet(int tag, UdpOutlet send) {
  std::lock_guard<std::recursive_mutex> g(m_mu);
  m_mapOutlets[tag] = std::move(send);
}

void CDoubleServer::InjectDatagram(int tag, const uint8_t* data, int len, const sockaddr_in& from) {
  std::lock_guard<std::recursive_mutex> g(m_mu);
  if (m_bDropUdp.load() || !data || len <= 0) return;
  OnDatagram(tag, data, len, from);
}

// An outlet for the tag outranks a socket. The recursive lock lets a handler answer from inside
// OnDatagram, and a tag with neither outlet nor open endpoint drops the bytes silently.
void CDoubleServer::SendUdp(int tag, const std::vector<uint8_t>& bytes, const sockaddr_in& to) {
  std::lock_guard<std::recursive_mutex> g(m_mu);
  if (auto it = m_mapOutlets.find(tag); it != m_mapOutlets.end()) {
    it->second(bytes, to);
    return;
  }
  for (auto& e : m_vecEndpoints) {
    if (!e->tcp && e->tag == tag && e->fd >= 0) {
      sendto(e->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      return;
    }
  }
}

bool CDoubleServer::SendTcp(int connId, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::recursive_mutex> g(m_mu);
  auto it = m_mapConns.find(connId);
  if (it == m_mapConns.end()) return false;
  size_t sent = 0;
  // The socket does not block, so a full send buffer is waited out 5 ms at a time. 200 tries of 5
  // ms bound that waiting to about a second; a false result may still have sent part of the bytes.
  for (int tries = 0; sent < bytes.size() && tries < 200; ++tries) {
    const ssize_t n = send(it->second.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    pollfd p{it->second.fd, POLLOUT, 0};
    poll(&p, 1, 5);
  }
  return sent == bytes.size();
}

// Not for the connection whose OnFrame is running: erasing it destroys the Conn that ReadConn is
// still using. Such a handler returns false instead.
void CDoubleServer::CloseConn(int connId) {
  std::lock_guard<std::recursive_mutex> g(m_mu);
  auto it = m_mapConns.find(connId);
  if (it == m_mapConns.end()) return;
  close(it->second.fd);
  m_mapConns.erase(it);
}

bool CDoubleServer::WaitFor(const std::function<bool()>& pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The predicate is tested before the clock, so even 0 ms gives it one chance. It runs on the
  // caller's thread without m_mu.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void CDoubleServer::SyncListeners() {
  m_nSyncs.fetch_add(1);
  for (auto& e : m_vecEndpoints) {
    if (!e->tcp) continue;
    const bool refused = e->refused.load();
    if (refused && e->fd >= 0) {
      close(e->fd);
      e->fd = -1;
    } else if (!refused && e->fd < 0) {
      // A failed reopening leaves fd at -1, so the next turn tries again.
      e->fd = OpenSocket(e->ip, e->port, true);
    }
  }
}

// Drains the socket, strips the preamble if one is due, then hands over each complete frame. False
// makes Loop close and erase the connection.
bool CDoubleServer::ReadConn(Conn& c) {
  uint8_t buf[4096];
  for (;;) {
    const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n > 0) {
      c.in.insert(c.in.end(), buf, buf + n);
      if (c.in.size() > kMaxFrame * 2) return false;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return false;  // closed or failed
  }
  if (c.wantPreamble && !c.preambleDone) {
    // The header test needs 10 bytes; with fewer, the bytes stay in c.in until more arrive.
    if (c.in.size() < 10) return true;
    const bool header = IsZrDynRandomHeader(c.in.data(), static_cast<int>(c.in.size()));
    // 30 bytes with a packet header, 20 without.
    const size_t need = header ? 10 + kPreambleLen : kPreambleLen;
    if (c.in.size() < need) return true;
    // The spare zero byte ends the text, which is turned into a string as a C string below.
    uint8_t text[kPreambleLen + 1] = {};
    std::memcpy(text, c.in.data() + (header ? 10 : 0), kPreambleLen);
    if (header) {
      CZrIdea k;
      k.SetKeyByData(c.in.data(), 10);
      k.Idea_Decrypto(text, kPreambleLen);
    }
    c.preamble = reinterpret_cast<const char*>(text);
    c.preambleDone = true;
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<long>(need));
  }
  size_t pos = 0;
  while (c.in.size() - pos >= 4) {
    const uint32_t len = GetBE32(c.in.data() + pos);
    // 9 is the 8-byte head plus one packet byte. After a bad length the next frame's start is
    // unknown, so the connection is given up.
    if (len < 9 || len > kMaxFrame) return false;
    // An incomplete frame waits for more input. With 30 bytes held and lengths 12 and 40, the
    // first frame is delivered and the remaining 18 bytes are kept.
    if (c.in.size() - pos < len) break;
    if (!OnFrame(c, c.in.data() + pos, static_cast<int>(len))) return false;
    pos += len;
  }
  c.in.erase(c.in.begin(), c.in.begin() + static_cast<long>(pos));
  return true;
}

void CDoubleServer::Loop() {
  std::vector<uint8_t> buf(65536);
  while (!m_bStop.load()) {
    std::vector<pollfd> fds;
    std::vector<int> kinds;  // >= 0: endpoint index; < 0: -(conn id)
    {
      std::lock_guard<std::recursive_mutex> g(m_mu);
      SyncListeners();
      for (size_t i = 0; i < m_vecEndpoints.size(); ++i) {
        if (m_vecEndpoints[i]->fd < 0) continue;
        fds.push_back(pollfd{m_vecEndpoints[i]->fd, POLLIN, 0});
        kinds.push_back(static_cast<int>(i));
      }
      for (auto& [id, c] : m_mapConns) {
        fds.push_back(pollfd{c.fd, POLLIN, 0});
        kinds.push_back(-id);
      }
    }
    // Polling runs without m_mu so that other threads can send meanwhile. The 10 ms limit bounds
    // how long a stop or a listener change goes unnoticed.
    if (poll(fds.data(), fds.size(), 10) <= 0) continue;
    std::lock_guard<std::recursive_mutex> g(m_mu);
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (kinds[i] < 0) {
        auto it = m_mapConns.find(-kinds[i]);
        // The connection may have been closed by another thread or an earlier handler since the
        // list was built.
        if (it == m_mapConns.end()) continue;
        if (!ReadConn(it->second)) {
          close(it->second.fd);
          m_mapConns.erase(it);
        }
        continue;
      }
      Endpoint& e = *m_vecEndpoints[static_cast<size_t>(kinds[i])];
      if (e.fd != fds[i].fd) continue;
      if (e.tcp) {
        sockaddr_in peer{};
        socklen_t plen = sizeof peer;
        const int fd = accept(e.fd, reinterpret_cast<sockaddr*>(&peer), &plen);
        if (fd < 0) continue;
        SetNonBlocking(fd);
        Conn c;
        // Ids start at 1, so the negated id in kinds is below 0 and cannot be mistaken for
        // endpoint index 0.
        c.id = m_nNextConn++;
        c.fd = fd;
        c.tag = e.tag;
        c.wantPreamble = e.preamble;
        c.peer = peer;
        m_mapConns[c.id] = std::move(c);
        continue;
      }
      for (;;) {
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        const ssize_t n = recvfrom(e.fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &flen);
        if (n < 0) break;
        // Dropped datagrams are still read; left in the socket they would make every poll return
        // at once.
        if (m_bDropUdp.load()) continue;
        OnDatagram(e.tag, buf.data(), static_cast<int>(n), from);
      }
    }
  }
}

}  // namespace vexo_double
