#include "MediaTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "media/MediaNotifications.h"
#include "port/PortTick.h"
#include "ui/DispatchQueue.h"
#include "ui/Paths.h"
#include "ui/RunLoop.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/crc.h>
}

namespace mediatest {

// ---- demuxed packets -------------------------------------------------------------------------

std::vector<PacketInfo> DemuxAll(AVFormatContext* ic) {
  std::vector<PacketInfo> out;
  // Packets read during the probe are buffered by libavformat, so the loop below still gets them.
  // A failed probe gives the same empty list as an input without packets.
  if (avformat_find_stream_info(ic, nullptr) < 0) return out;
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(ic, pkt) >= 0) {
    // The checksum must be taken before av_packet_unref, which drops the packet's bytes; the
    // record keeps only plain values.
    const uint32_t crc = av_crc(av_crc_get_table(AV_CRC_32_IEEE), 0, pkt->data, static_cast<size_t>(pkt->size));
    out.push_back({pkt->stream_index, pkt->size, pkt->pts, pkt->dts, pkt->flags, crc});
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  return out;
}

// ---- notifications ---------------------------------------------------------------------------

NotificationLog::NotificationLog() {
  for (const char* name :
       {media::kP2PVideoInfoNotify, media::kBeforeNextNotify, media::kOnFileDestroy, media::kBufferingNotify}) {
    // All four registrations use this as the observer, so the destructor can withdraw them with
    // one call. The thread check runs inside the handler and so describes the delivery, not the
    // later reading of the log.
    ui::NotificationCenter::defaultCenter().addObserver(this, name, [this](const ui::Notification& n) {
      std::lock_guard<std::mutex> g(m_mutex);
      m_entries.push_back({n.name, n.userInfo, ui::RunLoop::isMainThread()});
    });
  }
}

// The handlers capture this, so they are withdrawn before the mutex and entries are destroyed.
NotificationLog::~NotificationLog() { ui::NotificationCenter::defaultCenter().removeObserver(this); }

// Returns a copy made under the lock, so a test can walk it while new entries arrive.
std::vector<NotificationLog::Entry> NotificationLog::Entries() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_entries;
}

std::vector<int> NotificationLog::BufferingPercents() {
  std::lock_guard<std::mutex> g(m_mutex);
  std::vector<int> out;
  for (const auto& e : m_entries)
    if (e.name == media::kBufferingNotify) out.push_back(e.userInfo[media::kBufferingKey].intValue());
  return out;
}

size_t NotificationLog::Count(const std::string& name) {
  std::lock_guard<std::mutex> g(m_mutex);
  size_t n = 0;
  for (const auto& e : m_entries) n += e.name == name;
  return n;
}

void NotificationLog::Clear() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_entries.clear();
}

// ---- fixture ---------------------------------------------------------------------------------

void MediaTest::SetUp() {
  m_homeDir = std::make_unique<testsupport::TempDir>("vexo-media-test");
  ASSERT_TRUE(m_homeDir->Ok());
  m_home = m_homeDir->Path();
  ui::Paths::setHomeForTest(m_home);
  ASSERT_TRUE(ui::Paths::ensureFolders());
  ui::RunLoop::initMainThread();
}

void MediaTest::TearDown() {
  // Lets the loop run briefly so that work already queued on it can still use the home folder,
  // which is removed last.
  Pump(0.05);
  ui::RunLoop::resetForTest();
  ui::DispatchQueue::waitForIdle(30);
  PortTickSetSourceForTest(nullptr);
  PortTickResetOffsetForTest();
  ui::Paths::setHomeForTest("");
  m_homeDir.reset();
}

bool MediaTest::PumpUntil(const std::function<bool()>& done, double seconds) {
  return ui::RunLoop::runUntil(done, seconds);
}

void MediaTest::Pump(double seconds) {
  // The condition is never true, so the loop runs for the whole time given.
  ui::RunLoop::runUntil([] { return false; }, seconds);
}

// ---- fake film session -----------------------------------------------------------------------

FakeFileSession::FakeFileSession(Bytes data, IFileSessionSink* sink)
    : m_data(std::move(data)), m_pSink(sink), m_available(m_data.size()) {}

FakeFileSession::~FakeFileSession() {
  // Opens the gate first so a blocked reader can wake, then joins, because destroying a joinable
  // std::thread ends the process.
  ReleaseReads();
  JoinDestroyThread();
}

