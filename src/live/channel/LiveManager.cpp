// CLiveManager: the live channels' registry, their threads and the engine's entry points.
#include "live/channel/LiveManager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "crypto/HashText.h"
#include "engine/IFileSessionSink.h"
#include "engine/ILiveEngineServices.h"
#include "engine/ITransmitLayerBase.h"
#include "engine/ITransmitLayerSink.h"
#include "engine/wire/ZrsUdpPacket.h"
#include "live/LiveThreadMsg.h"
#include "live/channel/LiveAcceptConnInfo.h"
#include "live/channel/LiveSession.h"
#include "live/channel/LiveThread.h"
#include "port/PortSimTime.h"
#include "port/PortTick.h"

namespace {

// Offset of the channel's hash in a live handshake.
constexpr int kHandshakeHashOffset = 40;
// Shorter data is refused, which also keeps the copy of the 68-byte head inside the received
// bytes.
constexpr int kHandshakeLen = 80;
// A tracker reply by TCP larger than this is no announce reply.
constexpr int kMaxTcpReplyLen = 1 << 20;

}  // namespace

CLiveManager::CLiveManager() : m_rtmpServer(this), m_fnSink(&TransmitLayerGetSink) {}

CLiveManager::~CLiveManager() = default;

// ---------------------------------------------------------------------------------------------
// Engine start, turn and exit

int CLiveManager::init(unsigned short& wPort, bool bServerMode, uint32_t /*dwBindAddr*/) {
  // Also clears the quitting flag that deinit sets, so that sessions are accepted again after a
  // restart.
  m_bServerMode.store(bServerMode, std::memory_order_release);
  m_bQuitting.store(false, std::memory_order_release);
  unsigned port = wPort;
  // Tries every second port: starting from 1935 it goes on to 1937 and 1939, until a listen
  // succeeds, the tries run out or 65535 is passed. The counter is wider than 16 bits so that it
  // cannot wrap to a low port. On success wPort receives the port actually in use; on failure it
  // is unchanged.
  for (int i = 0; i < kListenTries && port <= 0xFFFF; ++i, port += 2) {
    if (m_rtmpServer.StartListen(static_cast<uint16_t>(port))) {
      wPort = m_rtmpServer.GetListenPort();
      m_wListenPort.store(wPort, std::memory_order_release);
      return 1;
    }
  }
  std::fprintf(stderr, "live manager: the RTMP listener could not be started from port %u\n", wPort);
  return 0;
}

// Stops new players first, then new sessions through the quitting flag, and only then tells the
// live threads to shut down. The messages are posted under the registry lock, so no thread can
// leave the list during the loop.
void CLiveManager::deinit() {
  m_rtmpServer.StopListen();
  m_wListenPort.store(0, std::memory_order_release);
  m_bQuitting.store(true, std::memory_order_release);
  bool everRan = false;
  {
    CAutoPortLock_PTR g(&m_csLock);
    everRan = m_bThreadsStarted;
    for (const ThreadEntry& t : m_vecThreads) t.pThread->PostThreadMsg(kLiveMsgShutdown, 0, 0, 0);
  }
  // No live thread ever ran: nothing can still be finishing (an engine's stop waits on this).
  if (!everRan) return;
  // The wait runs after the registry lock is released, because each ending thread needs that lock
  // to remove itself.
  if (!WaitForLiveThreads(0, kDeinitStepMs * kDeinitMaxSteps))
    std::fprintf(stderr, "live manager: %zu live threads still running at exit\n", GetLiveThreadCount());
  // The last thread left the list in its destructor: give it the moment to finish.
  Sleep(kDeinitStepMs);
}

void CLiveManager::RunCallBack(long nNow, uint64_t u64Tick) {
  m_rtmpServer.RunCallBack(static_cast<uint32_t>(nNow), static_cast<uint32_t>(u64Tick));
}

uint64_t CLiveManager::GetNextDueTick(uint64_t now) {
  // Destroyed players are freed at the next pass; served ones are sent to at least once a second
  // (their sockets, while they have them, keep the work thread on short turns anyway).
  if (m_rtmpServer.HasDestroyed()) return now;
  // UINT64_MAX means that nothing is scheduled here.
  return m_rtmpServer.GetServedCount() != 0 ? now + 1000 : UINT64_MAX;
}

int CLiveManager::GetListenPort() { return m_wListenPort.load(std::memory_order_acquire); }

void CLiveManager::SetEngineServices(ILiveEngineServices* pServices) {
  m_pServices.store(pServices, std::memory_order_release);
}

