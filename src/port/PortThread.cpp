// Worker-thread base: thread body, thread key, message queue and the socket readiness pass.
#include "port/PortThread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <set>

#include "port/PortSocket.h"
#include "port/PortSpin.h"
#include "port/PortTick.h"

namespace {

// The thread key lives while at least one CPortThread object exists. The count and the
// key's creation and deletion are serialised by one statically initialised mutex.
pthread_mutex_t g_keyMutex = PTHREAD_MUTEX_INITIALIZER;
int g_nThreadObjects = 0;  // guarded by g_keyMutex
std::atomic<bool> g_bKeyValid{false};
std::atomic<pthread_key_t> g_threadKey{};
// Every CPortThread object, for WakeAll (guarded by g_keyMutex).
std::set<CPortThread*>& AllThreads() {
  static std::set<CPortThread*>* all = new std::set<CPortThread*>;  // never freed: used at exit
  return *all;
}

constexpr short kReadable = POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR;
constexpr short kWritable = POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR;

}  // namespace

CPortThread::CPortThread() {
  pthread_mutex_lock(&g_keyMutex);
  if (g_nThreadObjects++ == 0) {
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) == 0) {
      g_threadKey.store(key, std::memory_order_relaxed);
      g_bKeyValid.store(true, std::memory_order_release);
    } else {
      std::fprintf(stderr, "CPortThread: pthread_key_create failed\n");
    }
  }
  m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_wakeFd < 0) std::fprintf(stderr, "CPortThread: eventfd failed: errno %d\n", errno);
  AllThreads().insert(this);
  pthread_mutex_unlock(&g_keyMutex);
}

CPortThread::~CPortThread() {
  // An owner that never called quitnotify(true) still reclaims an ended thread.
  pthread_t h{};
  bool bJoin = false;
  m_csQueue.Lock();
  if (m_bHasHandle && !pthread_equal(m_hThread, pthread_self())) {
    h = m_hThread;
    bJoin = true;
    m_bHasHandle = false;
  }
  m_csQueue.UnLock();
  if (bJoin) {
    m_bQuit.store(true, std::memory_order_release);
    PortSimBlockingBegin();
    pthread_join(h, nullptr);
    PortSimBlockingEnd();
  }

  pthread_mutex_lock(&g_keyMutex);
  AllThreads().erase(this);
  if (m_wakeFd >= 0) close(m_wakeFd);
  m_wakeFd = -1;
  if (--g_nThreadObjects == 0 && g_bKeyValid.load(std::memory_order_relaxed)) {
    g_bKeyValid.store(false, std::memory_order_release);
    pthread_key_delete(g_threadKey.load(std::memory_order_relaxed));
  }
  pthread_mutex_unlock(&g_keyMutex);
}

int CPortThread::CreateThread() {
  // The handle is stored under the queue lock so the thread's own exit path (which
  // takes the lock to detach a self-deleting thread) always sees it.
  PortSimPart* pFailed = nullptr;
  {
    CAutoPortLock_PTR guard(&m_csQueue);
    if (m_bHasHandle) return 0;  // already started
    // In virtual time the thread counts as busy from here, so the clock cannot move before it runs.
    m_pSim = PortSimOn() ? PortSimStartThread() : nullptr;
    pthread_t h;
    if (pthread_create(&h, nullptr, &CPortThread::ThreadBody, this) == 0) {
      m_hThread = h;
      m_bHasHandle = true;
      return 1;
    }
    std::fprintf(stderr, "CPortThread: pthread_create failed\n");
    pFailed = m_pSim;
    m_pSim = nullptr;
  }
  // Outside the lock: ending a record may move the clock and run timed events here.
  PortSimEnd(pFailed);
  return 0;
}

pthread_t CPortThread::GetThreadHandle() {
  CAutoPortLock_PTR guard(&m_csQueue);
  return m_bHasHandle ? m_hThread : pthread_t{};
}

void CPortThread::BindToCallingThread() {
  if (g_bKeyValid.load(std::memory_order_acquire))
    pthread_setspecific(g_threadKey.load(std::memory_order_relaxed), this);
  m_tidSelf.store(pthread_self(), std::memory_order_relaxed);
  m_bTidSet.store(true, std::memory_order_release);
}

