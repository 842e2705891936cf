// vexo-live-players: many RTMP players of one live stream in one process (poll loop), for the
// side-by-side benchmark: each joins (handshake, connect, createStream, play), parses every
// message up to its first video key frame (the first five and the slow ones every message, checking
// the chunk stream and the timestamps), notes its delay to that key frame; some read slowly. Every
// player that reads at full speed also finds the message bounds of its whole stream (headers only)
// and notes, over the measured window, the longest time between two video pictures arriving. Over
// a window after a warm-up it reads the server's CPU time and memory from /proc and prints them
// beside the bytes delivered. Exits non-zero when a player's stream is broken.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "live/LiveTestSupport.h"
#include "live/amf/AMF0Serializer.h"
#include "port/WireCursor.h"

namespace {

using Clock = std::chrono::steady_clock;
using livetest::Bytes;

struct Options {
  std::string host = "127.0.0.1";
  int port = 1935;
  std::string app = "live";
  std::string stream;
  int players = 50;
  int slow = 0;
  int slowRate = 16384;  // bytes per second a slow player reads
  double warmup = 5;
  double seconds = 20;
  int serverPid = 0;
  int staggerMs = 20;  // between two players' connects
};

constexpr int kCheckedPlayers = 5;

// Finds the messages of an RTMP chunk stream from their headers alone (no payload is copied):
// per complete message its type and first payload bytes, so a player can time its video
// pictures without parsing what it receives. Follows the player's chunk size (Set Chunk Size).
class MessageBounds {
 public:
  struct Message {
    uint8_t type;
    uint32_t length;
    uint8_t b0, b1;  // the first payload bytes (0 when absent)
  };
  // Appends bytes and calls visit(Message) for every message now complete; false once the
  // bytes are not a chunk stream.
  template <class Visit>
  bool Feed(const uint8_t* p, size_t n, Visit&& visit) {
    if (m_bad) return false;
    m_buf.insert(m_buf.end(), p, p + n);
    size_t at = 0;
    while (at < m_buf.size()) {
      const uint8_t* q = m_buf.data() + at;
      const auto left = static_cast<uint32_t>(m_buf.size() - at);
      uint32_t csid = 0, bh = 0;
      if (!CRtmpPacket::ReadBasicHeader(q, left, csid, bh)) break;
      _RtmpPartHeader& mem = m_headers[csid];
      const int64_t size = CRtmpPacket::IsHaveRtmpPacket(q, left, m_chunkSize, mem);
      if (size < 0) {
        m_bad = true;
        return false;
      }
      if (size == 0) break;
      static constexpr uint32_t kHeader[4] = {11, 7, 3, 0};
      const uint32_t fmt = q[0] >> 6;
      const uint8_t* h = q + bh;
      uint32_t payload = bh + kHeader[fmt];
      if (fmt <= 1) {
        mem.nLength = GetBE24(h + 3);
        mem.nType = h[6];
      }
      if (fmt <= 2) {
        mem.nTimeDelta = GetBE24(h);
        mem.bExtended = mem.nTimeDelta == 0xFFFFFF;
        if (mem.bExtended) {
          mem.nExtendedField = GetBE32(q + payload);
          payload += 4;
        }
      } else if (mem.bExtended && GetBE32(q + payload) == mem.nExtendedField) {
        payload += 4;
      }
      Message m{mem.nType, mem.nLength, 0, 0};
      const uint32_t first = std::min(mem.nLength, m_chunkSize);
      if (first >= 1) m.b0 = q[payload];
      if (first >= 2) m.b1 = q[payload + 1];
      if (m.type == RTMP_MSG_SET_CHUNK_SIZE && first >= 4) {
        const uint32_t cs = GetBE32(q + payload) & 0x7FFFFFFF;
        if (cs) m_chunkSize = cs;
      }
      visit(m);
      at += static_cast<size_t>(size);
    }
    m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<long>(at));
    return true;
  }
  bool bad() const { return m_bad; }

 private:
  uint32_t m_chunkSize = 128;
  RtmpHeaderMap m_headers;
  std::vector<uint8_t> m_buf;
  bool m_bad = false;
};

// A video message that carries a picture (not an AVC/HEVC sequence header, not a command frame).
bool IsPicture(uint8_t type, uint32_t length, uint8_t b0, uint8_t b1) {
  if (type != RTMP_MSG_VIDEO || length < 2) return false;
  const uint8_t frame = b0 >> 4, codec = b0 & 0x0F;
  if (frame == 5) return false;
  return (codec != 7 && codec != 12) || b1 == 1;
}

