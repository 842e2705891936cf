// The per-film sink.
#include "media/FileSessionSink.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "media/FileSessionSinkRegistry.h"
#include "media/MediaNotifications.h"
#include "port/PortLog.h"

CFileSessionSink::CFileSessionSink() : m_nSinkId(CFileSessionSinkRegistry::Register(this)) {}

CFileSessionSink::~CFileSessionSink() { CFileSessionSinkRegistry::Unregister(m_nSinkId); }

bool CFileSessionSink::TryAddRef() {
  int32_t n = m_cRef.load();
  while (n > 0) {
    if (m_cRef.compare_exchange_weak(n, n + 1)) return true;
  }
  return false;
}

void CFileSessionSink::OnStatusRpt(const char* pStatus) {
  if (!pStatus) return;
  for (const char* failure : {kFilmStatusNoSpace, kFilmStatusOpenFailed, kFilmStatusWriteFailed}) {
    if (std::strcmp(pStatus, failure) != 0) continue;
    m_pKeepFailure.store(failure);
    return;
  }
  // Only a write failure ends: a resumed film that downloads again writes again.
  if (std::strcmp(pStatus, kFilmStatusPaused) != 0) {
    const char* was = kFilmStatusWriteFailed;
    m_pKeepFailure.compare_exchange_strong(was, nullptr);
  }
}

void CFileSessionSink::OnFileComplete() {
  port::Logf(port::kLogInfo, "CFileSessionSink::OnFileComplete() \n");
  m_bCurFileComplete.store(1);
}

void CFileSessionSink::OnDestroy() {
  port::Logf(port::kLogInfo, "CFileSessionSink::OnDestroy() \n");
  if (!m_pFileSession.load()) return;
  m_bDestroyReported.store(true);
  media::PostMediaNotification(media::kOnFileDestroy, ui::Dictionary{{media::kHashNameKey, GetHashName()}});
}

void CFileSessionSink::OnDataArrived() {
  m_nDataSeq.fetch_add(1);  // sequentially consistent with the waiters' count below
  // The lock orders the count's change before a waiter's look at it (a waiter holds the lock
  // from its look until it sleeps), so no wake is lost.
  if (m_nDataWaiters.load() == 0) return;
  std::lock_guard<std::mutex> g(m_mxUse);
  m_cvUse.notify_all();
}

CFileSessionSink::CSessionUse::CSessionUse(CFileSessionSink* pSink) : m_pSink(pSink), m_pSession(nullptr) {
  if (!m_pSink) return;
  std::lock_guard<std::mutex> g(m_pSink->m_mxUse);
  if (m_pSink->m_bDetached) return;
  m_pSession = m_pSink->m_pFileSession.load();
  if (m_pSession) ++m_pSink->m_nUsesInFlight;
}

CFileSessionSink::CSessionUse::~CSessionUse() {
  if (!m_pSession) return;
  std::lock_guard<std::mutex> g(m_pSink->m_mxUse);
  if (--m_pSink->m_nUsesInFlight == 0) m_pSink->m_cvUse.notify_all();
}

void CFileSessionSink::AttachSession(IFileSessionBase* pSession) {
  std::lock_guard<std::mutex> g(m_mxUse);
  if (!m_bDetached) m_pFileSession.store(pSession);
}

IFileSessionBase* CFileSessionSink::DetachSession() {
  std::unique_lock<std::mutex> g(m_mxUse);
  m_bDetached = true;
  m_cvUse.notify_all();  // the input's pauses end now
  // A read in flight returns soon: the engine's reader gives up once the film's destruction
  // is asked, and the input starts no new session call after the detachment.
  m_cvUse.wait(g, [this] { return m_nUsesInFlight == 0; });
  return m_pFileSession.exchange(nullptr);
}

bool CFileSessionSink::WaitForStop(unsigned ms) {
  std::unique_lock<std::mutex> g(m_mxUse);
  return m_cvUse.wait_for(g, std::chrono::milliseconds(ms),
                          [this] { return m_nStopCurReadTask.load() != 0 || m_bDetached; });
}

bool CFileSessionSink::WaitForData(unsigned ms, uint64_t nSeenSeq) {
  std::unique_lock<std::mutex> g(m_mxUse);
  m_nDataWaiters.fetch_add(1);
  const bool stopped = m_cvUse.wait_for(g, std::chrono::milliseconds(ms), [this, nSeenSeq] {
    return m_nStopCurReadTask.load() != 0 || m_bDetached || m_nDataSeq.load() != nSeenSeq;
  });
  m_nDataWaiters.fetch_sub(1);
  return stopped && (m_nStopCurReadTask.load() != 0 || m_bDetached);
}

void CFileSessionSink::SetStopCurReadTask(int flag) {
  std::lock_guard<std::mutex> g(m_mxUse);
  m_nStopCurReadTask.store(flag);
  if (flag) m_cvUse.notify_all();
}

bool CFileSessionSink::IsHeaderBufferingComplete() {
  CSessionUse use(this);
  if (!use) return false;
  int percent = 0;
  return use->IsFileHeaderComplete(percent) && percent == 100;
}

void CFileSessionSink::SetLocalFileName(std::string name) {
  std::lock_guard<std::mutex> g(m_mxText);
  m_strLocalFileName = std::move(name);
}

std::string CFileSessionSink::GetLocalFileName() const {
  std::lock_guard<std::mutex> g(m_mxText);
  return m_strLocalFileName;
}

void CFileSessionSink::SetHashName(std::string hash) {
  std::lock_guard<std::mutex> g(m_mxText);
  m_strHashName = std::move(hash);
}

std::string CFileSessionSink::GetHashName() const {
  std::lock_guard<std::mutex> g(m_mxText);
  return m_strHashName;
}