void* CPortThread::ThreadBody(void* pArg) {
  CPortThread* pThis = static_cast<CPortThread*>(pArg);
  PortSimBind(pThis->m_pSim);  // set before the thread started, cleared only here
  pThis->BindToCallingThread();
  if (pThis->init() == 0) {
    pThis->run();
    pThis->deinit();
  }
  // The thread leaves virtual time before its object may go; wakers stop using the record first.
  pThis->m_csQueue.Lock();
  PortSimPart* pSim = pThis->m_pSim;
  pThis->m_pSim = nullptr;
  pThis->m_csQueue.UnLock();
  PortSimEnd(pSim);
  if (pThis->m_bSelfDelete.load(std::memory_order_acquire)) {
    // Nobody joins a self-deleting thread unless quitnotify(true) took the handle.
    pThis->m_csQueue.Lock();
    if (pThis->m_bHasHandle) {
      pthread_detach(pThis->m_hThread);
      pThis->m_bHasHandle = false;
    }
    pThis->m_csQueue.UnLock();
    if (g_bKeyValid.load(std::memory_order_acquire))
      pthread_setspecific(g_threadKey.load(std::memory_order_relaxed), nullptr);
    delete pThis;
  } else if (g_bKeyValid.load(std::memory_order_acquire)) {
    pthread_setspecific(g_threadKey.load(std::memory_order_relaxed), nullptr);
  }
  return nullptr;
}

int CPortThread::init() {
  BindToCallingThread();
  return 0;
}

int CPortThread::deinit() { return 0; }

int CPortThread::run() { return 0; }

int CPortThread::IsSelfThread() const {
  return m_bTidSet.load(std::memory_order_acquire) &&
                 pthread_equal(m_tidSelf.load(std::memory_order_relaxed), pthread_self())
             ? 1
             : 0;
}

int CPortThread::OnThreadMsg(tagPortThreadMsg& msg) {
  if (!msg.IsCheckValid()) return -100;
  if (msg.nMsgID == kMsgQuit) {
    m_bQuit.store(true, std::memory_order_release);
    return -1;
  }
  return 0;
}

int CPortThread::quitnotify(bool bWait) {
  if (!bWait || IsSelfThread()) {
    // Joining from the thread itself would deadlock: only raise the flag then (and end a wait,
    // so the thread sees it now rather than when its timers are next due).
    m_bQuit.store(true, std::memory_order_release);
    if (!IsSelfThread()) Wake();
    return 0;
  }
  // Everything that touches this object happens under the queue lock: once it is
  // released a self-deleting thread may end and free the object at any moment.
  pthread_t h{};
  bool bJoin = false;
  m_csQueue.Lock();
  if (m_bHasHandle) {
    h = m_hThread;
    bJoin = true;
    m_bHasHandle = false;
  }
  m_bQuit.store(true, std::memory_order_release);
  const tagPortThreadMsg msg{kMsgQuit, 0, 0, 0, tagPortThreadMsg::CheckOf(kMsgQuit, 0, 0, 0)};
  m_queMsg.push_back(msg);
  m_bHasMsg.store(true, std::memory_order_seq_cst);  // before WakeLocked looks for a waiter
  WakeLocked();
  m_csQueue.UnLock();
  if (bJoin) {
    // In serial virtual time the thread that ends needs the turn to get there.
    PortSimBlockingBegin();
    pthread_join(h, nullptr);
    PortSimBlockingEnd();
  }
  return 0;
}

int CPortThread::PostThreadMsg(int32_t nMsgID, intptr_t wParam, intptr_t lParam, intptr_t pTarget) {
  const tagPortThreadMsg msg{nMsgID, wParam, lParam, pTarget,
                             tagPortThreadMsg::CheckOf(nMsgID, wParam, lParam, pTarget)};
  CAutoPortLock_PTR guard(&m_csQueue);
  m_queMsg.push_back(msg);
  m_bHasMsg.store(true, std::memory_order_seq_cst);  // before WakeLocked looks for a waiter
  // Under the lock: a self-deleting thread cannot end and close the descriptor meanwhile.
  WakeLocked();
  return 1;
}

void CPortThread::Wake() {
  m_bWakeAsked.store(true, std::memory_order_seq_cst);  // before WakeLocked looks for a waiter
  CAutoPortLock_PTR guard(&m_csQueue);
  WakeLocked();
}

void CPortThread::WakeAll() {
  pthread_mutex_lock(&g_keyMutex);
  for (CPortThread* t : AllThreads()) t->Wake();
  pthread_mutex_unlock(&g_keyMutex);
}

void PortWakeAllThreads() { CPortThread::WakeAll(); }

bool CPortThread::HoldsLinkSocket() const {
  for (const auto& [fd, s] : m_mapSocket)
    if (!s->m_bListener) return true;
  return false;
}