struct ProcFigures {
  double cpuSeconds = 0;
  long rssKB = 0, hwmKB = 0;
};

ProcFigures ReadProc(int pid) {
  ProcFigures f;
  if (pid <= 0) return f;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // Fields after the command name (which may hold spaces): state is field 3.
  const size_t close = line.rfind(')');
  if (close != std::string::npos) {
    std::istringstream in(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; in >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) {
        stime = std::stoull(field);
        break;
      }
    }
    f.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) f.rssKB = std::atol(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0) f.hwmKB = std::atol(line.c_str() + 6);
  }
  return f;
}

Bytes Command(uint32_t csid, uint32_t streamId, std::initializer_list<Variant> values) {
  auto pkt = CRtmpPacket::GeneratePacket(csid, streamId, RTMP_MSG_AMF0_COMMAND, 0, 12);
  AMF0Serializer amf;
  for (const auto& v : values) amf.Write(pkt->GetSendBuffer(), v);
  Bytes b;
  pkt->AppendChunks(b, 128);
  return b;
}

std::string CommandName(const CRtmpPacket& m) {
  const Variant v = m.GetVariantByIndex(0);
  return v.GetType() == V_STRING ? static_cast<std::string>(v) : "";
}

struct Player {
  int fd = -1;
  bool slow = false;
  Clock::time_point connected;
  int stage = 0;  // 0 handshake, 1 connect sent, 2 createStream sent, 3 play sent, 4 playing
  Bytes handshake;
  livetest::MessageReader reader{128};
  double tokens = 0;
  double joinMs = -1;
  uint64_t bytes = 0, bytesAtWindow = 0;
  int64_t lastVideoTs = -1;
  int backwards = 0;
  bool closed = false;
  // Checked players parse every message to the end; the others stop parsing at their first
  // key frame and only count bytes, so the load's own work does not delay the joins.
  bool checked = false;
  double stageMs[5] = {-1, -1, -1, -1, -1};
  // Video pictures over the window: when the last one arrived, the longest wait between two.
  MessageBounds bounds;
  Clock::time_point lastPicture{};
  bool pictureSeen = false;
  double maxGapMs = 0;
  uint64_t pictures = 0;
};

