// Pulls from real RTMP servers on loopback: nginx's RTMP module fed by an ffmpeg publisher,
// and ffmpeg's own listen mode. The client runs on a CPortThread through a capturing relay;
// it must follow the server's chunk size, answer pings, acknowledge, and store messages
// that rebuild into an FLV file ffprobe decodes frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "LiveDoubles.h"
#include "LiveTestSupport.h"
#include "live/LiveThreadMsg.h"
#include "live/rtmp/RtmpClient.h"
#include "port/PortTick.h"
#include "port/WireCursor.h"

namespace {

using livetest::Bytes;
using livetest::StoreDouble;

using livetest::kFfmpeg;
using livetest::kFfprobe;

int PullSeconds() {
  const char* s = std::getenv("VEXO_LIVE_PULL_SECONDS");
  const int n = s ? std::atoi(s) : 0;
  return n > 0 ? n : 6;
}

// The ffmpeg publisher's arguments up to the output URL. Its timestamps start past the
// 24-bit millisecond limit, so full headers carry extended timestamps.
std::vector<std::string> PublisherArgs() {
  auto args = livetest::PublisherArgs();
  for (const char* a : {"-output_ts_offset", "16790", "-f", "flv"}) args.push_back(a);
  return args;
}

// A TCP relay between the client and the source that keeps what the client sends.
class CaptureRelay {
 public:
  CaptureRelay(const char* ip, uint16_t upstreamPort, const char* upstreamIp)
      : m_listener(ip), m_upPort(upstreamPort), m_upIp(upstreamIp) {
    if (pipe(m_wake) != 0) m_wake[0] = m_wake[1] = -1;
    m_thread = std::thread([this] { Run(); });
  }
  ~CaptureRelay() {
    const char c = 0;
    (void)!write(m_wake[1], &c, 1);
    m_thread.join();
    close(m_wake[0]);
    close(m_wake[1]);
  }
  uint16_t port() const { return m_listener.port(); }
  // Everything the client sent on its last connection.
  Bytes Captured() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_fromClient;
  }
  int connections() const { return m_connections.load(); }
  int pingRequests() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_pingRequests;
  }
  // Waits until the client has answered n pings of the server (woken by each answer).
  bool WaitForPingAnswers(int n, int timeoutMs) {
    std::unique_lock<std::mutex> g(m_lock);
    return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_pingAnswers >= n; });
  }

 private:
  void Run() {
    int down = -1, up = -1;
    for (;;) {
      pollfd p[4] = {{m_wake[0], POLLIN, 0}, {m_listener.fd(), POLLIN, 0}, {down, POLLIN, 0}, {up, POLLIN, 0}};
      if (poll(p, 4, -1) < 0) continue;
      if (p[0].revents) break;
      if (p[1].revents & POLLIN) {
        const int c = accept(m_listener.fd(), nullptr, nullptr);
        if (c >= 0) {
          if (down >= 0) close(down);
          if (up >= 0) close(up);
          down = c;
          up = ConnectUp();
          ++m_connections;
          std::lock_guard<std::mutex> g(m_lock);
          m_fromClient.clear();
          m_toClientSkip = m_fromClientSkip = 3073;  // the handshakes
          m_pingRequests = m_pingAnswers = 0;
          m_readServer = livetest::MessageReader(128);
          m_readClient = livetest::MessageReader(128);
          if (up < 0) {  // the source is not listening yet: the client sees the close
            close(down);
            down = -1;
          }
        }
      }
      uint8_t buf[65536];
      if (down >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = recv(down, buf, sizeof buf, 0);
        if (n <= 0 || !livetest::WriteAll(up, buf, static_cast<size_t>(n))) {
          CloseBoth(down, up);
        } else {
          std::lock_guard<std::mutex> g(m_lock);
          m_fromClient.insert(m_fromClient.end(), buf, buf + n);
          for (const auto& m : m_readClient.Feed(Skip(m_fromClientSkip, buf, static_cast<size_t>(n)))) {
            if (PingEvent(*m) == RTMP_UC_PING_RESPONSE) ++m_pingAnswers;
          }
          m_cv.notify_all();
        }
      }
      if (up >= 0 && (p[3].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = recv(up, buf, sizeof buf, 0);
        if (n <= 0 || !livetest::WriteAll(down, buf, static_cast<size_t>(n))) {
          CloseBoth(down, up);
        } else {
          std::lock_guard<std::mutex> g(m_lock);
          for (const auto& m : m_readServer.Feed(Skip(m_toClientSkip, buf, static_cast<size_t>(n)))) {
            if (PingEvent(*m) == RTMP_UC_PING_REQUEST) ++m_pingRequests;
          }
        }
      }
    }
    CloseBoth(down, up);
  }
  static Bytes Skip(size_t& skip, const uint8_t* p, size_t n) {
    const size_t k = skip < n ? skip : n;
    skip -= k;
    return Bytes(p + k, p + n);
  }
  static int PingEvent(const CRtmpPacket& m) {
    if (m.GetMessageType() != RTMP_MSG_USER_CONTROL) return -1;
    uint16_t ev;
    uint32_t v1, v2, v3;
    m.ParsePingPacket(ev, v1, v2, v3);
    return ev;
  }
  static void CloseBoth(int& a, int& b) {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
    a = b = -1;
  }
  int ConnectUp() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(m_upPort);
    inet_pton(AF_INET, m_upIp, &sa.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  livetest::Listener m_listener;
  uint16_t m_upPort;
  const char* m_upIp;
  int m_wake[2];
  std::thread m_thread;
  std::mutex m_lock;
  std::condition_variable m_cv;
  Bytes m_fromClient;
  size_t m_toClientSkip = 3073, m_fromClientSkip = 3073;
  livetest::MessageReader m_readServer{128}, m_readClient{128};
  int m_pingRequests = 0, m_pingAnswers = 0;
  std::atomic<int> m_connections{0};
};

// The channel's live thread: runs the client, updates its flow once a second, and on
// message 2427 releases it and connects a new one after a short pause (the channel's own
// rule waits 20 s; a source that starts listening late is met sooner here).
class PullThread : public CPortThread {
 public:
  PullThread(livetest::ChannelDouble* ch, std::string url) : m_ch(ch), m_url(std::move(url)) {
    ch->thread = this;
    CreateThread();
  }
  std::atomic<int> closed{0};
  std::atomic<int> state{0};
  std::atomic<uint32_t> chunkSize{0}, firstChunkSize{0}, inBps{0}, sendChunkSize{0};

 protected:
  int run() override {
    uint64_t nextSecond = GetTickCount64() + 1000;
    uint64_t reconnectAt = GetTickCount64();
    while (!IsQuitting()) {
      const uint64_t now = GetTickCount64();
      if (!m_client && now >= reconnectAt) {
        m_client = new CRtmpClient(m_ch);
        m_client->Connect2RtmpServer(m_url.c_str());
      }
      if (m_client && now >= nextSecond) {
        m_client->UpdateFlow();
        nextSecond = now + 1000;
        if (m_client->GetInBps()) inBps = m_client->GetInBps();
      }
      ProcessThreadMsg(kAllMessages);
      if (m_client) {
        state = m_client->GetState();
        chunkSize = m_client->GetChunkSize();
        firstChunkSize = m_client->GetFirstChunkSize();
        sendChunkSize = m_client->GetSendChunkSize();
      }
      ProcessSocketEventCallBack(10);
      if (!m_client && reconnectAt <= now) reconnectAt = GetTickCount64() + 200;
    }
    if (m_client) {
      m_client->Reset();
      m_client->Release();
    }
    return 0;
  }
  int OnThreadMsg(tagPortThreadMsg& msg) override {
    const int r = CPortThread::OnThreadMsg(msg);
    if (r < 0) return r;
    if (msg.nMsgID == kLiveMsgRtmpClientClosed) {
      auto* c = reinterpret_cast<CRtmpClient*>(msg.wParam);
      if (c == m_client) {
        m_client->Release();  // the channel's own reference
        m_client = nullptr;
        ++closed;
      }
      c->Release();  // the reference the post carried
    }
    return 0;
  }

 private:
  livetest::ChannelDouble* m_ch;
  std::string m_url;
  CRtmpClient* m_client = nullptr;
};

struct PullResult {
  std::vector<StoreDouble::Call> calls;
  Bytes fromClient;
  int pingRequests = 0;
  int closed = 0;  // connections the source ended once media flowed
  int state = 0;
  uint32_t chunkSize = 0, firstChunkSize = 0, inBps = 0, sendChunkSize = 0;
};

// Pulls url (through the relay to upstream) for the given seconds; halfway the tick
// clock is moved 20 s on so the acknowledgement falls due within a short pull too.
// With startSource set, the client first waits idle on the server (which then pings it)
// until it has answered two pings, and the source is started after that.
PullResult Pull(const char* relayIp, const char* upIp, uint16_t upPort, const std::string& path, int seconds,
                int* connections = nullptr, const std::function<void()>& startSource = {}) {
  CaptureRelay relay(relayIp, upPort, upIp);
  livetest::ChannelDouble channel;
  const std::string url = std::string("rtmp://") + relayIp + ":" + std::to_string(relay.port()) + path;
  auto* t = new PullThread(&channel, url);
  PullResult r;
  if (startSource) {
    EXPECT_TRUE(relay.WaitForPingAnswers(2, 20000)) << "no ping answered while idle";
    startSource();
  }
  // Wait for the first media, then pull for the time asked.
  channel.store.WaitFor([](const auto& c) { return c.size() > 2; }, 20000);
  const int closedBefore = t->closed;
  const auto start = std::chrono::steady_clock::now();
  channel.store.WaitFor([](const auto&) { return false; }, seconds * 500);
  PortTickAdvanceForTest(20001);
  const auto end = start + std::chrono::seconds(seconds);
  channel.store.WaitFor(
      [&](const auto&) { return std::chrono::steady_clock::now() >= end; },
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count()) +
          10);
  r.state = t->state;
  r.closed = t->closed - closedBefore;
  r.pingRequests = relay.pingRequests();
  r.chunkSize = t->chunkSize;
  r.firstChunkSize = t->firstChunkSize;
  r.inBps = t->inBps;
  r.sendChunkSize = t->sendChunkSize;
  t->quitnotify(true);
  delete t;
  r.calls = channel.store.Calls();
  r.fromClient = relay.Captured();
  if (connections) *connections = relay.connections();
  PortTickResetOffsetForTest();
  return r;
}