void CPortThread::WakeLocked() {
  // A thread in virtual time is marked busy by the scheduler instead of a descriptor write.
  if (m_pSim && PortSimOn() && PortSimWake(m_pSim)) return;
  // A thread that is not waiting finds the message when it next looks (it marks itself
  // waiting before it looks, EndWait), so only a waiter costs a write.
  if (m_wakeFd < 0 || !m_bWaiting.load(std::memory_order_seq_cst) || m_bWakeSignalled.exchange(true)) return;
  const uint64_t one = 1;
  // Non-blocking; a full counter already means "awake".
  const ssize_t n = write(m_wakeFd, &one, sizeof one);
  (void)n;
}

int CPortThread::ArmWake(int nTimeout) {
  // A thread told to end (message 18 handled this turn, or the flag) does not wait any more.
  if (IsQuitting()) return 0;
  if (m_wakeFd < 0) {
    const bool asked = m_bWakeAsked.exchange(false);
    return asked || m_bHasMsg.load(std::memory_order_acquire) ? 0 : nTimeout;
  }
  m_bWaiting.store(true, std::memory_order_seq_cst);
  // Marked waiting first (posters write wake-ups only to a waiting thread), then the signal
  // cleared and drained, then the queue looked at: a message posted after the look finds the
  // thread waiting and the flag clear and writes, so the wait that follows ends at once. The
  // descriptor is read only when a wake-up was written, so a turn with nothing posted costs no
  // read; a write that lands after the drain leaves it readable, and the wait drains it
  // (DrainWake).
  if (m_bWakeSignalled.exchange(false)) {
    uint64_t v = 0;
    const ssize_t n = read(m_wakeFd, &v, sizeof v);
    (void)n;
  }
  // A wake-up asked for after this look finds the thread waiting and writes.
  if (m_bWakeAsked.exchange(false, std::memory_order_seq_cst)) return 0;
  return m_bHasMsg.load(std::memory_order_seq_cst) ? 0 : nTimeout;
}

void CPortThread::EndWait() { m_bWaiting.store(false, std::memory_order_relaxed); }

void CPortThread::DrainWake() {
  uint64_t v = 0;
  const ssize_t n = read(m_wakeFd, &v, sizeof v);
  (void)n;
}

int CPortThread::SimWaitTurn(int ms) {
  if (IsQuitting() || m_bWakeAsked.exchange(false, std::memory_order_seq_cst) ||
      m_bHasMsg.load(std::memory_order_seq_cst))
    return 0;
  // A message or Wake() from here on finds the record busy and makes the wait return at once.
  const int r = PortSimWait(m_pSim, ms < 0 ? CPortSimTime::kNever : PortSimDueAfter(static_cast<uint32_t>(ms)));
  return r < 0 ? -1 : 0;
}

int CPortThread::WaitReadableOrMessage(int fd, int ms) {
  if (m_pSim && PortSimOn()) {
    // Virtual time: the descriptor is only looked at, before and after a virtual wait.
    auto readable = [fd] {
      pollfd q{fd, POLLIN, 0};
      return fd >= 0 && poll(&q, 1, 0) > 0 && (q.revents & (POLLIN | POLLERR)) ? 1 : 0;
    };
    if (readable()) return 1;
    if (ms == 0) return 0;
    if (SimWaitTurn(ms) == 0) return readable();
  }
  pollfd p[2] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
  uint64_t v = 0;
  // The wake descriptor is drained only when a wake-up was written (or reported readable), so a
  // wait with no message posted costs the poll alone. A write that lands after the drain leaves
  // the descriptor readable: that wait ends at once and drains it below.
  const int wait = ArmWake(ms);
  const int rc = poll(p, 2, wait);
  EndWait();
  if (rc <= 0) return 0;
  if (m_wakeFd >= 0 && (p[1].revents & POLLIN)) (void)!read(m_wakeFd, &v, sizeof v);
  return fd >= 0 && (p[0].revents & (POLLIN | POLLERR)) ? 1 : 0;
}

int CPortThread::GetThreadMsg(std::vector<tagPortThreadMsg>& out, int n) {
  out.clear();
  // Fast test without the lock: a missed update only delays a message by one turn.
  if (!m_bHasMsg.load(std::memory_order_acquire)) return 0;
  CAutoPortLock_PTR guard(&m_csQueue);
  const size_t nTake = n > 1 ? static_cast<size_t>(n) : 1u;
  while (!m_queMsg.empty() && out.size() < nTake) {
    out.push_back(m_queMsg.front());
    m_queMsg.pop_front();
  }
  m_bHasMsg.store(!m_queMsg.empty(), std::memory_order_release);
  return static_cast<int>(out.size());
}

