// vexo-peer's live commands over the engine's live requests (DownloadFile with the live flag).
#include "LiveChannel.h"
#include "port/PortArgText.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "FilmLink.h"
#include "crypto/HashText.h"
#include "crypto/SHA1Wrapper.h"
#include "engine/EngineAssembly.h"
#include "engine/IFileSessionBase.h"
#include "engine/IFileSessionSink.h"

namespace {

constexpr int kOnlineWaitSeconds = 30;

// A live channel's sink: nothing of a film's reports applies; the channel's end is noted.
class CLiveChannelSink final : public IFileSessionSink {
 public:
  void OnStatusRpt(const char* pStatus) override {
    if (pStatus) std::fprintf(stderr, "\n" VEXO_PEER_NAME ": %s\n", pStatus);
  }
  void OnFileComplete() override {}
  void OnDestroy() override { m_bDestroyed.store(true); }
  void OnDataArrived() override {}
  std::atomic<bool> m_bDestroyed{false};
};

// One status line: peers, bytes, generation.
void PrintStatus(const char* role, const std::string& hashText, IFileSessionBase* s) {
  uint64_t have = 0, uploaded = 0;
  uint32_t down = 0, up = 0, pct = 0;
  int tcp = 0, udx = 0, relays = 0, n4 = 0;
  s->GetFlowRpt(have, uploaded, down, up, pct, tcp, udx, relays, n4);
  std::fprintf(
      stderr,
      "live %s %s: peers %d (tcp %d, udx %d, sources %d)  in %u B/s  out %u B/s  sent %llu B  generation %lld\n", role,
      hashText.c_str(), tcp + udx, tcp, udx, relays, down, up, static_cast<unsigned long long>(uploaded),
      static_cast<long long>(s->GetDataID()));
  std::fflush(stderr);
}

// Reads lines from standard input until it ends or the stop pipe is written; each non-empty
// line becomes the channel's new source URL.
class CSourceUrlReader {
 public:
  explicit CSourceUrlReader(IFileSessionBase* s) : m_pSession(s) {
    if (pipe(m_stop) != 0) m_stop[0] = m_stop[1] = -1;
    m_thread = std::thread([this] { Run(); });
  }
  ~CSourceUrlReader() {
    if (m_stop[1] >= 0) (void)!write(m_stop[1], "x", 1);
    m_thread.join();
    for (int fd : m_stop)
      if (fd >= 0) close(fd);
  }

 private:
  void Run() {
    std::string line;
    char buf[512];
    for (;;) {
      pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
      if (poll(p, m_stop[0] >= 0 ? 2 : 1, -1) < 0) return;
      if (p[1].revents) return;
      if (!(p[0].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\n') {
          if (line.size() < 4096) line += buf[i];
          continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) {
          std::fprintf(stderr, VEXO_PEER_NAME ": source changes to %s\n", line.c_str());
          m_pSession->ChangeSourceURL(line.c_str());
        }
        line.clear();
      }
    }
  }
  IFileSessionBase* m_pSession;
  int m_stop[2] = {-1, -1};
  std::thread m_thread;
};

// Prints a status line each second until stopped, the time is up or the channel ends.
int RunChannel(const char* role, const std::string& hashText, IFileSessionBase* s, CLiveChannelSink& sink,
               const LIVE_RUN& run) {
  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  for (;;) {
    PrintStatus(role, hashText, s);
    if (sink.m_bDestroyed.load()) {
      // The channel told its end (no player for too long, outside server mode): it may go.
      s->OnDestroyConfirmed();
      std::fprintf(stderr, VEXO_PEER_NAME ": the channel ended\n");
      return 1;
    }
    next += std::chrono::seconds(1);
    if (run.nSeconds > 0 && next - start > std::chrono::seconds(run.nSeconds)) return 0;
    std::unique_lock<std::mutex> lk(run.pWake->mx);
    if (run.pWake->cv.wait_until(lk, next, [&] { return run.pStop->load(); })) return 0;
  }
}

// A channel announces itself once the engine is online: it starts only then, within the run's
// --seconds when they are fewer. 0 once online; else the command's status: 0 when stopped, 3
// when the time ran out (the server that never answered is named).
int WaitOnline(CPeerApp& app, const LIVE_RUN& run) {
  const int limit = run.nSeconds > 0 && run.nSeconds < kOnlineWaitSeconds ? run.nSeconds : kOnlineWaitSeconds;
  if (app.WaitOnline(limit, run.pStop, run.pWake)) return -1;
  const bool stopped = run.pStop->load();
  if (!stopped) {
    const std::string& query = app.Options().strQuery;
    const std::string why = EngineHasTrackerList()
                                ? "the tracker (found through the query server " + query + ") never answered"
                                : "the query server " + query + " never answered";
    std::fprintf(stderr, VEXO_PEER_NAME ": timed out after %d s: the engine did not come online: %s\n", limit,
                 why.c_str());
  }
  app.Stop();
  return stopped ? 0 : 3;
}

}  // namespace