// What the relay saw the client send after the handshake, as messages.
std::vector<std::unique_ptr<CRtmpPacket>> ClientMessages(const Bytes& captured, uint32_t chunkSize) {
  if (captured.size() < 1537 + 1536) return {};
  livetest::MessageReader reader(chunkSize);
  auto msgs = reader.Feed(Bytes(captured.begin() + 1537 + 1536, captured.end()));
  EXPECT_FALSE(reader.bad());
  return msgs;
}

// Rebuilds the stored messages into an FLV file: every stored unit is parsed again, in
// the order stored, with a fresh header memory and the source's chunk size.
struct Rebuilt {
  int videoFrames = 0;  // coded pictures (AVC NALU packets)
  int audioFrames = 0;
  bool extendedSeen = false;
  uint32_t firstTs = 0, lastTs = 0;
};

Rebuilt WriteFlv(const std::vector<StoreDouble::Call>& calls, uint32_t chunkSize, const std::string& path) {
  Rebuilt out;
  std::ofstream f(path, std::ios::binary);
  const uint8_t header[13] = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
  f.write(reinterpret_cast<const char*>(header), sizeof header);
  RtmpHeaderMap mem;
  bool haveBase = false;
  for (const auto& c : calls) {
    if (c.kind == StoreDouble::kMetaRecord || c.kind == StoreDouble::kBitrate) continue;
    const auto len = static_cast<uint32_t>(c.bytes.size());
    uint32_t csid = 0, bh = 0;
    EXPECT_TRUE(CRtmpPacket::ReadBasicHeader(c.bytes.data(), len, csid, bh));
    const uint8_t fmt = c.bytes[0] >> 6;
    if (fmt <= 2 && bh + 3 <= len && GetBE24(c.bytes.data() + bh) == 0xFFFFFF) out.extendedSeen = true;
    EXPECT_EQ(static_cast<int64_t>(len), CRtmpPacket::IsHaveRtmpPacket(c.bytes.data(), len, chunkSize, mem[csid]));
    auto pkt = CRtmpPacket::ParseRtmpPacket(c.bytes.data(), len, chunkSize, mem[csid]);
    if (!pkt) {
      ADD_FAILURE() << "a stored unit does not parse";
      continue;
    }
    const uint8_t type = pkt->GetMessageType();
    if (type != 8 && type != 9 && type != 18) continue;
    const bool coded = type != 18 && pkt->GetRawLength() > 1 && pkt->GetRawBufferU8(1) == 1;
    if (!haveBase && coded) {
      out.firstTs = pkt->GetTimeStamp();
      haveBase = true;
    }
    // Codec headers may carry 0: they go to the start of the file.
    const uint32_t ts = haveBase && pkt->GetTimeStamp() >= out.firstTs ? pkt->GetTimeStamp() - out.firstTs : 0;
    if (coded) out.lastTs = pkt->GetTimeStamp();
    if (type == 9 && pkt->GetRawLength() > 1 && pkt->GetRawBufferU8(1) == 1) ++out.videoFrames;
    if (type == 8 && pkt->GetRawLength() > 1 && pkt->GetRawBufferU8(1) == 1) ++out.audioFrames;
    const uint32_t size = pkt->GetRawLength();
    uint8_t tag[11];
    tag[0] = type;
    PutBE24(tag + 1, size);
    PutBE24(tag + 4, ts & 0xFFFFFF);
    tag[7] = static_cast<uint8_t>(ts >> 24);
    tag[8] = tag[9] = tag[10] = 0;
    f.write(reinterpret_cast<const char*>(tag), 11);
    f.write(reinterpret_cast<const char*>(pkt->GetRawBuffer()), size);
    uint8_t prev[4];
    PutBE32(prev, size + 11);
    f.write(reinterpret_cast<const char*>(prev), 4);
  }
  return out;
}