ILiveEngineServices* CLiveManager::GetEngineServices() const {
  ILiveEngineServices* p = m_pServices.load(std::memory_order_acquire);
  return p ? p : GetLiveEngineServices();
}

// ---------------------------------------------------------------------------------------------
// Channels

CLiveThread* CLiveManager::NewLiveThread() { return new CLiveThread(this); }

// In client mode channels share the newest thread that is not retired; in server mode each channel
// gets a new one. The result is null when no thread could be started.
CLiveThread* CLiveManager::ChooseThread() {
  CAutoPortLock_PTR g(&m_csLock);
  if (!IsServerMode()) {
    for (auto it = m_vecThreads.rbegin(); it != m_vecThreads.rend(); ++it) {
      if (!it->bRetired) {
        // Counted while the lock is still held, so TryRetireLiveThread cannot find a zero count
        // and retire the thread between the choice and its use.
        it->pThread->AddAssigned();
        return it->pThread;
      }
    }
  }
  CLiveThread* t = NewLiveThread();
  if (!t || !t->IsStarted()) {
    // A thread that never ran leaves the list; nothing else knows it.
    std::fprintf(stderr, "live manager: a live thread could not be started\n");
    if (t) delete static_cast<CPortThread*>(t);  // its destructor takes it off the list
    return nullptr;
  }
  t->AddAssigned();
  return t;
}

// Checks the key again although callers already did, because they drop the lock while building the
// session and another caller may register the same hash meanwhile. On false nothing was registered
// and the caller releases its session. ChooseThread takes the same lock again inside, so it has to
// be recursive.
bool CLiveManager::RegisterAndStart(CLiveSession* pSession) {
  CAutoPortLock_PTR g(&m_csLock);
  const std::string key = pSession->GetHashText();
  if (m_mapSessions.count(key)) return false;
  CLiveThread* t = ChooseThread();
  if (!t) return false;
  m_mapSessions.emplace(key, pSession);
  // The thread has to be set before the start message is posted to it through the session.
  pSession->SetThread(t);
  pSession->PostLiveSessionThreadMessage(kLiveMsgStartSession, reinterpret_cast<intptr_t>(pSession), 0);
  return true;
}

IFileSessionBase* CLiveManager::StartLiveSession(const char* pPath, const char* pHash, long long llSize,
                                                 IFileSessionSink* pSink) {
  // A missing or empty hash is refused because the hash is the registry key.
  if (!pHash || !*pHash || IsQuitting()) return nullptr;
  {
    CAutoPortLock_PTR g(&m_csLock);
    if (m_mapSessions.count(pHash)) return nullptr;
  }
  const char* slash = pPath ? std::strrchr(pPath, '/') : nullptr;
  // The name is what follows the last slash, so "/media/a.flv" gives "a.flv"; a path without a
  // slash gives no name. The path itself is passed as the source only in server mode.
  const char* name = slash ? slash + 1 : nullptr;
  const char* source = IsServerMode() ? pPath : nullptr;
  auto* s = new CLiveSession(this, name, pHash, static_cast<uint64_t>(llSize), pSink, source, IsServerMode());
  if (!RegisterAndStart(s)) {
    s->Release();
    return nullptr;
  }
  return s;
}

// The given name serves both as the channel's name and as its registry key. Null is returned when
// the manager is quitting, the name is taken, or the application offers no sink.
CLiveSession* CLiveManager::CreateLiveSession(const char* pName) {
  if (!pName || !*pName || IsQuitting()) return nullptr;
  {
    CAutoPortLock_PTR g(&m_csLock);
    if (m_mapSessions.count(pName)) return nullptr;
  }
  SinkGetter getter = m_fnSink.load(std::memory_order_acquire);
  ITransmitLayerSink* app = getter ? getter() : nullptr;
  if (!app) return nullptr;
  auto* s = new CLiveSession(this, pName, pName, 0, nullptr, nullptr, IsServerMode());
  // The application is called with no registry lock held here, and needs the session object to
  // exist already.
  auto* sink = static_cast<IFileSessionSink*>(app->OnCreateLiveSession(pName, s));
  if (!sink) {
    s->Release();
    return nullptr;
  }
  // Set before registration, since the live thread may start working on the session as soon as the
  // start message is posted.
  s->SetSink(sink);
  if (!RegisterAndStart(s)) {
    s->Release();
    return nullptr;
  }
  return s;
}

// The reference is added under the lock, before the session can leave the registry. The caller
// owns that reference and has to release it.
ILivePlayerChannel* CLiveManager::FindLiveSession(const std::string& name) {
  CAutoPortLock_PTR g(&m_csLock);
  auto it = m_mapSessions.find(name);
  if (it == m_mapSessions.end()) return nullptr;
  it->second->AddRef();
  return it->second;
}

