// Base of every event-loop thread of the engine and the live code: a POSIX thread with
// a queue of numbered messages and a readiness pass over the sockets created on it.
#pragma once

#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "port/PortLock.h"
#include "port/PortSimTime.h"
#include "port/PortSpin.h"

class CPortSocket;

// One queued message. The parameters are pointer-sized so a message can carry a pointer
// (a request record, a film session, a channel). nCheck is the sum of the other four
// fields with wrap-around; a record whose check does not match is dropped.
struct tagPortThreadMsg {
  int32_t nMsgID;
  intptr_t wParam;
  intptr_t lParam;
  intptr_t pTarget;  // the film session or channel concerned; 0 for the thread itself
  intptr_t nCheck;

  static intptr_t CheckOf(int32_t nMsgID, intptr_t wParam, intptr_t lParam, intptr_t pTarget) {
    // Unsigned arithmetic wraps by definition; the conversion back is modular in C++20.
    const uintptr_t sum = static_cast<uintptr_t>(static_cast<intptr_t>(nMsgID)) + static_cast<uintptr_t>(wParam) +
                          static_cast<uintptr_t>(lParam) + static_cast<uintptr_t>(pTarget);
    return static_cast<intptr_t>(sum);
  }
  bool IsCheckValid() const { return nCheck == CheckOf(nMsgID, wParam, lParam, pTarget); }
};

// How to write a thread:
//
//   class CMyThread : public CPortThread {
//    public:
//     CMyThread() { /* set members; m_bSelfDelete = true to self-delete */ CreateThread(); }
//    protected:
//     int init() override { if (CPortThread::init()) return -1; /* open sockets */ return 0; }
//     int run() override {
//       while (!IsQuitting()) {
//         /* timer duties */
//         ProcessThreadMsg(kAllMessages);
//         ProcessSocketEventCallBack(10);
//       }
//       return 0;
//     }
//     int deinit() override { /* close sockets */ return CPortThread::deinit(); }
//     int OnThreadMsg(tagPortThreadMsg& msg) override {
//       int r = CPortThread::OnThreadMsg(msg);
//       if (r < 0) return r;            // bad check value (-100) or message 18 (-1)
//       switch (msg.nMsgID) { ... }     // a negative result stops this turn's messages
//       return 0;
//     }
//   };
//
// Rules:
//  - The most-derived constructor calls CreateThread() last (the thread calls virtuals).
//  - State that belongs to the thread is touched only on it; others PostThreadMsg().
//    Posting never keeps an object alive: take a reference on a pointed-to object
//    before posting and drop it in the handler (or when the post is not made).
//  - Messages still queued when the thread ends are discarded with the object.
//  - Ending: message 18, quitnotify(false) (flag and a wake-up) or quitnotify(true) (flag,
//    message 18 and join; called on the thread itself it only sets the flag). A self-deleting thread frees
//    itself when its body ends; call quitnotify(true) on one only while it is alive
//    (e.g. it only ends when told to). Other threads are deleted by their owner after
//    quitnotify(true) has returned (the destructor joins an ended thread that was
//    never joined, but deleting a thread that still runs is an error).
//  - Sockets created or attached on the thread (CPortSocket) are served by
//    ProcessSocketEventCallBack and must be used, closed and deleted on it only.
//  - A thread started while virtual time is installed (PortSimTime.h) takes part in it until its
//    body ends: its readiness passes and WaitReadableOrMessage wait on the virtual clock, real
//    sockets are only polled without waiting, and PostThreadMsg/Wake mark it busy at once.
class CPortThread {
 public:
  // Message 18 ends every CPortThread.
  static constexpr int32_t kMsgQuit = 18;
  // ProcessThreadMsg argument that takes everything queued.
  static constexpr int kAllMessages = 10000000;
  // Sockets per readiness wait.
  static constexpr int kBatchSize = 64;

  CPortThread();
  virtual ~CPortThread();
  CPortThread(const CPortThread&) = delete;
  CPortThread& operator=(const CPortThread&) = delete;

  // Starts the joinable POSIX thread; 1 on success, 0 on failure (no thread then).
  virtual int CreateThread();
  // The thread handle; 0 before CreateThread, after a failure, after quitnotify(true)
  // and once a self-deleting thread has detached itself.
  virtual pthread_t GetThreadHandle();

 protected:
  // Run on the thread: init(); when it returns 0, run() then deinit(). Overrides call
  // the base first; a non-zero init() result skips run() and deinit().
  virtual int init();
  virtual int deinit();
  virtual int run();

 public:
  // Base handler: -100 for a wrong check value, -1 (and the quit flag) for message 18,
  // else 0. Overrides call it first and return its result when that is negative.
  virtual int OnThreadMsg(tagPortThreadMsg& msg);
  // bWait true: takes the handle, sets the quit flag, posts message 18 and joins.
  // bWait false, or any call made on the thread itself (it cannot join itself): only
  // sets the quit flag (and ends a wait under way). Returns 0.
  virtual int quitnotify(bool bWait);

  // 1 when called on this object's thread.
  int IsSelfThread() const;
  bool IsQuitting() const { return m_bQuit.load(std::memory_order_acquire); }

  // Queues a message from any thread (this one included) and wakes the thread when it waits in
  // a readiness pass; returns 1.
  int PostThreadMsg(int32_t nMsgID, intptr_t wParam, intptr_t lParam, intptr_t pTarget);

  // From any thread: ends the owning thread's current wait at once (or its next one, when it
  // is not waiting), without a message. For work handed over through the thread's own lists
  // (a flag or queue it looks at every turn).
  void Wake();
  // Wakes every CPortThread object that exists (the clock's test hooks call it).
  static void WakeAll();