// Checks one pull: the stream flowed on one connection, control traffic was answered,
// and the stored messages decode.
void CheckPull(const PullResult& r, int seconds, bool expectPings, uint32_t expectChunkSize) {
  EXPECT_EQ(CRtmpClient::kPlaySent, r.state);
  EXPECT_EQ(0, r.closed) << "the source dropped the client";
  if (expectChunkSize) {
    EXPECT_EQ(expectChunkSize, r.chunkSize);
    EXPECT_EQ(expectChunkSize, r.firstChunkSize);
  }
  EXPECT_EQ(128u, r.sendChunkSize);
  EXPECT_GT(r.inBps, 0u);

  int pingAnswers = 0, acks = 0;
  for (const auto& m : ClientMessages(r.fromClient, 128)) {
    if (m->GetMessageType() == RTMP_MSG_ACK) ++acks;
    uint16_t ev = 0;
    uint32_t v1, v2, v3;
    if (m->GetMessageType() == RTMP_MSG_USER_CONTROL) {
      m->ParsePingPacket(ev, v1, v2, v3);
      if (ev == RTMP_UC_PING_RESPONSE) ++pingAnswers;
    }
  }
  EXPECT_GE(acks, 1);
  EXPECT_EQ(r.pingRequests, pingAnswers);
  if (expectPings) {
    EXPECT_GE(pingAnswers, 2);
  }
  std::printf("chunk size %u (first %u); %d pings answered, %d acknowledgements\n", r.chunkSize, r.firstChunkSize,
              pingAnswers, acks);

  int headers = 0, packets = 0, bitrates = 0;
  for (const auto& c : r.calls) {
    headers += c.kind == StoreDouble::kHeader;
    packets += c.kind == StoreDouble::kPacket;
    bitrates += c.kind == StoreDouble::kBitrate;
  }
  EXPECT_GE(headers, 2);  // the audio and the video codec configuration
  EXPECT_GT(packets, seconds * 25);
  EXPECT_EQ(1, bitrates);

  livetest::TempDir dir;
  const std::string flv = dir.file("pulled.flv");
  const Rebuilt rb = WriteFlv(r.calls, r.chunkSize ? r.chunkSize : 128, flv);
  std::printf("pulled %d video and %d audio frames over %.1f s of stream; extended timestamps %s\n", rb.videoFrames,
              rb.audioFrames, (rb.lastTs - rb.firstTs) / 1000.0, rb.extendedSeen ? "seen" : "not seen");
  EXPECT_GE(rb.videoFrames, (seconds - 2) * 25);
  EXPECT_LE(rb.videoFrames, (seconds + 4) * 25);
  std::string out;
  const int rc = livetest::RunProgram({kFfprobe, "-v", "error", "-count_frames", "-select_streams", "v:0",
                                       "-show_entries", "stream=nb_read_frames,codec_name", "-of", "csv=p=0", flv},
                                      out, dir.path());
  EXPECT_EQ(0, rc) << out;
  EXPECT_EQ("h264," + std::to_string(rb.videoFrames) + "\n", out);
  const int arc = livetest::RunProgram({kFfprobe, "-v", "error", "-count_frames", "-select_streams", "a:0",
                                        "-show_entries", "stream=nb_read_frames,codec_name", "-of", "csv=p=0", flv},
                                       out, dir.path());
  EXPECT_EQ(0, arc) << out;
  EXPECT_EQ("aac," + std::to_string(rb.audioFrames) + "\n", out);
}