ILivePlayerChannel* CLiveManager::CreateLiveSession(const std::string& name) {
  CLiveSession* s = CreateLiveSession(name.c_str());
  if (!s) return nullptr;
  // Still registered means still alive: the reference is safe to take under the lock.
  CAutoPortLock_PTR g(&m_csLock);
  auto it = m_mapSessions.find(name);
  // The name may be gone or belong to another session by now, so the pointer is compared before s
  // is touched.
  if (it == m_mapSessions.end() || it->second != s) return nullptr;
  s->AddRef();
  return s;
}

// Unlike the overload taking a std::string, this adds no reference. A null hash returns the
// registry's first session; otherwise each session compares the text itself.
CLiveSession* CLiveManager::FindLiveSession(const char* pHash) {
  CAutoPortLock_PTR g(&m_csLock);
  if (m_mapSessions.empty()) return nullptr;
  if (!pHash) return m_mapSessions.begin()->second;
  for (auto& [key, s] : m_mapSessions) {
    if (s->IsMyHashStringID(pHash)) return s;
  }
  return nullptr;
}

// The pointer is only compared, not dereferenced, until it is found in the registry, so a stale
// one simply gives false. Holding the lock keeps the session registered during the post.
bool CLiveManager::PostLiveSessionMessage(CLiveSession* pSession, unsigned nId, long wParam, long lParam) {
  if (!pSession) return false;
  CAutoPortLock_PTR g(&m_csLock);
  for (auto& [key, s] : m_mapSessions) {
    if (s == pSession) return s->PostLiveSessionThreadMessage(nId, wParam, lParam);
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// What arrives for channels

bool CLiveManager::OnAcceptLiveConn(int nSocket, const char* pData, int nLength, IZrUdxConnect* pStream, bool bFlag) {
  // Needs either a descriptor or a stream. On any false return the connection still belongs to the
  // caller.
  if (!pData || nLength < kHandshakeLen || (nSocket < 0 && !pStream)) return false;
  char hashText[kHashTextBufLen];
  HashToString(reinterpret_cast<const unsigned char*>(pData) + kHandshakeHashOffset, hashText);
  CAutoPortLock_PTR g(&m_csLock);
  auto it = m_mapSessions.find(hashText);
  if (it == m_mapSessions.end() || !it->second->IsActive()) return false;
  auto info = std::make_unique<_tagACCEPT_CONN_INFO>();
  // A stream takes precedence, and the record then carries no descriptor, so closing it later
  // touches just one of the two.
  info->nSocket = pStream ? -1 : nSocket;
  info->pUdxConn = pStream;
  std::memcpy(info->head, pData, sizeof info->head);
  info->data.assign(pData, pData + nLength);
  info->bUdxEncrypted = bFlag;
  if (!it->second->PostLiveSessionThreadMessage(kLiveMsgAcceptConn, reinterpret_cast<intptr_t>(info.get()), 0)) {
    // The caller still owns the connection and closes it.
    info->nSocket = -1;
    info->pUdxConn = nullptr;
    return false;
  }
  // The posted message now carries the pointer to the record, so the unique_ptr must give it up
  // without deleting it.
  info.release();
  return true;
}

// Returns 1000 when the record was posted to a channel and 0 otherwise. The pointer itself is
// posted, not a copy, so the record has to outlive this call.
int CLiveManager::OnAnnounceFromUdpTracker(stZRS_UDP_PACKET* pRecord) {
  if (!pRecord) return 0;
  char hashText[kHashTextBufLen];
  HashToString(pRecord->hash, hashText);
  CAutoPortLock_PTR g(&m_csLock);
  auto it = m_mapSessions.find(hashText);
  if (it == m_mapSessions.end()) return 0;
  return it->second->PostLiveSessionThreadMessage(kLiveMsgTrackerReplyUdp, reinterpret_cast<intptr_t>(pRecord), 0)
             ? 1000
             : 0;
}

void CLiveManager::OnAnnounceFromTcpTracker(const char* pHashText, const char* pPacket, int nLength) {
  if (!pHashText || !pPacket || nLength <= 0 || nLength > kMaxTcpReplyLen) return;
  CAutoPortLock_PTR g(&m_csLock);
  auto it = m_mapSessions.find(pHashText);
  if (it == m_mapSessions.end()) return;
  // nLength <= 1 MiB: the size cannot overflow.
  auto* copy = new uint8_t[static_cast<size_t>(nLength) + 4]();
  std::memcpy(copy, pPacket, static_cast<size_t>(nLength));
  if (!it->second->PostLiveSessionThreadMessage(kLiveMsgTrackerReplyTcp, reinterpret_cast<intptr_t>(copy), nLength))
    delete[] copy;
}

// Adds to the caller's values instead of resetting them, so the counters should start at 0 and
// nMinRtt at a high value: from 1000, sessions with 80 and 45 leave 45. Inactive sessions are
// skipped, and false means that nothing was changed.
bool CLiveManager::GetLiveSessionMinRTTAndConn(int& nMinRtt, int& nConnected, int& nRelays, int& nResServers) {
  CAutoPortLock_PTR g(&m_csLock);
  bool any = false;
  for (auto& [key, s] : m_mapSessions) {
    if (!s->IsActive()) continue;
    any = true;
    nMinRtt = std::min(nMinRtt, s->GetMinRtt());
    nConnected += s->GetConnectedCount();
    nRelays += s->GetRelayPeerCount();
    nResServers += s->GetResServerCount();
  }
  return any;
}

// ---------------------------------------------------------------------------------------------
// Registry and thread list

void CLiveManager::AddLiveSession(const std::string& hashText, CLiveSession* pSession) {
  CAutoPortLock_PTR g(&m_csLock);
  // An existing entry under the same hash is kept; emplace does not replace it.
  m_mapSessions.emplace(hashText, pSession);
}

// Searches by pointer, not by hash, so a session refused as a duplicate cannot remove the one
// registered under that hash.
void CLiveManager::RemoveLiveSessionObj(CLiveSession* pSession) {
  CAutoPortLock_PTR g(&m_csLock);
  for (auto it = m_mapSessions.begin(); it != m_mapSessions.end(); ++it) {
    if (it->second == pSession) {
      m_mapSessions.erase(it);
      return;
    }
  }
}

void CLiveManager::AddLiveThread(CLiveThread* pThread) {
  CAutoPortLock_PTR g(&m_csLock);
  for (const ThreadEntry& t : m_vecThreads) {
    if (t.pThread == pThread) return;
  }
  m_vecThreads.push_back({pThread, false});
  // Stays set after the thread leaves the list, which is how deinit knows that a thread may still
  // be finishing.
  m_bThreadsStarted = true;
}

void CLiveManager::RemoveLiveThread(CLiveThread* pThread) {
  {
    CAutoPortLock_PTR g(&m_csLock);
    for (auto it = m_vecThreads.begin(); it != m_vecThreads.end(); ++it) {
      if (it->pThread == pThread) {
        m_vecThreads.erase(it);
        break;
      }
    }
  }
  // Taken only after the registry lock is released: WaitForLiveThreads holds this lock while its
  // predicate takes the registry lock, so nesting them the other way round could deadlock. Locking
  // before the notify also prevents a wakeup from being lost between the waiter's check and its
  // sleep.
  std::lock_guard<std::mutex> lk(m_waitLock);
  m_waitCv.notify_all();
}

// The caller must hold the registry lock. A retired thread gets no new channels but stays listed,
// and is still waited for, until RemoveLiveThread.
void CLiveManager::RetireThreadLocked(CLiveThread* pThread) {
  for (ThreadEntry& t : m_vecThreads) {
    if (t.pThread == pThread) t.bRetired = true;
  }
}

// The check and the mark share one lock with ChooseThread, so a thread is either assigned a
// channel or retired, not both. On false the thread has to keep running.
bool CLiveManager::TryRetireLiveThread(CLiveThread* pThread) {
  CAutoPortLock_PTR g(&m_csLock);
  if (pThread->GetAssignedCount() != 0) return false;
  RetireThreadLocked(pThread);
  return true;
}

bool CLiveManager::WaitForLiveThreads(size_t nAtMost, int nTimeoutMs) {
  // In virtual time the live threads need the turn to end: a taking-part caller gives it away.
  PortSimBlockingBegin();
  bool done;
  {
    std::unique_lock<std::mutex> lk(m_waitLock);
    // The count is checked again after each wakeup, so an unrelated or spurious one does not end
    // the wait. The result is false if more than nAtMost threads remain at the timeout.
    done = m_waitCv.wait_for(lk, std::chrono::milliseconds(nTimeoutMs), [&] { return GetLiveThreadCount() <= nAtMost; });
  }
  PortSimBlockingEnd();
  return done;
}

size_t CLiveManager::GetLiveThreadCount() {
  CAutoPortLock_PTR g(&m_csLock);
  return m_vecThreads.size();
}

size_t CLiveManager::GetLiveSessionCount() {
  CAutoPortLock_PTR g(&m_csLock);
  return m_mapSessions.size();
}