int CPortThread::ProcessThreadMsg(int n) {
  // The scratch list is reused across turns; handlers may re-enter only on another
  // CPortThread, so a local copy is taken when this call nests.
  std::vector<tagPortThreadMsg> local;
  std::vector<tagPortThreadMsg>& taken = m_vecTaken.empty() ? m_vecTaken : local;
  const int nTaken = GetThreadMsg(taken, n);
  int nHandled = 0;
  for (int i = 0; i < nTaken; ++i) {
    ++nHandled;
    if (OnThreadMsg(taken[static_cast<size_t>(i)]) < 0) {
      // Put the rest back at the head, in their order, ahead of newer messages.
      if (i + 1 < nTaken) {
        CAutoPortLock_PTR guard(&m_csQueue);
        m_queMsg.insert(m_queMsg.begin(), taken.begin() + (i + 1), taken.end());
        m_bHasMsg.store(true, std::memory_order_release);
      }
      break;
    }
  }
  taken.clear();
  return nHandled;
}

// ---------------------------------------------------------------------------------
// Socket registry and readiness pass

CPortThread* CPortThread::GetCurrentPortThread() {
  if (!g_bKeyValid.load(std::memory_order_acquire)) return nullptr;
  return static_cast<CPortThread*>(pthread_getspecific(g_threadKey.load(std::memory_order_relaxed)));
}

bool CPortThread::ThreadKeyExists() { return g_bKeyValid.load(std::memory_order_acquire); }

int CPortThread::AddSocketCallBack(int fd, CPortSocket* pSocket) {
  CPortThread* pThread = GetCurrentPortThread();
  if (!pThread || fd < 0 || !pSocket) return -1;
  pThread->m_mapSocket.emplace(fd, pSocket);  // an existing entry for fd is kept
  pThread->m_bSockSetChanged = true;
  return 0;
}

int CPortThread::DelSocketCallBack(int fd, CPortSocket* pSocket) {
  CPortThread* pThread = GetCurrentPortThread();
  if (!pThread) return -1;
  auto it = pThread->m_mapSocket.find(fd);
  if (it == pThread->m_mapSocket.end() || it->second != pSocket) return -1;
  pThread->m_mapSocket.erase(it);
  pThread->m_bSockSetChanged = true;
  pThread->m_vecRemoved.push_back(pSocket);
  return 0;
}

int CPortThread::ProcessSocketEventCallBack(unsigned ms) {
  m_vecLastPassBatches.clear();
  const int nMaxWait = ms > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
  // Virtual time: sockets are polled without waiting, and the pass waits on the virtual clock only
  // when none was ready.
  const bool bSim = m_pSim && PortSimOn();
  if (m_mapSocket.empty()) {
    if (ms < 1) return 0;
    if (bSim && SimWaitTurn(nMaxWait) == 0) return 0;
    if (m_wakeFd < 0) {
      Sleep(ms);
      return 0;
    }
    // A message that comes within the spin is taken without either side making a system call.
    if (m_spin.Spin([this] { return m_bHasMsg.load(std::memory_order_acquire); })) return 0;
    const int wait = ArmWake(nMaxWait);
    if (wait > 0) {
      pollfd p{m_wakeFd, POLLIN, 0};
      if (poll(&p, 1, wait) > 0 && (p.revents & POLLIN)) DrainWake();
    }
    EndWait();
    return 0;
  }
  // More sockets than one batch: one wait over all of them (and the wake descriptor) covers the
  // pass, so a pass never waits longer than ms; the batches then only look.
  int nBatchWait = bSim ? 0 : nMaxWait;
  if (nBatchWait > 0 && m_mapSocket.size() > static_cast<size_t>(kBatchSize)) {
    WaitAnySocket(nMaxWait);
    nBatchWait = 0;
  }
  int nCallbacks = 0;
  auto it = m_mapSocket.begin();
  while (it != m_mapSocket.end()) {
    m_vecReadSet.clear();
    m_vecWriteSet.clear();
    m_vecErrorSet.clear();
    m_vecBatchFd.clear();
    m_vecPoll.clear();
    for (; it != m_mapSocket.end() && static_cast<int>(m_vecReadSet.size()) < kBatchSize; ++it) {
      CPortSocket* s = it->second;
      const bool bWrite = s->m_bOnSend || s->m_bConnecting;
      m_vecReadSet.push_back(s);
      m_vecWriteSet.push_back(bWrite ? 1 : 0);
      m_vecErrorSet.push_back(s->m_bConnecting ? 1 : 0);
      m_vecBatchFd.push_back(it->first);
      pollfd p{};
      p.fd = it->first;
      p.events = static_cast<short>(POLLIN | (bWrite ? POLLOUT : 0));
      m_vecPoll.push_back(p);
    }
    const int nLastFd = m_vecBatchFd.back();
    m_vecLastPassBatches.push_back(static_cast<int>(m_vecPoll.size()));
    // The wake descriptor goes last, after the batch's sockets (DispatchBatch only reads
    // the first m_vecReadSet.size() entries).
    const int nTimeout = nBatchWait > 0 ? ArmWake(nBatchWait) : 0;
    const bool bWakeWatched = m_wakeFd >= 0 && nTimeout > 0;
    if (bWakeWatched) m_vecPoll.push_back(pollfd{m_wakeFd, POLLIN, 0});

    const int rc = poll(m_vecPoll.data(), static_cast<nfds_t>(m_vecPoll.size()), nTimeout);
    EndWait();
    if (rc > 0 && bWakeWatched && (m_vecPoll.back().revents & POLLIN)) DrainWake();
    if (rc > 0) nCallbacks += DispatchBatch();

    // Callbacks may have added or removed sockets: resume right after the last
    // descriptor of this batch, which is where the next batch starts either way.
    it = m_mapSocket.upper_bound(nLastFd);
  }
  if (bSim && nCallbacks == 0 && nMaxWait > 0) SimWaitTurn(nMaxWait);
  return nCallbacks;
}