TEST(RtmpPull, FromNginxRtmpModule) {
  if (!livetest::HaveNginxRtmp() || !livetest::HaveProgram(kFfmpeg) || !livetest::HaveProgram(kFfprobe)) {
    GTEST_SKIP() << "nginx with its RTMP module, ffmpeg or ffprobe is not installed";
  }
  const int seconds = PullSeconds();
  const char* ip = "127.0.0.7";
  livetest::NginxRtmp nginx(ip, std::string(VEXO_RTMP_DOUBLES) + "/nginx-rtmp.conf.in");
  ASSERT_TRUE(nginx.ok()) << nginx.ErrorLog();
  const uint16_t port = nginx.port();
  const livetest::TempDir& dir = nginx.dir();
  auto args = PublisherArgs();
  args.push_back(std::string("rtmp://") + ip + ":" + std::to_string(port) + "/live/test");
  std::unique_ptr<livetest::Child> publisher;
  // The client plays before anything is published: nginx keeps it waiting and pings it.
  const PullResult r = Pull("127.0.0.8", ip, port, "/live/test", seconds, nullptr,
                            [&] { publisher = std::make_unique<livetest::Child>(args, dir.file("publisher.log")); });
  CheckPull(r, seconds, true, 4096);
  EXPECT_TRUE(
      std::any_of(r.calls.begin(), r.calls.end(), [](const auto& c) { return c.kind == StoreDouble::kRawMeta; }));
  if (publisher) publisher->Stop();
}

TEST(RtmpPull, FromFfmpegListenMode) {
  if (!livetest::HaveProgram(kFfmpeg) || !livetest::HaveProgram(kFfprobe)) {
    GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
  }
  const int seconds = PullSeconds();
  livetest::TempDir dir;
  const char* ip = "127.0.0.9";
  const uint16_t port = livetest::NginxRtmp::FreePort(ip);
  auto args = PublisherArgs();
  args.push_back("-listen");
  args.push_back("1");
  args.push_back(std::string("rtmp://") + ip + ":" + std::to_string(port) + "/live/test");
  livetest::Child server(args, dir.file("ffmpeg.log"));
  int connections = 0;
  // Until ffmpeg listens the relay closes the client, which is reconnected.
  const PullResult r = Pull("127.0.0.10", ip, port, "/live/test", seconds, &connections);
  CheckPull(r, seconds, false, 0);
  EXPECT_GE(connections, 1);
  server.Stop();
}

}  // namespace
