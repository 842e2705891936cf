// Test harness: a CPortThread running the standard turn (turn hook, messages, one socket
// pass) that runs closures on itself synchronously, for tests of thread-owned objects.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include "port/PortEvent.h"
#include "port/PortThread.h"

class CPortLoopThread : public CPortThread {
 public:
  static constexpr int32_t kMsgCall = 1000;

  // A subclass passes bStart false and calls CreateThread() at the end of its own
  // constructor, so the thread never runs before the object is complete.
  explicit CPortLoopThread(unsigned nPassMs = 10, bool bStart = true) : m_nPassMs(nPassMs) {
    if (bStart) CreateThread();
  }
  // Joins before the derived part goes away, so the thread never sees a half-destroyed object.
  ~CPortLoopThread() override { quitnotify(true); }

  // Runs fn on the thread, between two turns' socket passes, and waits for it.
  void Call(std::function<void()> fn) {
    Request req{std::move(fn), false};
    m_ev.pLock();
    PostThreadMsg(kMsgCall, reinterpret_cast<intptr_t>(&req), 0, 0);
    if (!m_ev.pWaitFor(30000, [&] { return req.bDone; })) {
      // The request lives on this stack: never return while the thread may still use it.
      std::fprintf(stderr, "CPortLoopThread::Call timed out\n");
      std::abort();
    }
    m_ev.pUnLock();
  }

  // Run at the top of every turn, on the thread (the turn's timer duties). Set via Call.
  std::function<void()> m_fnTurn;

  // Socket-pass figures, for tests running on the thread.
  const std::vector<int>& LastPassBatches() const { return m_vecLastPassBatches; }
  size_t RegisteredSockets() const { return m_mapSocket.size(); }

 protected:
  int run() override {
    while (!IsQuitting()) {
      if (m_fnTurn) m_fnTurn();
      ProcessThreadMsg(kAllMessages);
      ProcessSocketEventCallBack(m_nPassMs);
    }
    return 0;
  }

  int OnThreadMsg(tagPortThreadMsg& msg) override {
    const int r = CPortThread::OnThreadMsg(msg);
    if (r < 0) return r;
    if (msg.nMsgID == kMsgCall) {
      Request* pReq = reinterpret_cast<Request*>(msg.wParam);
      pReq->fn();
      m_ev.pLock();
      pReq->bDone = true;
      m_ev.ResetEvent();  // several callers may wait on this one event
      m_ev.pUnLock();
    }
    return 0;
  }

 private:
  struct Request {
    std::function<void()> fn;
    bool bDone;
  };
  unsigned m_nPassMs;
  CPortEvent m_ev;
};
