#include "MediaTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "media/MediaNotifications.h"
#include "port/PortTick.h"
#include "ui/DispatchQueue.h"
#include "ui/Paths.h"
#include "ui/RunLoop.h"

namespace mediatest {

Bytes RandomBytes(size_t n, uint32_t seed) {
  Bytes b(n);
  std::mt19937 rng(seed);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

int RunProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& outPath,
                         const std::string& errPath) {
  if (argv.empty() || m_pid > 0) return false;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0) _exit(126);
    dup2(out, 1);
    dup2(err, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  m_pid = pid;
  return true;
}

bool ChildProcess::Running() {
  if (m_pid <= 0) return false;
  int status = 0;
  const pid_t r = waitpid(m_pid, &status, WNOHANG);
  if (r == m_pid) {
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m_pid = -1;
    return false;
  }
  return true;
}

void ChildProcess::Signal(int sig) {
  if (m_pid > 0) kill(m_pid, sig);
}

int ChildProcess::Stop() {
  if (m_pid <= 0) return m_status;
  kill(m_pid, SIGCONT);
  kill(m_pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 200; ++i) {
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      m_pid = -1;
      return m_status;
    }
    usleep(50000);
  }
  kill(m_pid, SIGKILL);
  waitpid(m_pid, &status, 0);
  m_pid = -1;
  m_status = -1;
  return m_status;
}

std::string ProgramOutput(const std::vector<std::string>& argv) {
  int fds[2];
  if (argv.empty() || pipe(fds) != 0) return std::string();
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return std::string();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

bool HaveProgram(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string dirs = path;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string MakeFilm(const std::string& folder, const std::string& name, int seconds, const char* quality) {
  if (!HaveProgram("ffmpeg")) return std::string();
  const std::string out = folder + "/" + name;
  const std::string dur = std::to_string(seconds);
  // FLV carries neither MPEG-4 part 2 nor MP2: it gets its own built-in codecs.
  const bool flv = name.size() > 4 && name.compare(name.size() - 4, 4, ".flv") == 0;
  const int rc = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc=duration=" + dur + ":size=320x240:rate=25", "-f", "lavfi", "-i",
                             "sine=frequency=440:duration=" + dur, "-vf", "noise=alls=9:allf=t", "-c:v",
                             flv ? "flv1" : "mpeg4", "-q:v", quality, "-c:a", flv ? "adpcm_swf" : "mp2", "-ar", "44100",
                             "-shortest", out});
  return rc == 0 ? out : std::string();
}

// ---- notifications ---------------------------------------------------------------------------

NotificationLog::NotificationLog() {
  for (const char* name : {media::kP2PVideoInfoNotify, media::kBeforeNextNotify, media::kOnFileDestroy,
                           media::kBufferingNotify}) {
    ui::NotificationCenter::defaultCenter().addObserver(this, name, [this](const ui::Notification& n) {
      std::lock_guard<std::mutex> g(m_mutex);
      m_entries.push_back({n.name, n.userInfo, ui::RunLoop::isMainThread()});
    });
  }
}

NotificationLog::~NotificationLog() { ui::NotificationCenter::defaultCenter().removeObserver(this); }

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
  char tmpl[] = "/tmp/vexo-media-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  m_home = tmpl;
  ui::Paths::setHomeForTest(m_home);
  ASSERT_TRUE(ui::Paths::ensureFolders());
  ui::RunLoop::initMainThread();
}

void MediaTest::TearDown() {
  Pump(0.05);
  ui::RunLoop::resetForTest();
  ui::DispatchQueue::waitForIdle(30);
  PortTickSetSourceForTest(nullptr);
  PortTickResetOffsetForTest();
  ui::Paths::setHomeForTest("");
  std::error_code ec;
  std::filesystem::remove_all(m_home, ec);
}

bool MediaTest::PumpUntil(const std::function<bool()>& done, double seconds) {
  return ui::RunLoop::runUntil(done, seconds);
}

void MediaTest::Pump(double seconds) {
  ui::RunLoop::runUntil([] { return false; }, seconds);
}

// ---- fake film session -----------------------------------------------------------------------

FakeFileSession::FakeFileSession(Bytes data, IFileSessionSink* sink)
    : m_data(std::move(data)), m_pSink(sink), m_available(m_data.size()) {}

FakeFileSession::~FakeFileSession() { JoinDestroyThread(); }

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
  m_seeks.push_back(u64Position);
  if (u64Position >= m_data.size()) return 0;
  m_u64Pos = u64Position;
  return 1;
}

int FakeFileSession::ReadFile(unsigned char* pBuffer, int nLength) {
  ++m_nReadsInFlight;
  if (m_nDestroyConfirmed) m_bUsedAfterConfirm = true;
  ++m_nReads;
  if (const int ms = m_nReadDelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  int cap = m_nReadCap.load();
  {
    std::lock_guard<std::mutex> g(m_mxScript);
    if (!m_readScript.empty()) {
      cap = m_readScript.front();
      m_readScript.erase(m_readScript.begin());
    }
  }
  const uint64_t pos = m_u64Pos.load();
  const uint64_t avail = std::min<uint64_t>(m_available.load(), m_data.size());
  int n = 0;
  if (pos < avail && nLength > 0) {
    n = static_cast<int>(std::min<uint64_t>({static_cast<uint64_t>(nLength), avail - pos,
                                             static_cast<uint64_t>(std::max(cap, 0))}));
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
  JoinDestroyThread();
  IFileSessionSink* sink = m_pSink;
  m_destroyThread = std::thread([sink] {
    if (sink) sink->OnDestroy();
  });
  return 1;
}

void FakeFileSession::OnDestroyConfirmed() {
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
  for (auto& [hash, s] : m_sessions) s->JoinDestroyThread();
}

IFileSessionBase* FakeEngine::DownloadFile(const char* pSavePath, const char* pHash, uint64_t u64Size,
                                           IFileSessionSink* pSink, bool, bool) {
  m_downloads.push_back(std::string(pSavePath) + "|" + pHash + "|" + std::to_string(u64Size));
  if (m_bRefuse) return nullptr;
  Bytes data = m_nextFilmData.empty() ? RandomBytes(static_cast<size_t>(std::min<uint64_t>(u64Size, 1 << 20)), 5)
                                      : m_nextFilmData;
  auto s = std::make_unique<FakeFileSession>(std::move(data), pSink);
  FakeFileSession* raw = s.get();
  auto old = m_sessions.find(pHash);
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

}  // namespace mediatest
