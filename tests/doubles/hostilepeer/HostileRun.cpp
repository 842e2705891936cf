#include "doubles/hostilepeer/HostileRun.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hostile {

namespace {
constexpr const char* kNames[kModeCount] = {"silent", "garbage", "squat", "badblock", "noread", "flood",  "idle",
                                            "repeat", "liar",    "trickle", "late",   "mute",  "badlist",
                                            "mutelist", "keeplist", "ask", "askafter", "askapart"};
constexpr uint32_t kHashBlockBase = 0xFFFFFFF0u;  // the block-hash list's blocks on the wire
// A trickling link sends what its rate allows every step: each second at a few bytes a second,
// ten times a second at a faster rate.
uint64_t TrickleStepMs(uint32_t bps) { return bps < 100 ? 1000 : 100; }
constexpr uint64_t kLateStepMs = 20000;    // one piece each
constexpr size_t kBatch = 65536;           // bytes a writing mode prepares at a time
}  // namespace

const char* ModeName(Mode m) { return kNames[static_cast<int>(m)]; }

bool ModeFromName(const std::string& name, Mode& out) {
  for (int i = 0; i < kModeCount; ++i)
    if (name == kNames[i]) {
      out = static_cast<Mode>(i);
      return true;
    }
  return false;
}

CHostileRun::CHostileRun(const HOSTILE_OPTIONS& o) : m_opt(o), m_rng(o.seed), m_nextUid(o.firstUid) {}

CHostileRun::~CHostileRun() {
  for (LINK& l : m_links)
    if (l.fd >= 0) ::close(l.fd);
  if (m_epoll >= 0) ::close(m_epoll);
  if (m_signal >= 0) ::close(m_signal);
  if (m_filmFd >= 0) ::close(m_filmFd);
}

uint64_t CHostileRun::NowMs() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