bool SendAll(int fd, const Bytes& b) {
  size_t at = 0;
  while (at < b.size()) {
    const ssize_t n = send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
    if (n > 0) {
      at += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    return false;
  }
  return true;
}

void OnMessages(Player& p, const Options& o, std::vector<std::unique_ptr<CRtmpPacket>> msgs) {
  for (const auto& mp : msgs) {
    const CRtmpPacket& m = *mp;
    if (m.GetMessageType() == RTMP_MSG_AMF0_COMMAND) {
      const std::string name = CommandName(m);
      if (name == "_result" && p.stage == 1) {
        p.stage = 2;
        SendAll(p.fd, Command(3, 0, {Variant("createStream"), Variant(2.0), Variant()}));
      } else if (name == "_result" && p.stage == 2) {
        p.stage = 3;
        SendAll(p.fd, Command(8, 1, {Variant("play"), Variant(0.0), Variant(), Variant(o.stream)}));
      } else if (name == "onStatus") {
        p.stage = 4;
        p.stageMs[4] = std::chrono::duration<double, std::milli>(Clock::now() - p.connected).count();
      }
      continue;
    }
    if (m.GetMessageType() != RTMP_MSG_VIDEO || m.GetRawLength() < 2) continue;
    const bool coded = (m.GetRawBufferU8(0) & 0x0F) != 7 || m.GetRawBufferU8(1) == 1;
    if (!coded) continue;
    if (p.joinMs < 0 && (m.GetRawBufferU8(0) >> 4) == 1) {
      p.joinMs = std::chrono::duration<double, std::milli>(Clock::now() - p.connected).count();
    }
    if (p.lastVideoTs >= 0 && static_cast<int64_t>(m.GetTimeStamp()) < p.lastVideoTs) ++p.backwards;
    p.lastVideoTs = m.GetTimeStamp();
  }
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int Run(const Options& o) {
  std::vector<Player> players(static_cast<size_t>(o.players + o.slow));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(o.port));
  inet_pton(AF_INET, o.host.c_str(), &sa.sin_addr);
  Bytes c0c1(1537, 0);
  c0c1[0] = 3;
  for (size_t i = 9; i < c0c1.size(); ++i) c0c1[i] = static_cast<uint8_t>(i * 13);
  // Players connect one after another, staggerMs apart; the loop serves those already in.
  size_t joined = 0;
  auto joinOne = [&](size_t i) -> bool {
    Player& p = players[i];
    p.slow = static_cast<int>(i) >= o.players;
    p.checked = p.slow || i < static_cast<size_t>(kCheckedPlayers);
    p.fd = socket(AF_INET, SOCK_STREAM, 0);
    if (p.slow) {
      const int rcv = 32768;
      setsockopt(p.fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    }
    p.connected = Clock::now();
    if (connect(p.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      std::fprintf(stderr, "player %zu: connect: %s\n", i, std::strerror(errno));
      return false;
    }
    const int one = 1;
    setsockopt(p.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fcntl(p.fd, F_SETFL, fcntl(p.fd, F_GETFL) | O_NONBLOCK);
    SendAll(p.fd, c0c1);
    return true;
  };
  const auto start = Clock::now();
  const auto stagger = std::chrono::milliseconds(o.staggerMs);
  const auto windowStart = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.warmup));
  const auto windowEnd =
      windowStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  bool inWindow = false;
  ProcFigures before, after;
  const ProcFigures idle = ReadProc(o.serverPid);  // before any player joins
  auto last = start;
  std::vector<uint8_t> buf(1 << 18);
  std::vector<pollfd> pfds;
  std::vector<size_t> which;
  for (;;) {
    const auto now = Clock::now();
    if (!inWindow && now >= windowStart) {
      inWindow = true;
      before = ReadProc(o.serverPid);
      for (auto& p : players) p.bytesAtWindow = p.bytes;
    }
    if (now >= windowEnd) break;
    while (joined < players.size() && now >= start + stagger * static_cast<int>(joined)) {
      if (!joinOne(joined)) return 1;
      ++joined;
    }
    const double dt = std::chrono::duration<double>(now - last).count();
    last = now;
    pfds.clear();
    which.clear();
    for (size_t i = 0; i < joined; ++i) {
      Player& p = players[i];
      if (p.closed) continue;
      if (p.slow && p.stage == 4) {
        p.tokens = std::min(p.tokens + dt * o.slowRate, static_cast<double>(o.slowRate));
        if (p.tokens < 1024) continue;
      }
      pfds.push_back({p.fd, POLLIN, 0});
      which.push_back(i);
    }
    if (poll(pfds.data(), pfds.size(), pfds.empty() ? 1 : 5) <= 0) continue;
    for (size_t k = 0; k < pfds.size(); ++k) {
      if (!pfds[k].revents) continue;
      Player& p = players[which[k]];
      size_t want = buf.size();
      if (p.slow && p.stage == 4) want = std::min(want, static_cast<size_t>(p.tokens));
      const ssize_t n = recv(p.fd, buf.data(), want, 0);
      if (n <= 0) {
        if (n == 0 || errno != EAGAIN) p.closed = true;
        continue;
      }
      p.bytes += static_cast<uint64_t>(n);
      if (p.slow && p.stage == 4) p.tokens -= static_cast<double>(n);
      Bytes in(buf.begin(), buf.begin() + n);
      if (p.stage == 0) {
        p.handshake.insert(p.handshake.end(), in.begin(), in.end());
        if (p.handshake.size() < 3073) continue;
        in.assign(p.handshake.begin() + 3073, p.handshake.end());
        Bytes c2(p.handshake.begin() + 1, p.handshake.begin() + 1537);
        Variant props;
        props["app"] = o.app;
        props["tcUrl"] = "rtmp://" + o.host + ":" + std::to_string(o.port) + "/" + o.app;
        props["flashVer"] = "LNX 9,0,124,2";
        const Bytes connect = Command(3, 0, {Variant("connect"), Variant(1.0), props});
        c2.insert(c2.end(), connect.begin(), connect.end());
        SendAll(p.fd, c2);
        p.stage = 1;
        p.stageMs[1] = std::chrono::duration<double, std::milli>(Clock::now() - p.connected).count();
      }
      if (p.checked || p.joinMs < 0) OnMessages(p, o, p.reader.Feed(in));
      if (!p.slow) {
        const auto got = Clock::now();
        p.bounds.Feed(in.data(), in.size(), [&](const MessageBounds::Message& m) {
          if (!inWindow || !IsPicture(m.type, m.length, m.b0, m.b1)) return;
          if (p.pictureSeen) {
            p.maxGapMs = std::max(p.maxGapMs, std::chrono::duration<double, std::milli>(got - p.lastPicture).count());
          }
          p.pictureSeen = true;
          p.lastPicture = got;
          ++p.pictures;
        });
      }
    }
  }
  after = ReadProc(o.serverPid);

  int errors = 0, noKey = 0, closed = 0, backwards = 0, slowClosed = 0;
  std::vector<double> joins, gaps;
  uint64_t windowBytes = 0, slowBytes = 0;
  int noPictures = 0;
  for (const auto& p : players) {
    errors += p.reader.bad();
    backwards += p.backwards;
    if (p.slow) {
      slowBytes += p.bytes;
      slowClosed += p.closed;  // a server may drop a player that lags: reported, not an error
      continue;
    }
    closed += p.closed;
    errors += p.bounds.bad();
    if (p.pictures < 2) {
      ++noPictures;
    } else {
      gaps.push_back(p.maxGapMs);
    }
    if (p.joinMs < 0) {
      ++noKey;
    } else {
      joins.push_back(p.joinMs);
    }
    windowBytes += p.bytes - p.bytesAtWindow;
  }
  const double mbit = static_cast<double>(windowBytes) * 8 / 1e6;
  const double cpu = after.cpuSeconds - before.cpuSeconds;
  std::printf(
      "RESULT players=%d slow=%d window_s=%.1f mbit=%.1f cpu_s=%.2f ms_per_mbit=%.3f join_med_ms=%.1f "
      "join_min_ms=%.1f join_max_ms=%.1f gap_max_ms=%.1f gap_med_ms=%.1f no_pictures=%d rss_idle_kb=%ld "
      "rss_start_kb=%ld rss_end_kb=%ld hwm_kb=%ld slow_kb=%.0f "
      "slow_closed=%d errors=%d no_key=%d closed=%d backwards=%d\n",
      o.players, o.slow, o.seconds, mbit, cpu, mbit > 0 ? cpu * 1000 / mbit : -1, Median(joins),
      joins.empty() ? -1 : *std::min_element(joins.begin(), joins.end()),
      joins.empty() ? -1 : *std::max_element(joins.begin(), joins.end()),
      gaps.empty() ? -1 : *std::max_element(gaps.begin(), gaps.end()), Median(gaps), noPictures, idle.rssKB,
      before.rssKB, after.rssKB, after.hwmKB, static_cast<double>(slowBytes) / 1024, slowClosed, errors, noKey, closed,
      backwards);
  if (std::getenv("VEXO_PLAYERS_TRACE")) {
    for (const auto& p : players) {
      std::fprintf(stderr, "handshake %.1f play %.1f key %.1f\n", p.stageMs[1], p.stageMs[4], p.joinMs);
    }
  }
  for (const auto& p : players) {
    if (p.fd >= 0) close(p.fd);
  }
  return errors || noKey || closed || backwards || noPictures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--host") o.host = v;
    else if (k == "--port") o.port = std::atoi(v.c_str());
    else if (k == "--app") o.app = v;
    else if (k == "--stream") o.stream = v;
    else if (k == "--players") o.players = std::atoi(v.c_str());
    else if (k == "--slow") o.slow = std::atoi(v.c_str());
    else if (k == "--slow-rate") o.slowRate = std::atoi(v.c_str());
    else if (k == "--warmup") o.warmup = std::atof(v.c_str());
    else if (k == "--seconds") o.seconds = std::atof(v.c_str());
    else if (k == "--server-pid") o.serverPid = std::atoi(v.c_str());
    else if (k == "--stagger-ms") o.staggerMs = std::atoi(v.c_str());
    else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      return 2;
    }
  }
  if (o.stream.empty() || o.players < 0 || o.slow < 0 || o.players + o.slow == 0) {
    std::fprintf(stderr,
                 "usage: vexo-live-players --port P --stream NAME [--host H] [--app A] [--players N] [--slow K] "
                 "[--slow-rate B] [--warmup S] [--seconds S] [--server-pid PID] [--stagger-ms MS]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  return Run(o);
}