void FakeFileSession::HoldReads() {
  std::lock_guard<std::mutex> g(m_mxGate);
  m_bHoldReads = true;
}

void FakeFileSession::ReleaseReads() {
  {
    // Changing the flag under the mutex keeps a reader from missing the wake-up between its check
    // and its wait.
    std::lock_guard<std::mutex> g(m_mxGate);
    m_bHoldReads = false;
  }
  m_cvGate.notify_all();
}

void FakeFileSession::JoinDestroyThread() {
  if (m_destroyThread.joinable()) m_destroyThread.join();
}

int FakeFileSession::Pause() {
  ++m_nPause;
  return m_nPauseResult.load();
}

int FakeFileSession::Resume() {
  ++m_nResume;
  return 0;
}

int FakeFileSession::SetFilePointer(uint64_t u64Position) {
  if (m_nDestroyConfirmed) m_bUsedAfterConfirm = true;
  std::lock_guard<std::mutex> g(m_mxScript);
  // Refused seeks are recorded too. With 1000 bytes, a seek to 999 returns 1, while 1000 returns 0
  // and leaves the position as it was.
  m_seeks.push_back(u64Position);
  if (u64Position >= m_data.size()) return 0;
  m_u64Pos = u64Position;
  return 1;
}

int FakeFileSession::ReadFile(unsigned char* pBuffer, int nLength) {
  {
    // A held read is counted in m_nHeldReads but not yet in m_nReadsInFlight, so a test can wait
    // for a reader to arrive here before it acts.
    std::unique_lock<std::mutex> g(m_mxGate);
    if (m_bHoldReads) {
      ++m_nHeldReads;
      m_cvGate.wait(g, [this] { return !m_bHoldReads; });
      --m_nHeldReads;
    }
  }
  ++m_nReadsInFlight;
  // Checked here and again before returning, so a confirmation that comes during the delay or the
  // copy is also caught.
  if (m_nDestroyConfirmed) m_bUsedAfterConfirm = true;
  ++m_nReads;
  if (const int ms = m_nReadDelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  int cap = m_nReadCap.load();
  {
    std::lock_guard<std::mutex> g(m_mxScript);
    // Each call uses up one scripted cap, even when no bytes are available; once the script is
    // empty, m_nReadCap applies again.
    if (!m_readScript.empty()) {
      cap = m_readScript.front();
      m_readScript.erase(m_readScript.begin());
    }
  }
  const uint64_t pos = m_u64Pos.load();
  // With 1000 bytes, 300 available and the tail at 900, a read at 250 can get 50 bytes, one at 300
  // gets none and one at 900 can get 100.
  const uint64_t avail =
      pos >= m_tailStart.load() ? m_data.size() : std::min<uint64_t>(m_available.load(), m_data.size());
  int n = 0;
  if (pos < avail && nLength > 0) {
    // The smallest limit wins: asking for 4096 with 50 bytes left and a cap of 20 gives 20. A
    // negative cap counts as 0.
    n = static_cast<int>(
        std::min<uint64_t>({static_cast<uint64_t>(nLength), avail - pos, static_cast<uint64_t>(std::max(cap, 0))}));
    std::memcpy(pBuffer, m_data.data() + pos, static_cast<size_t>(n));
    m_u64Pos = pos + static_cast<uint64_t>(n);
  }
  if (m_nDestroyConfirmed) m_bUsedAfterConfirm = true;
  --m_nReadsInFlight;
  return n;
}

int FakeFileSession::DestroyRequest(bool bDeleteFiles) {
  ++m_nDestroyRequest;
  m_bLastDeleteFiles = bDeleteFiles;
  // A repeated request must join the earlier thread first, since assigning over a joinable
  // std::thread terminates the process.
  JoinDestroyThread();
  IFileSessionSink* sink = m_pSink;
  m_destroyThread = std::thread([sink] {
    if (sink) sink->OnDestroy();
  });
  return 1;
}

void FakeFileSession::OnDestroyConfirmed() {
  // A read still running at confirmation counts as misuse, even if it began before.
  if (m_nReadsInFlight.load() > 0) m_bUsedAfterConfirm = true;
  ++m_nDestroyConfirmed;
}

bool FakeFileSession::IsFileHeaderComplete(int& nPercent) {
  nPercent = m_nHeaderPercent.load();
  return m_bHeaderComplete.load();
}

void FakeFileSession::GetFlowRpt(uint64_t& u64Have, uint64_t& u64Uploaded, uint32_t& dwDownRate, uint32_t& dwUpRate,
                                 uint32_t& dwPercent, int&, int&, int&, int&) {
  u64Have = m_u64Have.load();
  u64Uploaded = 7;
  dwDownRate = 1234;
  dwUpRate = 56;
  dwPercent = static_cast<uint32_t>(m_nFlowPercent.load());
}

// ---- engine double ---------------------------------------------------------------------------

FakeEngine::~FakeEngine() {
  // Lets every pending OnDestroy return before any session in the map is destroyed.
  for (auto& [hash, s] : m_sessions) s->JoinDestroyThread();
}

IFileSessionBase* FakeEngine::DownloadFile(const char* pSavePath, const char* pHash, uint64_t u64Size,
                                           IFileSessionSink* pSink, bool, bool) {
  // Recorded before the refusal check, so tests see refused downloads as well.
  m_downloads.push_back(std::string(pSavePath) + "|" + pHash + "|" + std::to_string(u64Size));
  if (m_bRefuse) return nullptr;
  // Random data is capped at 1 MiB (1048576 bytes) however large the requested size. Given film
  // data is copied and stays set for later downloads.
  Bytes data = m_nextFilmData.empty()
                   ? testsupport::RandomBytes(static_cast<size_t>(std::min<uint64_t>(u64Size, 1 << 20)), 5)
                   : m_nextFilmData;
  auto s = std::make_unique<FakeFileSession>(std::move(data), pSink);
  FakeFileSession* raw = s.get();
  auto old = m_sessions.find(pHash);
  // Downloading the same hash again destroys the earlier session, so pointers to it end here; the
  // map owns what is returned.
  if (old != m_sessions.end()) old->second->JoinDestroyThread();
  m_sessions[pHash] = std::move(s);
  return raw;
}

int FakeEngine::DeleteFile(const char* pPath) {
  m_deleted.push_back(pPath ? pPath : "");
  return 1;
}

int FakeEngine::AsyncTranslateFileName(uint64_t u64Size, const char* pHash) {
  m_queries.push_back("name|" + std::to_string(u64Size) + "|" + (pHash ? pHash : ""));
  return 0;
}

int FakeEngine::AsyncTranslateNextFileUrl(uint64_t u64Size, const char* pHash, const char* pName) {
  m_queries.push_back("next|" + std::to_string(u64Size) + "|" + (pHash ? pHash : "") + "|" + (pName ? pName : ""));
  return 0;
}

int FakeEngine::AsyncTranslateBackFileUrl(uint64_t u64Size, const char* pHash, const char* pName) {
  m_queries.push_back("back|" + std::to_string(u64Size) + "|" + (pHash ? pHash : "") + "|" + (pName ? pName : ""));
  return 0;
}

HttpReply AskHttp(const std::string& host, int port, const std::string& request) {
  HttpReply r;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return r;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &sin.sin_addr);
  // A refused connection leaves status 0 without failing the test.
  if (connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0) {
    close(fd);
    return r;
  }
  // A server that never ends its answer fails the test here instead of holding it until the
  // test runner's time-out (a test's own thread may be what the answer waits for).
  const timeval bound{kAskHttpBoundSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
  const std::string out = request + "\r\n\r\n";
  // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that would
  // kill the test program.
  if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) ADD_FAILURE();
  std::string all;
  char buf[65536];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof(buf), 0)) > 0) all.append(buf, static_cast<size_t>(n));
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    ADD_FAILURE() << "no end of the answer to \"" << request.substr(0, request.find('\r')) << "\" within "
                  << kAskHttpBoundSeconds << " s (" << all.size() << " bytes came)";
  close(fd);
  // Without a blank line, end is npos: everything received becomes the head and the body stays
  // empty.
  const size_t end = all.find("\r\n\r\n");
  r.head = all.substr(0, end);
  if (end != std::string::npos) r.body = all.substr(end + 4);
  // The status starts after the nine characters of "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" gives
  // 404.
  if (all.size() > 12) r.status = std::atoi(all.c_str() + 9);
  return r;
}

}  // namespace mediatest