bool CHostileRun::Connect(LINK& l) {
  MODE_FIGURES& f = m_fig[static_cast<int>(l.mode)];
  l.reconnectAtMs = 0;
  l.connected = false;
  l.out.clear();
  l.outPos = 0;
  l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (l.fd < 0) return false;
  const int one = 1;
  setsockopt(l.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (l.mode == Mode::kNoRead || l.mode == Mode::kAsk || l.mode == Mode::kAskAfter || l.mode == Mode::kAskApart) {
    // A small receive window: the seeder's pieces pile up on its side, not in our kernel.
    const int small = 4096;
    setsockopt(l.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  sockaddr_in src{};
  src.sin_family = AF_INET;
  src.sin_addr.s_addr = htonl(l.source);
  if (::bind(l.fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
    std::fprintf(stderr, "vexo-hostile-peer: bind to a loopback source failed: %s\n", std::strerror(errno));
    ::close(l.fd);
    l.fd = -1;
    return false;
  }
  ++f.connects;
  if (::connect(l.fd, reinterpret_cast<const sockaddr*>(&m_opt.target), sizeof m_opt.target) != 0 &&
      errno != EINPROGRESS) {
    ++f.failed;
    ::close(l.fd);
    l.fd = -1;
    l.reconnectAtMs = NowMs() + static_cast<uint64_t>(m_opt.reconnectMs);
    return true;
  }
  epoll_event ev{};
  ev.events = EPOLLOUT;
  ev.data.ptr = &l;
  epoll_ctl(m_epoll, EPOLL_CTL_ADD, l.fd, &ev);
  return true;
}

void CHostileRun::Close(LINK& l, bool byPeer) {
  if (l.fd < 0) return;
  MODE_FIGURES& f = m_fig[static_cast<int>(l.mode)];
  if (byPeer && l.connected) ++f.closedByPeer;
  if (!l.connected) ++f.failed;
  epoll_ctl(m_epoll, EPOLL_CTL_DEL, l.fd, nullptr);
  ::close(l.fd);
  l.fd = -1;
  l.connected = false;
  l.reconnectAtMs = NowMs() + static_cast<uint64_t>(m_opt.reconnectMs);
}

void CHostileRun::Refill(LINK& l) {
  if (l.outPos < l.out.size()) return;
  l.out.clear();
  l.outPos = 0;
  const uint32_t blocks = std::max<uint32_t>(1, m_opt.film.Blocks());
  switch (l.mode) {
    case Mode::kSilent:
    case Mode::kSquat:
    case Mode::kIdle:
    case Mode::kLiar:
    case Mode::kTrickle:
    case Mode::kLate:
    case Mode::kMute:
    case Mode::kBadList:
    case Mode::kMuteList:
    case Mode::kKeepList: break;
    case Mode::kRepeat:
      // The same few pieces over and over, reading what comes back.
      while (l.out.size() < kBatch) {
        const uint32_t piece = l.cursor++ % 4;
        AppendMessage(l.out, kMsgRequest, {0, piece * kPieceSize, m_opt.film.PieceLen(0, piece)});
      }
      break;
    case Mode::kGarbage: AppendGarbage(l.out, kBatch, m_rng); break;
    case Mode::kBadBlock:
      while (l.out.size() < kBatch) AppendMessage(l.out, kMsgBadBlockCheck, {l.cursor++ % blocks});
      break;
    case Mode::kNoRead:
      // Every piece of the film, over and over.
      while (l.out.size() < kBatch) {
        const uint32_t piecesPerBlock = kBlockSize / kPieceSize;
        const uint32_t block = (l.cursor / piecesPerBlock) % blocks, piece = l.cursor % piecesPerBlock;
        ++l.cursor;
        const uint32_t len = m_opt.film.PieceLen(block, piece);
        if (len) AppendMessage(l.out, kMsgRequest, {block, piece * kPieceSize, len});
      }
      break;
    case Mode::kAsk:
    case Mode::kAskAfter:
    case Mode::kAskApart:
      // Block 0's pieces over and over (asking after the seeder's answer: once it came).
      if (l.mode != Mode::kAsk && !l.answered) break;
      AppendBlockZeroRequests(l);
      break;
    case Mode::kFlood:
      while (l.out.size() < kBatch) {
        const uint32_t block = l.cursor++ % blocks;
        AppendKeepAlive(l.out);
        AppendMessage(l.out, kMsgHave, {block});
        AppendMessage(l.out, kMsgInterested, {});
        AppendMessage(l.out, kMsgCancel, {block, 0, m_opt.film.PieceLen(block, 0)});
        AppendMessage(l.out, kMsgNotInterested, {});
      }
      break;
  }
}

void CHostileRun::AppendBlockZeroRequests(LINK& l) {
  if (m_opt.film.PieceLen(0, 0) == 0) return;  // no film to ask of
  const uint32_t pieces = kBlockSize / kPieceSize;
  while (l.out.size() < kBatch) {
    const uint32_t piece = l.cursor++ % pieces;
    const uint32_t len = m_opt.film.PieceLen(0, piece);
    if (len) AppendMessage(l.out, kMsgRequest, {0, piece * kPieceSize, len});
  }
}

void CHostileRun::TakeBytes(LINK& l, const uint8_t* p, size_t n) {
  // A peer's requests are small: a backlog this big means the liar cannot keep up; start over.
  if (l.in.size() + n > (1u << 20)) l.in.clear();
  l.in.insert(l.in.end(), p, p + n);
  size_t at = 0;
  if (!l.skippedHandshake) {
    if (l.in.size() < 68) return;
    l.skippedHandshake = true;
    at = 68;
  }
  MODE_FIGURES& f = m_fig[static_cast<int>(l.mode)];
  while (l.in.size() - at >= 4) {
    const uint8_t* m = l.in.data() + at;
    const uint32_t len = (uint32_t(m[0]) << 24) | (uint32_t(m[1]) << 16) | (uint32_t(m[2]) << 8) | m[3];
    if (len > 131072) {
      l.in.clear();
      return;
    }
    if (l.in.size() - at < 4 + size_t(len)) break;
    const bool request = len == 13 && (m[4] == kMsgRequest || m[4] == kMsgEmergencyRequest);
    if (request && l.mode == Mode::kKeepList && l.out.size() - l.outPos < (4u << 20)) {
      auto word = [m](int k) {
        return (uint32_t(m[k]) << 24) | (uint32_t(m[k + 1]) << 16) | (uint32_t(m[k + 2]) << 8) | m[k + 3];
      };
      const uint32_t block = word(5), offset = word(9), length = word(13);
      ++f.requests;
      // The film's pieces; a request for the list is taken and never answered.
      if (block < kHashBlockBase) {
        const std::vector<uint8_t> piece = PieceOfFilm({block, offset, length});
        l.out.insert(l.out.end(), piece.begin(), piece.end());
      }
    } else if (request && l.mode == Mode::kBadList && l.out.size() - l.outPos < (4u << 20)) {
      auto word = [m](int k) {
        return (uint32_t(m[k]) << 24) | (uint32_t(m[k + 1]) << 16) | (uint32_t(m[k + 2]) << 8) | m[k + 3];
      };
      const uint32_t block = word(5), offset = word(9), length = word(13);
      ++f.requests;
      if (block >= kHashBlockBase && length > 0 && length <= kPieceSize) {
        AppendPiece(l.out, block, offset, length, m_rng);  // a made-up piece of the list
        ++f.lies;
      } else {
        const std::vector<uint8_t> piece = PieceOfFilm({block, offset, length});
        l.out.insert(l.out.end(), piece.begin(), piece.end());
      }
    } else if (request && l.mode != Mode::kLiar && l.mode != Mode::kBadList && l.mode != Mode::kKeepList) {
      auto word = [m](int k) {
        return (uint32_t(m[k]) << 24) | (uint32_t(m[k + 1]) << 16) | (uint32_t(m[k + 2]) << 8) | m[k + 3];
      };
      ++f.requests;
      // Taken and kept; cancels are not heeded.
      if (l.mode != Mode::kMute && l.mode != Mode::kMuteList && l.pending.size() < 4096 && word(13) > 0 &&
          word(13) <= kPieceSize)
        l.pending.push_back({word(5), word(9), word(13)});
    } else if (request && l.out.size() - l.outPos < (4u << 20)) {
      auto word = [m](int k) {
        return (uint32_t(m[k]) << 24) | (uint32_t(m[k + 1]) << 16) | (uint32_t(m[k + 2]) << 8) | m[k + 3];
      };
      const uint32_t block = word(5), offset = word(9), length = word(13);
      if (length > 0 && length <= kPieceSize) AppendPiece(l.out, block, offset, length, m_rng);
      ++f.lies;
    }
    at += 4 + len;
  }
  l.in.erase(l.in.begin(), l.in.begin() + static_cast<long>(at));
}

std::vector<uint8_t> CHostileRun::PieceOfFilm(const std::array<uint32_t, 3>& r) const {
  std::vector<uint8_t> msg;
  const uint32_t len = m_opt.film.PieceLen(r[0], r[1] / kPieceSize);
  if (len == 0 || r[2] != len || r[1] % kPieceSize != 0) return msg;
  msg.resize(13 + len, 0);
  const uint32_t head[3] = {9 + len, r[0], r[1]};
  for (int k = 0; k < 3; ++k)
    for (int b = 0; b < 4; ++b) msg[(k ? 5 + 4 * (k - 1) : 0) + b] = static_cast<uint8_t>(head[k] >> (24 - 8 * b));
  msg[4] = kMsgPiece;
  if (m_filmFd >= 0) {
    const off_t at = static_cast<off_t>(r[0]) * kBlockSize + r[1];
    if (::pread(m_filmFd, msg.data() + 13, len, at) != static_cast<ssize_t>(len)) msg.clear();
  }
  return msg;
}

void CHostileRun::SlowTurn(LINK& l, uint64_t now) {
  if (l.fd < 0 || !l.connected || now < l.nextSendMs) return;
  if (l.mode == Mode::kTrickle) {
    l.nextSendMs = now + TrickleStepMs(m_opt.trickleBps);
    // The bytes the rate allows since the link began, less those sent: a link with nothing to
    // send does not save up its allowance.
    uint64_t allowed = (now - l.trickleStartMs) * m_opt.trickleBps / 1000;
    allowed = allowed > l.trickleSent ? allowed - l.trickleSent : 0;
    while (allowed > 0) {
      while (l.piece.empty() && !l.pending.empty()) {
        l.piece = PieceOfFilm(l.pending.front());
        l.pending.erase(l.pending.begin());
      }
      if (l.piece.empty()) {
        l.trickleStartMs = now;
        l.trickleSent = 0;
        break;
      }
      const size_t n = static_cast<size_t>(std::min<uint64_t>(allowed, l.piece.size()));
      l.out.insert(l.out.end(), l.piece.begin(), l.piece.begin() + static_cast<long>(n));
      l.piece.erase(l.piece.begin(), l.piece.begin() + static_cast<long>(n));
      l.trickleSent += n;
      allowed -= n;
    }
  } else if (l.mode == Mode::kLate) {
    l.nextSendMs = now + kLateStepMs;
    if (!l.pending.empty()) {
      const std::vector<uint8_t> msg = PieceOfFilm(l.pending.front());
      l.pending.erase(l.pending.begin());
      l.out.insert(l.out.end(), msg.begin(), msg.end());
    }
  }
  FlushOut(l);
  Watch(l);
}

void CHostileRun::FlushOut(LINK& l) {
  MODE_FIGURES& f = m_fig[static_cast<int>(l.mode)];
  // A bounded share per wake-up, so every link (and a stop signal) gets its turn while the
  // seeder keeps reading.
  for (size_t sent = 0; sent < 4 * kBatch;) {
    Refill(l);
    if (l.outPos >= l.out.size()) return;
    const ssize_t n = ::send(l.fd, l.out.data() + l.outPos, l.out.size() - l.outPos, MSG_NOSIGNAL);
    if (n > 0) {
      l.outPos += static_cast<size_t>(n);
      sent += static_cast<size_t>(n);
      f.bytesOut += static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    Close(l, true);
    return;
  }
}

void CHostileRun::Watch(LINK& l) {
  if (l.fd < 0) return;
  epoll_event ev{};
  ev.data.ptr = &l;
  // The never-reading modes leave what the seeder sends in its socket (asking after the
  // seeder's answer: once it came); every other mode drains.
  const bool after = l.mode == Mode::kAskAfter || l.mode == Mode::kAskApart;
  const bool reads = after ? !l.answered : l.mode != Mode::kNoRead && l.mode != Mode::kAsk;
  if (reads) ev.events |= EPOLLIN | EPOLLRDHUP;
  else ev.events |= EPOLLRDHUP;
  if (l.outPos < l.out.size() || l.mode == Mode::kGarbage || l.mode == Mode::kBadBlock || l.mode == Mode::kNoRead ||
      l.mode == Mode::kFlood || l.mode == Mode::kRepeat || l.mode == Mode::kAsk ||
      (after && l.answered))
    ev.events |= EPOLLOUT;
  epoll_ctl(m_epoll, EPOLL_CTL_MOD, l.fd, &ev);
}

void CHostileRun::OnEvent(LINK& l, uint32_t events) {
  MODE_FIGURES& f = m_fig[static_cast<int>(l.mode)];
  if (!l.connected) {
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(l.fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0 || (events & (EPOLLERR | EPOLLHUP))) {
      Close(l, false);
      return;
    }
    l.connected = true;
    ++f.established;
    if (l.mode != Mode::kSilent && l.mode != Mode::kGarbage) {
      // Half of the garbage links first look like a peer; every other talking mode is one.
      l.out = Handshake(m_opt.infoHash, m_nextUid++);
      if (l.mode == Mode::kBadList || l.mode == Mode::kMuteList || l.mode == Mode::kKeepList)
        l.out[22] = 1;  // holds the block-hash list
      if (l.mode == Mode::kSquat) AppendMessage(l.out, kMsgUnchoke, {});
      if (l.mode == Mode::kNoRead || l.mode == Mode::kRepeat) AppendMessage(l.out, kMsgInterested, {});
      if (l.mode == Mode::kAsk) {
        // Interest, an unchoke and the first requests in the handshake's own write.
        AppendMessage(l.out, kMsgInterested, {});
        AppendMessage(l.out, kMsgUnchoke, {});
        AppendBlockZeroRequests(l);
      }
      if (l.mode == Mode::kLiar || l.mode == Mode::kTrickle || l.mode == Mode::kLate || l.mode == Mode::kMute ||
          l.mode == Mode::kBadList || l.mode == Mode::kMuteList || l.mode == Mode::kKeepList) {
        // A seed of the whole film that lets the peer ask.
        AppendBitfield(l.out, m_opt.film.Blocks());
        AppendMessage(l.out, kMsgUnchoke, {});
      }
      l.in.clear();
      l.skippedHandshake = false;
    } else if (l.mode == Mode::kGarbage && (m_rng() & 1)) {
      l.out = Handshake(m_opt.infoHash, m_nextUid++);
    }
    l.outPos = 0;
    l.pending.clear();
    l.piece.clear();
    l.nextSendMs = NowMs() + (l.mode == Mode::kLate ? kLateStepMs : TrickleStepMs(m_opt.trickleBps));
    l.trickleStartMs = NowMs();
    l.trickleSent = 0;
    FlushOut(l);
    Watch(l);
    return;
  }
  if (events & EPOLLIN) {
    uint8_t buf[65536];
    for (int k = 0; k < 16; ++k) {  // a bounded share per wake-up, as for writing
      const ssize_t n = ::recv(l.fd, buf, sizeof buf, 0);
      if (n > 0) {
        f.bytesIn += static_cast<uint64_t>(n);
        if (l.mode >= Mode::kLiar && l.mode <= Mode::kKeepList) TakeBytes(l, buf, static_cast<size_t>(n));
        if (!l.answered) {
          l.answered = true;
          ++f.answered;
          if (l.mode == Mode::kAskAfter) {
            // The seeder's answer came: interest, an unchoke and requests, all in one write.
            l.out.erase(l.out.begin(), l.out.begin() + static_cast<long>(l.outPos));
            l.outPos = 0;
            AppendMessage(l.out, kMsgInterested, {});
            AppendMessage(l.out, kMsgUnchoke, {});
            AppendBlockZeroRequests(l);
            break;  // read no further
          }
          if (l.mode == Mode::kAskApart) {
            // The seeder's answer came: interest and an unchoke in a write of their own; the
            // requests follow in the next writes, as fast as the link takes them.
            l.out.erase(l.out.begin(), l.out.begin() + static_cast<long>(l.outPos));
            l.outPos = 0;
            AppendMessage(l.out, kMsgInterested, {});
            AppendMessage(l.out, kMsgUnchoke, {});
            break;  // read no further
          }
        }
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
      Close(l, true);
      return;
    }
  }
  if (events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) {
    Close(l, true);
    return;
  }
  if (events & EPOLLOUT) {
    FlushOut(l);
    if (l.fd < 0) return;
  }
  Watch(l);
}

bool CHostileRun::WaitForStart() {
  // Opened for writing too, so the open does not wait for a writer and no writer's close reads
  // as the end.
  const int fd = ::open(m_opt.startFifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "vexo-hostile-peer: cannot open %s: %s\n", m_opt.startFifo.c_str(), std::strerror(errno));
    return false;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = &m_opt;
  epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
  bool start = false;
  for (;;) {
    epoll_event e{};
    const int n = epoll_wait(m_epoll, &e, 1, -1);
    if (n < 0 && errno == EINTR) continue;
    start = n > 0 && e.data.ptr == &m_opt;
    break;
  }
  epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  return start;
}

bool CHostileRun::StopSignalled() {
  signalfd_siginfo info;
  return ::read(m_signal, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

bool CHostileRun::Run() {
  m_epoll = epoll_create1(EPOLL_CLOEXEC);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  m_signal = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (m_epoll < 0 || m_signal < 0) {
    std::fprintf(stderr, "vexo-hostile-peer: no epoll or signal descriptor: %s\n", std::strerror(errno));
    return false;
  }
  epoll_event sev{};
  sev.events = EPOLLIN;
  sev.data.ptr = nullptr;
  epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_signal, &sev);
  if (!m_opt.filmPath.empty()) {
    m_filmFd = ::open(m_opt.filmPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_filmFd < 0) {
      std::fprintf(stderr, "vexo-hostile-peer: cannot open %s: %s\n", m_opt.filmPath.c_str(), std::strerror(errno));
      return false;
    }
  }

  // The links never move once made (the epoll entries point at them).
  m_links.resize(m_opt.modes.size() * static_cast<size_t>(m_opt.linksPerMode));
  size_t i = 0;
  for (Mode m : m_opt.modes)
    for (int k = 0; k < m_opt.linksPerMode; ++k, ++i) {
      m_links[i].mode = m;
      m_links[i].source = m_opt.firstSource + static_cast<uint32_t>(i % static_cast<size_t>(m_opt.sources));
    }
  if (!m_opt.startFifo.empty() && !WaitForStart()) return true;  // stopped before the start
  for (LINK& l : m_links)
    if (!Connect(l)) return false;

  const uint64_t endMs = m_opt.seconds > 0 ? NowMs() + static_cast<uint64_t>(m_opt.seconds * 1000.0) : 0;
  std::vector<epoll_event> events(256);
  for (;;) {
    const uint64_t now = NowMs();
    if (endMs && now >= endMs) break;
    // Sleep until the next event, the next reconnect that falls due, or the end.
    uint64_t wakeMs = endMs ? endMs : now + 60000;
    for (const LINK& l : m_links) {
      if (l.reconnectAtMs) wakeMs = std::min(wakeMs, l.reconnectAtMs);
      if (l.fd >= 0 && l.connected && (l.mode == Mode::kTrickle || l.mode == Mode::kLate))
        wakeMs = std::min(wakeMs, l.nextSendMs);
    }
    const int timeout = wakeMs > now ? static_cast<int>(std::min<uint64_t>(wakeMs - now, 60000)) : 0;
    const int n = epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), timeout);
    if (n < 0 && errno != EINTR) {
      std::fprintf(stderr, "vexo-hostile-peer: epoll_wait: %s\n", std::strerror(errno));
      return false;
    }
    bool stop = false;
    for (int e = 0; e < n && !stop; ++e) {
      if (!events[e].data.ptr) {
        stop = true;
        continue;
      }
      LINK& l = *static_cast<LINK*>(events[e].data.ptr);
      if (l.fd >= 0) OnEvent(l, events[e].events);
      // A batch of busy links can take seconds on a slow machine (each writes up to a quarter
      // of a MiB): a stop signal is looked for between links too, not only when its turn comes.
      if (e % 16 == 15) stop = StopSignalled();
    }
    if (stop) break;
    const uint64_t after = NowMs();
    for (LINK& l : m_links) {
      if (l.fd < 0 && l.reconnectAtMs && after >= l.reconnectAtMs && !Connect(l)) return false;
      if (l.mode == Mode::kTrickle || l.mode == Mode::kLate) SlowTurn(l, after);
    }
  }
  return true;
}

void CHostileRun::Print(FILE* f) const {
  for (Mode m : m_opt.modes) {
    const MODE_FIGURES& g = m_fig[static_cast<int>(m)];
    std::fprintf(f,
                 "hostile %s: links %d connects %llu established %llu failed %llu closed-by-seeder %llu "
                 "answered %llu out %.2f MiB in %.2f MiB lies %llu requests %llu\n",
                 ModeName(m), m_opt.linksPerMode, static_cast<unsigned long long>(g.connects),
                 static_cast<unsigned long long>(g.established), static_cast<unsigned long long>(g.failed),
                 static_cast<unsigned long long>(g.closedByPeer), static_cast<unsigned long long>(g.answered),
                 static_cast<double>(g.bytesOut) / 1048576.0, static_cast<double>(g.bytesIn) / 1048576.0,
                 static_cast<unsigned long long>(g.lies), static_cast<unsigned long long>(g.requests));
  }
}

}  // namespace hostile
