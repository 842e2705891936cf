#include "PeerApp.h"
#include "port/PortArgText.h"

#include "FilmLink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "engine/EngineAssembly.h"
#include "live/channel/LiveManager.h"
#include "port/PortLog.h"
#include "port/PortUtil.h"

namespace {
// The application version vexo-peer reports.
constexpr const char* kPeerVersionText = "1.0.0.0";

// 0, or the errno of the first folder on the path that could not be made. Each folder it made
// is added to made.
int MakeDirs(const std::string& path, std::vector<std::string>& made) {
  std::string cur;
  for (size_t i = 0; i < path.size(); ++i) {
    cur += path[i];
    if ((path[i] == '/' && i > 0) || i + 1 == path.size()) {
      if (mkdir(cur.c_str(), 0755) == 0) made.push_back(cur);
      else if (errno != EEXIST) return errno;
    }
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}
}  // namespace

void CFilmSink::OnStatusRpt(const char* pStatus) {
  if (!pStatus) return;
  for (const char* failure : {kFilmStatusOpenFailed, kFilmStatusNoSpace, kFilmStatusWriteFailed})
    if (std::strcmp(pStatus, failure) == 0) m_pFailure.store(failure);
  // A failure is said in words by the fetch that ends on it: the status text is a diagnostic.
  if (!m_bQuiet) port::Logf(port::kLogInfo, VEXO_PEER_NAME ": %s\n", pStatus);
  // The engine's pause (a film stopped by a failed write pauses too) ends its fetch.
  if (std::strcmp(pStatus, kFilmStatusPaused) == 0 || std::strcmp(pStatus, kFilmStatusWriteFailed) == 0) {
    m_bPaused.store(true);
    if (m_pDone) m_pDone->Raise();
  }
}

void CPeerApp::GetAppVersion(char* pPlatform, char* pVersion) {
  std::strcpy(pPlatform, "linux");
  std::strcpy(pVersion, kPeerVersionText);
}

void CPeerApp::log_status(const char* pText) {
  if (!m_opt.bQuiet && pText) port::Logf(port::kLogInfo, "engine: %s\n", pText);
}

int CacheWriteError(const std::string& dir) {
  // A probe file made and removed at once: a read-only mount refuses it even to root.
  const std::string probe = dir + "/.vexo-peer-write-probe." + std::to_string(getpid());
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  ::unlink(probe.c_str());
  return 0;
}

CPeerApp::CPeerApp(const PEER_APP_OPTIONS& o)
    : m_opt(o),
      m_pLiveMgr(std::make_unique<CLiveManager>()),
      m_pFolderLock(std::make_unique<CPortFolderLock>(VEXO_PEER_NAME)) {}

CPeerApp::~CPeerApp() { Stop(); }

bool CPeerApp::PrepareDirs() {
  const std::pair<const char*, const std::string*> folders[] = {{"configuration", &m_opt.strConfigDir},
                                                                {"cache", &m_opt.strCacheDir}};
  // One engine at a time in a folder (another vexo-peer, or the vexo client on this home): two
  // would share one identity and write the same films and records under each other. The locks
  // go with the process. Each folder is taken as soon as it is there, so a refusal comes before
  // the next one is made.
  for (const auto& [what, path] : folders) {
    if (const int err = MakeDirs(*path, m_vecMadeDirs)) {
      std::fprintf(stderr, VEXO_PEER_NAME ": cannot create the %s folder %s: %s\n", what, ArgText(*path).c_str(),
                   std::strerror(err));
      RemoveMadeDirs();
      return false;
    }
    const std::string lockFile = *path + "/" + CPortFolderLock::kFileName;
    struct stat st {};
    const bool lockWasThere = lstat(lockFile.c_str(), &st) == 0;
    std::string holder;
    if (!m_pFolderLock->Take(*path, holder)) {
      std::fprintf(
          stderr, VEXO_PEER_NAME ": the %s folder %s is in use by %s; give each program its own --config and --cache\n",
          what, path->c_str(), holder.c_str());
      RemoveMadeDirs();
      return false;
    }
    if (!lockWasThere && lstat(lockFile.c_str(), &st) == 0) m_vecMadeLockFiles.push_back(lockFile);
  }
  return true;
}

void CPeerApp::RemoveMadeDirs() {
  // The lock files go while they are still held, then the locks, then the folders (only empty
  // ones: a folder that something else filled meanwhile stays).
  for (const std::string& f : m_vecMadeLockFiles) unlink(f.c_str());
  m_pFolderLock = std::make_unique<CPortFolderLock>(VEXO_PEER_NAME);
  for (auto it = m_vecMadeDirs.rbegin(); it != m_vecMadeDirs.rend(); ++it) rmdir(it->c_str());
  m_vecMadeLockFiles.clear();
  m_vecMadeDirs.clear();
}

bool CPeerApp::Start() {
  if (!PrepareDirs()) return false;
  ENGINE_START_OPTIONS o;
  o.strConfigDir = m_opt.strConfigDir;
  o.strQuery = m_opt.strQuery;
  o.strReg = m_opt.strReg.empty() ? m_opt.strQuery : m_opt.strReg;
  o.strStun = m_opt.strStun;
  o.strStat = m_opt.strStat;
  o.dwPresetUID = m_opt.dwUID;
  o.wBindPort = static_cast<uint16_t>(m_opt.nPort);
  o.strBindIP = m_opt.strBindIP;
  o.nTrackerFallbackPort = m_opt.nTrackerFallbackPort;
  o.nQueryFallbackPort = m_opt.nQueryFallbackPort;
  o.bStreamEncryption = m_opt.bStreamEncryption;
  o.nUdxLinks = m_opt.bUdxLinks ? 1 : 0;
  o.pLiveManager = m_pLiveMgr.get();
  m_pEngine = EngineStart(this, o);
  if (!EngineIsRunning()) {
    std::fprintf(stderr, VEXO_PEER_NAME ": the engine did not start\n");
    return false;
  }
  return true;
}

void CPeerApp::OnP2PSysReady(int) {
  m_bOnline.store(true);
  if (FILM_DONE_SIGNAL* w = m_pOnlineWake.load()) w->Raise();
}

bool CPeerApp::WaitOnline(int nSeconds, const std::atomic<bool>* pStop, FILM_DONE_SIGNAL* pWake) {
  m_pOnlineWake.store(pWake);
  std::unique_lock<std::mutex> lk(pWake->mx);
  pWake->cv.wait_for(lk, std::chrono::seconds(nSeconds), [&] { return m_bOnline.load() || pStop->load(); });
  return m_bOnline.load() && !pStop->load();
}

void CPeerApp::Stop() {
  if (m_pEngine) EngineStop();
  m_pEngine = nullptr;
}

std::string PeerIdHexForUid(uint32_t uid, bool bUdx, bool bServerMode) {
  // The version field as the engine packs it from the version text (its number without the
  // first part and the last byte): the id printed is the one the engine announces.
  return EnginePeerIdHex(uid, MakeVersionNum(kPeerVersionText) & ~0xFFu, bUdx, bServerMode);
}