  // The queue lock; also guards lists a thread shares with outside callers.
  void ThreadLock() { m_csQueue.Lock(); }
  void ThreadUnLock() { m_csQueue.UnLock(); }

  // On the owning thread: handles up to n queued messages (n <= 1: one) in queue order;
  // returns how many were handled. A negative handler result stops the call: that
  // message is dropped and the rest taken go back to the head of the queue. Messages
  // posted by the handlers wait for the next call.
  int ProcessThreadMsg(int n);

  // On the owning thread: one readiness pass over the thread's sockets in ascending
  // descriptor order, in batches of kBatchSize, waiting at most ms milliseconds in all (with
  // more than one batch, one wait over every socket, then each batch looks without waiting);
  // waits ms when there is no socket. A queued message ends the waits at once (a message
  // posted before or during the pass). Returns the number of callbacks made.
  // Per batch, callbacks run in this order: failed connects OnConnect(1); writable
  // sockets (listener OnAccept(0), connecting OnConnect(0), else one-shot OnSend(0));
  // readable sockets (listener OnAccept(0), else OnReceive(0)). A socket closed or
  // detached by a callback gets no further callback in that batch. Not re-entrant:
  // callbacks must not run a pass themselves.
  int ProcessSocketEventCallBack(unsigned ms);

  // On the owning thread, for a thread that reads one descriptor of its own: waits at most ms
  // milliseconds (ms < 0: with no limit) until fd is readable or a message is queued (fd < 0:
  // only the message).
  // Returns 1 when fd is readable, else 0.
  int WaitReadableOrMessage(int fd, int ms);

  // Registry of the calling thread's CPortThread (found through the thread key).
  // Add: -1 when the caller is not on a CPortThread; keeps an existing entry for fd.
  // Del: -1 when not on a CPortThread or fd is not registered to pSocket.
  static int AddSocketCallBack(int fd, CPortSocket* pSocket);
  static int DelSocketCallBack(int fd, CPortSocket* pSocket);

  // The CPortThread running the calling thread, or null.
  static CPortThread* GetCurrentPortThread();
  // True while at least one CPortThread object exists (the key lives with them).
  static bool ThreadKeyExists();

 protected:
  // Used by ProcessThreadMsg: moves up to n messages from the head into out (n <= 1:
  // one); returns how many. Returns 0 at once, without locking, when the
  // has-messages flag is clear.
  int GetThreadMsg(std::vector<tagPortThreadMsg>& out, int n);

  std::atomic<bool> m_bQuit{false};
  std::atomic<bool> m_bSelfDelete{false};
  std::atomic<bool> m_bHasMsg{false};
  bool m_bSockSetChanged = false;  // owning thread only

  pthread_t m_hThread{};      // guarded by m_csQueue
  bool m_bHasHandle = false;  // guarded by m_csQueue
  std::atomic<pthread_t> m_tidSelf{};
  std::atomic<bool> m_bTidSet{false};

  CPortLock m_csQueue;
  std::deque<tagPortThreadMsg> m_queMsg;  // oldest first

  // Socket registry (owning thread only): descriptor -> socket, ascending.
  std::map<int, CPortSocket*> m_mapSocket;
  // Scratch lists of the readiness pass.
  std::vector<CPortSocket*> m_vecReadSet;  // the batch
  std::vector<uint8_t> m_vecWriteSet;      // per batch entry: waits for writability
  std::vector<uint8_t> m_vecErrorSet;      // per batch entry: connect in progress
  std::vector<CPortSocket*> m_vecRemoved;  // removed from the registry this batch
  std::vector<int> m_vecBatchFd;
  std::vector<struct pollfd> m_vecPoll;
  std::vector<tagPortThreadMsg> m_vecTaken;  // ProcessThreadMsg's scratch
  // How long a readiness pass over no sockets spins on the queue before it sleeps (owning thread
  // only; no spin unless a derived thread sets a time).
  CPortSpin m_spin;
  // Sizes of the batches waited on in the last pass (diagnostics and tests).
  std::vector<int> m_vecLastPassBatches;

  // Owning thread: true when a socket other than a listener is registered (a link in use).
  bool HoldsLinkSocket() const;

 private:
  static void* ThreadBody(void* pArg);
  void BindToCallingThread();
  int DispatchBatch();
  // Owning thread: waits at most nMaxWait ms until any registered socket is ready or a wake-up
  // comes; dispatches nothing.
  void WaitAnySocket(int nMaxWait);
  // Under m_csQueue, after a message was queued: signals the wake descriptor once per wait.
  void WakeLocked();
  // Owning thread, before a wait: clears the wake signal; returns the wait to use (0 when a
  // message is queued).
  int ArmWake(int nTimeout);
  // Owning thread, after the wait ArmWake began: posters stop writing wake-ups.
  void EndWait();
  // Owning thread: takes a wake-up the wait reported readable.
  void DrainWake();

  // Virtual time: the wait of a turn (ms < 0: no limit) unless a message, a Wake() or the quit
  // flag is there already; 0 after it, -1 when the thread is not in virtual time (wait for real).
  int SimWaitTurn(int ms);

  // The thread's virtual-time record while it takes part (set before it starts; cleared by it, and
  // read by wakers, under m_csQueue).
  PortSimPart* m_pSim = nullptr;
  int m_wakeFd = -1;                          // eventfd; -1 when none could be made
  std::atomic<bool> m_bWakeSignalled{false};  // a wake-up is written and not yet taken
  std::atomic<bool> m_bWaiting{false};        // the owning thread is in (or entering) a wait
  std::atomic<bool> m_bWakeAsked{false};      // Wake() was called; the next look ends the wait
};