std::string LiveChannelHashText(const std::string& url) {
  CSHA1Wrapper sha;
  sha.Add(url.data(), url.size());
  sha.Finish();
  SHA1_V h;
  sha.GetHash(h);
  std::memset(h + 16, 0, 4);
  char text[kHashTextBufLen];
  HashToString(h, text);
  return text;
}

int CmdLiveSource(CPeerApp& app, const std::string& url, const LIVE_RUN& run) {
  if (app.Options().strBindIP.empty()) {
    std::fprintf(stderr, VEXO_PEER_NAME ": live-source needs --bind (a source runs in server mode)\n");
    return 2;
  }
  if (url.rfind("rtmp://", 0) != 0) {
    std::fprintf(stderr, VEXO_PEER_NAME ": live-source takes an rtmp:// URL, not %s\n", ArgText(url).c_str());
    return 2;
  }
  if (!app.Start()) return 2;
  if (const int rc = WaitOnline(app, run); rc >= 0) return rc;
  const std::string hashText = LiveChannelHashText(url);
  CLiveChannelSink sink;
  IFileSessionBase* s = app.Engine()->DownloadFile(url.c_str(), hashText.c_str(), 0, &sink, false, true);
  if (!s) {
    std::fprintf(stderr, VEXO_PEER_NAME ": the engine refused the live channel %s\n", hashText.c_str());
    app.Stop();
    return 2;
  }
  std::printf("channel %s\n", hashText.c_str());
  std::fflush(stdout);
  int rc;
  {
    CSourceUrlReader reader(s);
    rc = RunChannel("source", hashText, s, sink, run);
  }
  app.Stop();
  return rc;
}

int CmdLiveJoin(CPeerApp& app, const std::string& hashText, const LIVE_RUN& run) {
  unsigned char raw[20];
  if (hashText.size() != kHashTextLen || !HashFromString(hashText.c_str(), raw)) {
    std::fprintf(stderr, VEXO_PEER_NAME ": live-join takes a channel's 32-character hash text, not %s\n",
                 ArgText(hashText).c_str());
    return 2;
  }
  if (!app.Start()) return 2;
  if (const int rc = WaitOnline(app, run); rc >= 0) return rc;
  CLiveChannelSink sink;
  // No path: the channel has no source of its own and fetches from its peers.
  IFileSessionBase* s = app.Engine()->DownloadFile(nullptr, hashText.c_str(), 0, &sink, false, true);
  const int port = app.Engine()->GetLocalRtmpPort();
  if (!s || port <= 0) {
    std::fprintf(stderr, VEXO_PEER_NAME ": the engine refused the live channel %s\n", hashText.c_str());
    app.Stop();
    return 2;
  }
  std::printf("play rtmp://127.0.0.1:%d/live/%s\n", port, hashText.c_str());
  std::fflush(stdout);
  const int rc = RunChannel("join", hashText, s, sink, run);
  app.Stop();
  return rc;
}
