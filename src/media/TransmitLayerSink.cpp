// The engine bridge.
#include "media/TransmitLayerSink.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/EngineAssembly.h"
#include "engine/IFileSessionBase.h"
#include "live/channel/LiveManager.h"
#include "media/ChineseText.h"
#include "media/FileSessionSink.h"
#include "media/FileSessionSinkRegistry.h"
#include "media/HashNameDecoder.h"
#include "media/MediaNotifications.h"
#include "port/PortLog.h"
#include "port/UtfConverter.h"
#include "ui/Bundle.h"

// Connects film tasks, looked up by hash, with the peer-to-peer engine. InitInstance starts the
// engine with this object as its callback target. SetDownloadFileInfo then pairs an engine session
// with a sink and keeps the sink in m_mapFileSessionSink, where pause, resume, delete and progress
// calls find it. Translation callbacks go the other way and become notifications. Deletion takes
// two steps: DeleteTask asks the session, and OnFileDestroy drops the film once its sink has seen
// the destruction reported. The map holds one reference per sink and is used under m_csSinkMap.
ITransmitLayerBase* gpTransmitLayerBase = nullptr;
CTransmitLayerSink gTransmitLayerSinker;

namespace {

// The engine hands GetAppVersion two buffers of at least 56 bytes each.
constexpr size_t kAppTextBuffer = 56;
constexpr const char* kPlatformText = "IOS.iphone";

// The value goes through int, so 4294967295 prints as "-1". The longest text, "-2147483648", takes
// 12 bytes with its terminator and fits the buffer.
std::string Number(unsigned n) {
  char text[16];
  std::snprintf(text, sizeof(text), "%d", static_cast<int>(n));
  return text;
}

// The text when it is well-formed UTF-8, else empty (a peer's bytes never become a bad string).
std::string Utf8OrEmpty(const char* text) {
  // Null gives an empty string. Other text is decoded and encoded again; if the result differs
  // from the input in any byte, the whole text is dropped, not repaired.
  if (!text) return std::string();
  const std::string in(text);
  return UtfConverter::ToUtf8(UtfConverter::FromUtf8(in)) == in ? in : std::string();
}

// Copies at most 55 bytes and always terminates: a 60-byte text loses its last 5. A null buffer is
// skipped.
void CopyCut(char* out, const std::string& text) {
  if (!out) return;
  const size_t n = std::min(text.size(), kAppTextBuffer - 1);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

}  // namespace

// The order query, reg, stun, stat is fixed by index; SetServerAddrs and InitInstance rely on the
// same positions 0 to 3.
CTransmitLayerSink::CTransmitLayerSink()
    : m_strServers{kDefaultQueryServer, kDefaultRegServer, kDefaultStunServer, kDefaultStatServer},
      m_pLiveMgr(std::make_unique<CLiveManager>()) {}

// Destroyed at process exit: the map only; the sinks went at ExitInstance.
CTransmitLayerSink::~CTransmitLayerSink() = default;

// m_bEngineStarted is not set here, so with a double in place and no InitInstance, ExitInstance
// calls the double's own ExitInstance instead of EngineStop.
void CTransmitLayerSink::SetEngineForTest(ITransmitLayerBase* pEngine) { gpTransmitLayerBase = pEngine; }

// ---- ITransmitLayerSink -------------------------------------------------------------------

void CTransmitLayerSink::GetAppVersion(char* pPlatform, char* pVersion) {
  port::Logf(port::kLogInfo, "CTransmitLayerSink::GetAppVersion\n");
  CopyCut(pPlatform, kPlatformText);
  CopyCut(pVersion, ui::Bundle::main().shortVersion());
}

void CTransmitLayerSink::OnP2PSysReady(int) {
  port::Logf(port::kLogInfo, "OnP2PSysReady\n");
  m_bP2PSysReady.store(1);
}

// False comes back with no output written, so the port and the text buffers keep whatever the
// caller had in them.
bool CTransmitLayerSink::GetProxyInfo(char*, char*, unsigned short&, char*, char*) { return false; }

void CTransmitLayerSink::log_status(const char*) {}

void CTransmitLayerSink::OnTranslateFileName(const char*, const char*, unsigned nId, unsigned nSections,
                                             unsigned nSequence, const char* pName) {
  port::Logf(port::kLogInfo, "CTransmitLayerSink::OnTranslateFileName\n");
  // The kP2PVideoKey entry tells observers which set of keys the dictionary carries: "nowKey"
  // here, "nextKey" and "beforeKey" in the two methods below. The numbers travel as decimal text.
  media::PostMediaNotification(media::kP2PVideoInfoNotify, ui::Dictionary{{"nowVideoIDKey", Number(nId)},
                                                                          {"nowVideoSectionKey", Number(nSections)},
                                                                          {"nowVideoSeqSectionKey", Number(nSequence)},
                                                                          {"now", DecodeGB18030Text(pName)},
                                                                          {media::kP2PVideoKey, "nowKey"}});
}

void CTransmitLayerSink::OnTranslateNextFileUrl(const char*, const char* pUrl, unsigned nId, unsigned nSections,
                                                unsigned nSequence, const char* pName) {
  port::Logf(port::kLogInfo, "CTransmitLayerSink::OnTranslateNextFileUrl\n");
  // Posted ahead of the details, with 1 for the next film and 0 for the previous one. Deliveries
  // queue in FIFO order, so observers learn the direction first.
  media::PostMediaNotification(media::kBeforeNextNotify, ui::Dictionary{{media::kBeforeNextKey, 1}});
  // A malformed URL leaves its key present with an empty string, so observers must check the text
  // and not just the key.
  media::PostMediaNotification(media::kP2PVideoInfoNotify,
                               ui::Dictionary{{"nextVideoURLKey", Utf8OrEmpty(pUrl)},
                                              {"nextVideoIDKey", Number(nId)},
                                              {"nextVideoTotalSectionKey", Number(nSections)},
                                              {"nextVideoSeqSectionKey", Number(nSequence)},
                                              {"nextVideoNameKey", DecodeCP936Text(pName)},
                                              {media::kP2PVideoKey, "nextKey"}});
}

void CTransmitLayerSink::OnTranslateBackFileUrl(const char*, const char* pUrl, unsigned nId, unsigned nSections,
                                                unsigned nSequence, const char* pName) {
  port::Logf(port::kLogInfo, "CTransmitLayerSink::OnTranslateBackFileUrl\n");
  media::PostMediaNotification(media::kBeforeNextNotify, ui::Dictionary{{media::kBeforeNextKey, 0}});
  media::PostMediaNotification(media::kP2PVideoInfoNotify,
                               ui::Dictionary{{"beforeVideoURLKey", Utf8OrEmpty(pUrl)},
                                              {"beforeVideoIDKey", Number(nId)},
                                              {"beforeVideoTotalSectionKey", Number(nSections)},
                                              {"beforeVideoSeqSectionKey", Number(nSequence)},
                                              {"beforeVideoNameKey", DecodeCP936Text(pName)},
                                              {media::kP2PVideoKey, "beforeKey"}});
}

void* CTransmitLayerSink::OnCreateLiveSession(const char*, IFileSessionBase*) { return nullptr; }

// None of the reference parameters is written; the false result is the whole answer.
bool CTransmitLayerSink::GetKeepAliveInfo(bool&, bool&, bool&, bool&, bool&, int&, int&, int&, int&, int&, int&, int&,
                                          int&) {
  return false;
}

bool CTransmitLayerSink::OnPopSysMsg(const char*, const char*, const char*, unsigned, unsigned, unsigned,
                                     unsigned short, unsigned short, bool bShow) {
  // The caller's own wish to show the message is handed back unchanged.
  return bShow;
}

void CTransmitLayerSink::OnAllInOnePopUrl(const char*, int, int, int) {}

int CTransmitLayerSink::GetLocalMacAddr(char*, char*) { return 0; }
int CTransmitLayerSink::GetLocalIPAddr() { return 0; }

// ---- start-up and exit --------------------------------------------------------------------

void CTransmitLayerSink::SetServerAddrs(const std::string& query, const std::string& reg, const std::string& stun,
                                        const std::string& stat) {
  // These are only stored. InitInstance copies them into the start options, so they must be set
  // before it runs; a later change does not reach an engine already started.
  m_strServers[0] = query;
  m_strServers[1] = reg;
  m_strServers[2] = stun;
  m_strServers[3] = stat;
}

// Null directories become empty strings. The document directory is only kept in m_pszDocDir, while
// the configuration directory goes to the engine.
void CTransmitLayerSink::InitInstance(const char* pDocDir, const char* pConfDir) {
  port::Logf(port::kLogInfo, "RDocDir: %s\n", pDocDir ? pDocDir : "");
  port::Logf(port::kLogInfo, "ConfDir: %s\n", pConfDir ? pConfDir : "");
  m_pszDocDir = pDocDir ? pDocDir : "";
  ENGINE_START_OPTIONS options;
  options.strConfigDir = pConfDir ? pConfDir : "";
  options.strQuery = m_strServers[0];
  options.strReg = m_strServers[1];
  options.strStun = m_strServers[2];
  options.strStat = m_strServers[3];
  // The engine gets a plain pointer; m_pLiveMgr keeps ownership, so the manager must outlive the
  // engine's run.
  options.bStreamEncryption = m_bStreamEncryption;
  // The engine starts the live layer's RTMP listener and runs its channels.
  options.pLiveManager = m_pLiveMgr.get();
  gpTransmitLayerBase = EngineStart(this, options);
  // Started or refused, the engine has recorded this bridge: ExitInstance stops it either way.
  m_bEngineStarted = true;
  // A failed start is only printed. The method returns nothing, so a caller that needs the outcome
  // has to ask EngineIsRunning.
  if (!EngineIsRunning()) std::fprintf(stderr, "CTransmitLayerSink::InitInstance: the engine did not start\n");
}

void CTransmitLayerSink::ExitInstance() {
  // Held for the whole stop: a task call from another thread waits here and then finds an empty
  // map.
  CAutoPortLock_PTR g(&m_csSinkMap);
  // No session call of a reader may be in flight once the engine ends its films: stop the
  // readers and detach every session first.
  for (auto& [hash, sink] : m_mapFileSessionSink) {
    // The stop flag comes before the detach because DetachSession waits for a reader's session
    // call in flight, and the flag makes readers give up their waits.
    sink->SetStopCurReadTask(1);
    sink->DetachSession();
    // Lookups by number fail from here on, so the HTTP server treats the film as gone at its next
    // request.
    CFileSessionSinkRegistry::Unregister(sink->GetSinkId());
  }
  if (m_bEngineStarted) {
    // The whole stop: the engine's threads end, the live services are withdrawn and the
    // engine forgets this bridge.
    EngineStop();
    // Cleared so that a second ExitInstance does not stop the engine again.
    m_bEngineStarted = false;
    gpTransmitLayerBase = nullptr;
  } else if (gpTransmitLayerBase) {
    gpTransmitLayerBase->ExitInstance();  // an engine double of the tests
  }
  // The map's reference goes; an input still open keeps its sink (without a session) until
  // it closes.
  for (auto& [hash, sink] : m_mapFileSessionSink) sink->Release();
  // The entries are plain pointers whose references were just given up, so none may stay behind
  // for a later lookup.
  m_mapFileSessionSink.clear();
}

// ---- tasks ----------------------------------------------------------------------------------

CFileSessionSink* CTransmitLayerSink::SetDownloadFileInfo(const std::string&, const std::string& hash,
                                                          const std::string& path, unsigned long long size, int) {
  // Opens a new film, or resumes one already in the map, in which case path and size are ignored.
  // Null means refused. The returned sink is borrowed: the map owns the reference and the caller
  // gets none.
  if (!IsFilmHashText(hash)) {
    std::fprintf(stderr, "SetDownloadFileInfo: refused hash text\n");
    return nullptr;
  }
  CAutoPortLock_PTR g(&m_csSinkMap);
  auto it = m_mapFileSessionSink.find(hash);
  if (it == m_mapFileSessionSink.end()) {
    port::Logf(port::kLogInfo, "SetDownloadFileInfo not find\n");
    if (!gpTransmitLayerBase) {
      std::fprintf(stderr, "error in SetDownloadFileInfo: the engine is not started\n");
      return nullptr;
    }
    // The reference from this creation passes to the map on success and is released below when the
    // engine refuses the film.
    auto* sink = new CFileSessionSink();
    // Sizes beyond the signed range cannot be films; the engine refuses far smaller ones.
    const unsigned long long kMax = 9223372036854775807ull;
    // Without the cap, a size of 9223372036854775808 would turn negative in the cast. DownloadFile
    // still receives the size as given, so the engine judges the real number.
    sink->SetCurFileSize(static_cast<long long>(size > kMax ? kMax : size));
    sink->SetLocalFileName(path);
    sink->SetHashName(hash);
    // The engine receives the sink in this call, so its size, path and hash are filled in
    // beforehand.
    IFileSessionBase* session = gpTransmitLayerBase->DownloadFile(path.c_str(), hash.c_str(), size, sink, false, false);
    if (!session) {
      // Nothing is kept for a refused film, so a later call may try again.
      std::fprintf(stderr, "error in SetDownloadFileInfo: the engine refused %s\n", hash.c_str());
      sink->Release();
      return nullptr;
    }
    sink->AttachSession(session);
    sink->SetTaskStatus(CFileSessionSink::kTaskRunning);
    m_mapFileSessionSink[hash] = sink;
    return sink;
  }
  CFileSessionSink* sink = it->second;
  IFileSessionBase* session = sink->m_pFileSession.load();
  // A film whose deletion was asked for cannot be revived: the call returns null until
  // OnFileDestroy removes the entry, after which the same hash opens a fresh session.
  if (session && sink->GetTaskStatus() != CFileSessionSink::kTaskDestroyAsked && !sink->GetCurTaskHaveDelete()) {
    session->Resume();
    sink->SetTaskStatus(CFileSessionSink::kTaskRunning);
    return sink;
  }
  std::fprintf(stderr, "error in SetDownloadFileInfo\n");
  return nullptr;
}

// Returns 0 for an unknown film, one being destroyed or one without a session; otherwise the
// result is whatever the session's Pause returns.
int CTransmitLayerSink::PauseTask(const std::string& hash) {
  CAutoPortLock_PTR g(&m_csSinkMap);
  auto it = m_mapFileSessionSink.find(hash);
  if (it == m_mapFileSessionSink.end()) return 0;
  CFileSessionSink* sink = it->second;
  // Overwriting the destroy mark with a paused or running one would let SetDownloadFileInfo resume
  // a session that is on its way out.
  if (sink->GetTaskStatus() == CFileSessionSink::kTaskDestroyAsked) return 0;
  sink->SetTaskStatus(CFileSessionSink::kTaskPaused);
  IFileSessionBase* session = sink->m_pFileSession.load();
  return session ? session->Pause() : 0;
}

int CTransmitLayerSink::ResumeTask(const std::string& hash) {
  CAutoPortLock_PTR g(&m_csSinkMap);
  auto it = m_mapFileSessionSink.find(hash);
  if (it == m_mapFileSessionSink.end()) return 0;
  CFileSessionSink* sink = it->second;
  if (sink->GetTaskStatus() == CFileSessionSink::kTaskDestroyAsked) return 0;
  sink->SetTaskStatus(CFileSessionSink::kTaskRunning);
  IFileSessionBase* session = sink->m_pFileSession.load();
  // The running status is already recorded by now, even though 0 is returned.
  if (!session) return 0;
  session->Resume();
  return 1;
}

int CTransmitLayerSink::DeleteTask(const std::string& hash, bool bDeleteFiles) {
  if (!IsFilmHashText(hash)) return -1;
  CAutoPortLock_PTR g(&m_csSinkMap);
  auto it = m_mapFileSessionSink.find(hash);
  if (it == m_mapFileSessionSink.end()) {
    // A film without a sink here is passed to the engine by hash alone; bDeleteFiles has no effect
    // on this path, and the result is 1 even with no engine.
    if (gpTransmitLayerBase) gpTransmitLayerBase->DeleteFile(hash.c_str());
    return 1;
  }
  CFileSessionSink* sink = it->second;
  IFileSessionBase* session = sink->m_pFileSession.load();
  if (!session) return -1;
  // The entry stays in the map with this mark, which makes PauseTask and ResumeTask return 0. The
  // session and sink are let go later, in OnFileDestroy.
  sink->SetTaskStatus(CFileSessionSink::kTaskDestroyAsked);
  session->DestroyRequest(bDeleteFiles);
  return 1;
}

CFileSessionSink* CTransmitLayerSink::GetCurFileSessionSink(const std::string& hash) {
  CAutoPortLock_PTR g(&m_csSinkMap);
  auto it = m_mapFileSessionSink.find(hash);
  // No reference is added, and the lock ends with this call. The map's reference may be released
  // by OnFileDestroy or ExitInstance while the caller still holds the pointer.
  return it == m_mapFileSessionSink.end() ? nullptr : it->second;
}

void CTransmitLayerSink::OnFileDestroy(const std::string& hash) {
  CAutoPortLock_PTR g(&m_csSinkMap);
  auto it = m_mapFileSessionSink.find(hash);
  if (it == m_mapFileSessionSink.end()) return;
  CFileSessionSink* sink = it->second;
  // Only a film whose session reported its destruction is confirmed: before that the session
  // still calls the sink, which must stay.
  if (!sink->m_pFileSession.load() || !sink->IsDestroyReported()) return;
  // Waits for a reader's session call in flight; no new one starts after this.
  IFileSessionBase* session = sink->DetachSession();
  CFileSessionSinkRegistry::Unregister(sink->GetSinkId());
  // Confirmed only after the detach, so no reader can reach the session any more; it is not
  // touched again after this.
  if (session) session->OnDestroyConfirmed();
  // The path is read from the sink, so this has to come before the Release below.
  if (sink->GetDeleteCacheFileAfterStopPlay()) DeleteCacheFile(sink->GetLocalFileName());
  m_mapFileSessionSink.erase(it);
  sink->Release();
}

void CTransmitLayerSink::DeleteCacheFile(const std::string& path) {
  // An empty path would otherwise name files such as ".inpart" in the working directory.
  if (path.empty()) return;
  // For "a.mp4" this covers "a.mp4.inpart", "a.mp4.zrrec", "a.mp4.zrrec.sav" and "a.mp4" itself,
  // last. Absent ones are skipped, and a failed unlink goes unreported.
  for (const std::string& p : {path + ".inpart", path + ".zrrec", path + ".zrrec.sav", path}) {
    if (access(p.c_str(), F_OK) == 0) unlink(p.c_str());
  }
}

void CTransmitLayerSink::GetDownloadInfo(const std::string& hash, unsigned long long& u64Have,
                                         unsigned long long& u64Uploaded, unsigned& dwDownRate, unsigned& dwUpRate,
                                         unsigned& dwPercent, long long& llSize, signed char& bComplete) {
  // Zeroed before the lookup, so an unknown film reports zeros and not the caller's old values.
  u64Have = 0;
  u64Uploaded = 0;
  dwDownRate = 0;
  dwUpRate = 0;
  dwPercent = 0;
  llSize = 0;
  bComplete = 0;
  CAutoPortLock_PTR g(&m_csSinkMap);
  auto it = m_mapFileSessionSink.find(hash);
  if (it == m_mapFileSessionSink.end()) {
    port::Logf(port::kLogInfo, "not find\n");
    return;
  }
  CFileSessionSink* sink = it->second;
  if (IFileSessionBase* session = sink->m_pFileSession.load()) {
    // GetFlowRpt fills references of exact types, and uint64_t may be a different type from
    // unsigned long long, so locals take the values first. The four int results are dropped.
    uint64_t have = 0, uploaded = 0;
    uint32_t down = 0, up = 0, percent = 0;
    int n1 = 0, n2 = 0, n3 = 0, n4 = 0;
    session->GetFlowRpt(have, uploaded, down, up, percent, n1, n2, n3, n4);
    u64Have = have;
    u64Uploaded = uploaded;
    dwDownRate = down;
    dwUpRate = up;
    dwPercent = percent;
  }
  // Completeness and size come from the sink, so they are filled in even when no session is
  // attached and the rates stay 0.
  bComplete = static_cast<signed char>(sink->GetCurFileComplete());
  llSize = sink->GetCurFileSize();
}

// ---- queries --------------------------------------------------------------------------------

int CTransmitLayerSink::AsyncTranslateFileName(unsigned long long size, const char* pHash) {
  // Here and in the two queries below, -1 is returned when there is no engine; otherwise the
  // engine's own result is passed on.
  if (!gpTransmitLayerBase) return -1;
  return gpTransmitLayerBase->AsyncTranslateFileName(size, pHash);
}

int CTransmitLayerSink::AsyncTranslateNextFileUrl(unsigned long long size, const char* pHash, const char* pName) {
  if (!gpTransmitLayerBase) return -1;
  return gpTransmitLayerBase->AsyncTranslateNextFileUrl(size, pHash, pName);
}

int CTransmitLayerSink::AsyncTranslateBackFileUrl(unsigned long long size, const char* pHash, const char* pName) {
  if (!gpTransmitLayerBase) return -1;
  return gpTransmitLayerBase->AsyncTranslateBackFileUrl(size, pHash, pName);
}

int CTransmitLayerSink::iOSNotifySet(const char* pToken, bool bFlag) {
  if (!gpTransmitLayerBase) return 0;
  gpTransmitLayerBase->iOSNotifySet(pToken, bFlag);
  // 1 says the token was handed to the engine, not that the engine accepted it; 0 means there was
  // no engine.
  return 1;
}

int CTransmitLayerSink::iOSNotifyUnSet(const char* pToken, bool bFlag) {
  if (!gpTransmitLayerBase) return 0;
  gpTransmitLayerBase->iOSNotifyUnSet(pToken, bFlag);
  return 1;
}

size_t CTransmitLayerSink::GetSinkCount() {
  CAutoPortLock_PTR g(&m_csSinkMap);
  // Films whose deletion is asked for but not yet confirmed still count.
  return m_mapFileSessionSink.size();
}