void CPortThread::WaitAnySocket(int nMaxWait) {
  m_vecPoll.clear();
  for (const auto& [fd, s] : m_mapSocket) {
    const bool bWrite = s->m_bOnSend || s->m_bConnecting;
    m_vecPoll.push_back(pollfd{fd, static_cast<short>(POLLIN | (bWrite ? POLLOUT : 0)), 0});
  }
  const int nTimeout = ArmWake(nMaxWait);
  const bool bWakeWatched = m_wakeFd >= 0 && nTimeout > 0;
  if (bWakeWatched) m_vecPoll.push_back(pollfd{m_wakeFd, POLLIN, 0});
  const int rc = nTimeout > 0 ? poll(m_vecPoll.data(), static_cast<nfds_t>(m_vecPoll.size()), nTimeout) : 0;
  EndWait();
  if (rc > 0 && bWakeWatched && (m_vecPoll.back().revents & POLLIN)) DrainWake();
}

int CPortThread::DispatchBatch() {
  m_vecRemoved.clear();
  m_bSockSetChanged = false;
  const size_t n = m_vecReadSet.size();
  int nCallbacks = 0;

  auto removed = [this](CPortSocket* s) {
    if (!m_bSockSetChanged) return false;
    for (CPortSocket* r : m_vecRemoved)
      if (r == s) return true;
    return false;
  };

  // Failed connects. poll() reports a refused or reset connect as an error or hang-up;
  // such a socket gets OnConnect(1) only, not a writability callback as well.
  for (size_t i = 0; i < n; ++i) {
    const short re = m_vecPoll[i].revents;
    if (!m_vecErrorSet[i] || (re & POLLNVAL) || !(re & (POLLERR | POLLHUP))) continue;
    CPortSocket* s = m_vecReadSet[i];
    m_vecWriteSet[i] = 0;
    if (removed(s)) continue;
    s->m_bConnecting = false;
    s->OnConnect(1);
    ++nCallbacks;
  }

  for (size_t i = 0; i < n; ++i) {
    const short re = m_vecPoll[i].revents;
    if (!m_vecWriteSet[i] || (re & POLLNVAL) || !(re & kWritable)) continue;
    CPortSocket* s = m_vecReadSet[i];
    if (removed(s)) continue;
    if (s->m_bListener) {
      s->OnAccept(0);
    } else if (s->m_bConnecting) {
      s->m_bConnecting = false;
      s->OnConnect(0);
    } else {
      s->m_bOnSend = false;  // one-shot
      s->OnSend(0);
    }
    ++nCallbacks;
  }

  for (size_t i = 0; i < n; ++i) {
    const short re = m_vecPoll[i].revents;
    if ((re & POLLNVAL) || !(re & kReadable)) continue;
    CPortSocket* s = m_vecReadSet[i];
    if (removed(s)) continue;
    if (s->m_bListener) s->OnAccept(0);
    else s->OnReceive(0);
    ++nCallbacks;
  }
  return nCallbacks;
}
