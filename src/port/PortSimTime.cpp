// Virtual-time scheduler: counts busy threads, moves the clock when none is busy, runs timed events.
#include "port/PortSimTime.h"

#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "port/PortTick.h"

std::atomic<bool> g_bPortSimOn{false};

struct PortSimPart {
  std::condition_variable cv;
  // Everything below is guarded by the scheduler's mutex, except evNext (the event's mutex).
  bool bAttached = false;              // counted by the scheduler (false: real time)
  bool bIdle = false;                  // inside a wait
  bool bPending = false;               // woken while busy: the next wait returns at once
  bool bReleased = false;              // the current wait has ended
  std::atomic<bool> aReleased{false};  // bReleased for the spin before the sleep (written under the mutex)
  int nResult = 0;                     // of the current wait: 1 woken, 0 due, -1 detached
  uint64_t due = CPortSimTime::kNever;
  uint64_t seq = 0;         // order among equal times, while waiting with a due
  bool bDriverRun = false;  // the driver waiting inside RunUntil
  bool bAside = false;      // serial mode: busy, but blocked outside the scheduler without the turn
  PortSimPart* evNext = nullptr;
};

namespace {

thread_local PortSimPart* t_pPart = nullptr;

// How long a thread that has started to wait looks for its wake-up before it sleeps.
constexpr int kSpinBeforeSleepUs = 20;

// (time, registration order) of a waiter's due or a timed event: the order items are taken in.
using Key = std::pair<uint64_t, uint64_t>;

struct Timer {
  std::function<void()> fn;
};

class CSimCore {
 public:
  std::mutex mu;
  std::atomic<uint64_t> now{0};

  // Under mu.
  bool bInstalled = false;
  int nBusy = 0;
  uint64_t nextSeq = 1;
  std::set<PortSimPart*> parts;
  std::set<std::pair<Key, PortSimPart*>> dues;  // idle waiters with a due
  std::map<Key, Timer> timers;
  std::map<uint64_t, uint64_t> timerAt;  // id (its seq) -> time, for CancelTimer
  PortSimPart* pDriver = nullptr;
  bool bStalled = false;
  std::function<void()> fnStall;
  // Serial mode: one taking-part thread runs at a time. pRunning holds the turn; busy threads
  // that wait for it queue in ready, in the order they were woken; a timed event's callback
  // holds the turn while it runs (bCallback).
  uint64_t nSeeds = 0;  // PortSimNextSeed's count since the installation
  bool bSerial = false;
  PortSimPart* pRunning = nullptr;
  bool bCallback = false;
  std::deque<PortSimPart*> ready;

  // Serial mode, under mu: p (busy) runs when the turn is free, else queues for it.
  void Enqueue(PortSimPart* p) {
    if (!bSerial) return;
    if (!pRunning && !bCallback) {
      pRunning = p;
      p->cv.notify_one();
    } else {
      ready.push_back(p);
    }
  }
  // Serial mode, under mu: the turn goes to the next ready thread (none while a callback runs).
  void PassTurn() {
    pRunning = nullptr;
    if (bCallback) return;
    while (!ready.empty()) {
      PortSimPart* next = ready.front();
      ready.pop_front();
      if (!next->bAttached) continue;
      pRunning = next;
      next->cv.notify_one();
      return;
    }
  }
  // Serial mode, under mu: waits until p holds the turn (or virtual time ends for it).
  void AwaitTurn(PortSimPart* p, std::unique_lock<std::mutex>& lk) {
    while (bSerial && bInstalled && p->bAttached && pRunning != p) p->cv.wait(lk);
  }
  void DropFromReady(PortSimPart* p) {
    for (auto it = ready.begin(); it != ready.end(); ++it)
      if (*it == p) {
        ready.erase(it);
        return;
      }
  }

  void Release(PortSimPart* p, int result) {
    if (p->due != CPortSimTime::kNever) dues.erase({{p->due, p->seq}, p});
    p->due = CPortSimTime::kNever;
    p->bIdle = false;
    p->bReleased = true;
    p->aReleased.store(true, std::memory_order_release);
    p->nResult = result;
    ++nBusy;
    // Serial mode: the thread wakes only when it gets the turn.
    if (bSerial) Enqueue(p);
    else p->cv.notify_one();
  }

  // Called with mu held whenever the busy count may have reached zero. Takes one item at a time
  // (a waiter's due or a timed event) in (time, registration) order until someone is busy.
  void Step(std::unique_lock<std::mutex>& lk) {
    while (bInstalled && nBusy == 0) {
      auto w = dues.begin();
      auto t = timers.begin();
      // Threads waiting with nothing that could wake them, or nothing but the driver's RunUntil
      // bound: a stall. (With no thread but the driver, its bound is simply the next thing.)
      bool bOnlyDriver = t == timers.end() && (w == dues.end() || parts.size() > 1);
      if (bOnlyDriver) {
        for (auto it = dues.begin(); it != dues.end(); ++it)
          if (!it->second->bDriverRun) {
            bOnlyDriver = false;
            break;
          }
      }
      if (bOnlyDriver) {
        Stall(lk);
        if (nBusy == 0 && !timers.empty()) continue;  // the handler gave the threads something to do
        return;
      }
      const bool bWaiterFirst = w != dues.end() && (t == timers.end() || w->first < t->first);
      const uint64_t at = bWaiterFirst ? w->first.first : t->first.first;
      if (at > now.load(std::memory_order_relaxed)) now.store(at, std::memory_order_release);
      if (bWaiterFirst) {
        Release(w->second, 0);
        return;
      }
      // The callback counts as busy while it runs, so no other thread moves the clock meanwhile.
      std::function<void()> fn = std::move(t->second.fn);
      timerAt.erase(t->first.second);
      timers.erase(t);
      ++nBusy;
      if (bSerial) bCallback = true;
      lk.unlock();
      fn();
      fn = nullptr;  // what it holds goes before the lock is taken again
      lk.lock();
      --nBusy;
      if (bCallback) {
        bCallback = false;
        if (!pRunning) PassTurn();
      }
    }
  }

  // Reports a stall, then ends the driver's RunUntil. The handler counts as busy while it runs.
  void Stall(std::unique_lock<std::mutex>& lk) {
    bStalled = true;
    const uint64_t at = now.load(std::memory_order_relaxed);
    std::function<void()> fn = fnStall;
    ++nBusy;
    if (bSerial) bCallback = true;
    lk.unlock();
    std::fprintf(stderr, "virtual time: stalled at %llu ms (every thread waits with no deadline)\n",
                 static_cast<unsigned long long>(at));
    if (fn) fn();
    fn = nullptr;
    lk.lock();
    --nBusy;
    if (bCallback) {
      bCallback = false;
      if (!pRunning) PassTurn();
    }
    if (bInstalled && pDriver && pDriver->bIdle && pDriver->bDriverRun) Release(pDriver, 0);
  }
};

CSimCore& Core() {
  static CSimCore* core = new CSimCore;  // never freed: threads may look at it at exit
  return *core;
}

uint64_t SimTickSource() { return Core().now.load(std::memory_order_acquire); }

bool Register(PortSimPart* p) {
  CSimCore& c = Core();
  std::lock_guard<std::mutex> lk(c.mu);
  if (!c.bInstalled) return false;
  p->bAttached = true;
  c.parts.insert(p);
  ++c.nBusy;
  c.Enqueue(p);
  return true;
}

void Unregister(PortSimPart* p) {
  CSimCore& c = Core();
  std::unique_lock<std::mutex> lk(c.mu);
  if (!p->bAttached) return;
  p->bAttached = false;
  c.parts.erase(p);
  // A record leaves from its own thread (busy) or from the thread that failed to start it.
  if (!p->bIdle) --c.nBusy;
  c.DropFromReady(p);
  if (c.pRunning == p) c.PassTurn();
  c.Step(lk);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Hooks

PortSimPart* PortSimCurrent() { return t_pPart; }

uint64_t PortSimNextSeed() {
  CSimCore& c = Core();
  std::lock_guard<std::mutex> lk(c.mu);
  return c.bInstalled ? ++c.nSeeds : 0;
}

uint64_t PortSimDueAfter(uint32_t ms) {
  if (ms == UINT32_MAX) return CPortSimTime::kNever;
  return Core().now.load(std::memory_order_acquire) + ms;
}

int PortSimWait(PortSimPart* p, uint64_t due) {
  CSimCore& c = Core();
  std::unique_lock<std::mutex> lk(c.mu);
  if (!p->bAttached) return -1;
  if (p->bIdle) {
    // A timed event's callback waiting on the thread that moves the clock: a broken rule.
    std::fprintf(stderr, "virtual time: a timed event's callback waited\n");
    std::abort();
  }
  if (p->bPending) {
    p->bPending = false;
    return 1;
  }
  if (due <= c.now.load(std::memory_order_relaxed)) return 0;
  p->bIdle = true;
  p->bReleased = false;
  p->aReleased.store(false, std::memory_order_relaxed);
  p->due = due;
  if (due != CPortSimTime::kNever) {
    p->seq = c.nextSeq++;
    c.dues.insert({{due, p->seq}, p});
  }
  --c.nBusy;
  if (c.pRunning == p) c.PassTurn();
  c.Step(lk);
  if (!p->bReleased) {
    // Threads of a simulation hand the clock to each other in quick turns: a short look before
    // the sleep takes most wake-ups without the sleep's cost, and gives way to runnable threads.
    lk.unlock();
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinBeforeSleepUs);
    while (!p->aReleased.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < end) sched_yield();
    lk.lock();
  }
  while (!p->bReleased) p->cv.wait(lk);
  c.AwaitTurn(p, lk);
  return p->nResult;
}

bool PortSimWake(PortSimPart* p) {
  CSimCore& c = Core();
  std::lock_guard<std::mutex> lk(c.mu);
  if (!p->bAttached) return false;
  if (p->bIdle) c.Release(p, 1);
  else p->bPending = true;
  return true;
}

PortSimPart* PortSimStartThread() {
  PortSimPart* p = new PortSimPart;
  if (!Register(p)) {
    delete p;
    return nullptr;
  }
  return p;
}

void PortSimBind(PortSimPart* p) {
  t_pPart = p;
  if (!p) return;
  // Serial mode: a new thread runs its first line only with the turn.
  CSimCore& c = Core();
  std::unique_lock<std::mutex> lk(c.mu);
  c.AwaitTurn(p, lk);
}

void PortSimBlockingBegin() {
  PortSimPart* p = t_pPart;
  if (!p || !PortSimOn()) return;
  CSimCore& c = Core();
  std::lock_guard<std::mutex> lk(c.mu);
  if (!c.bSerial || c.pRunning != p) return;
  p->bAside = true;
  c.PassTurn();
}

void PortSimBlockingEnd() {
  PortSimPart* p = t_pPart;
  if (!p || !PortSimOn()) return;
  CSimCore& c = Core();
  std::unique_lock<std::mutex> lk(c.mu);
  if (!p->bAside) return;
  p->bAside = false;
  c.Enqueue(p);
  c.AwaitTurn(p, lk);
}

void PortSimEnd(PortSimPart* p) {
  if (!p) return;
  if (t_pPart == p) t_pPart = nullptr;
  Unregister(p);
  delete p;
}

void PortSimListPush(PortSimPart** head, PortSimPart* p) {
  p->evNext = nullptr;
  PortSimPart** at = head;
  while (*at) at = &(*at)->evNext;
  *at = p;
}

void PortSimListRemove(PortSimPart** head, PortSimPart* p) {
  for (PortSimPart** at = head; *at; at = &(*at)->evNext) {
    if (*at == p) {
      *at = p->evNext;
      p->evNext = nullptr;
      return;
    }
  }
}

void PortSimListWake(PortSimPart** head, bool bAll) {
  while (PortSimPart* p = *head) {
    *head = p->evNext;
    p->evNext = nullptr;
    PortSimWake(p);
    if (!bAll) return;
  }
}

// ---------------------------------------------------------------------------------------------
// Driver

CPortSimTime::CPortSimTime(uint64_t startMs) {
  CSimCore& c = Core();
  if (PortTickIsReplaced() || t_pPart) {
    std::fprintf(stderr, "CPortSimTime: the tick is already replaced or this thread takes part\n");
    std::abort();
  }
  {
    std::lock_guard<std::mutex> lk(c.mu);
    if (c.bInstalled) {
      std::fprintf(stderr, "CPortSimTime: one instance at a time\n");
      std::abort();
    }
    c.bInstalled = true;
    c.nSeeds = 0;
    c.nBusy = 0;  // nextSeq goes on: an id from an earlier installation never names a new timer
    c.bStalled = false;
    c.now.store(startMs, std::memory_order_release);
  }
  PortSimPart* p = new PortSimPart;
  Register(p);
  {
    std::lock_guard<std::mutex> lk(c.mu);
    c.pDriver = p;
  }
  t_pPart = p;
  g_bPortSimOn.store(true, std::memory_order_release);
  PortTickSetSourceForTest(&SimTickSource);
}

CPortSimTime::~CPortSimTime() {
  CSimCore& c = Core();
  std::map<Key, Timer> dropped;
  {
    std::lock_guard<std::mutex> lk(c.mu);
    for (PortSimPart* p : c.parts) {
      if (p != c.pDriver && !p->bIdle)
        std::fprintf(stderr, "CPortSimTime: uninstalled while a thread that takes part is busy\n");
    }
    c.bInstalled = false;
    for (PortSimPart* p : c.parts) {
      p->bAttached = false;
      if (p->bIdle) {
        p->bIdle = false;
        p->bReleased = true;
        p->aReleased.store(true, std::memory_order_release);
        p->nResult = -1;
        p->cv.notify_one();
      }
    }
    c.parts.clear();
    c.dues.clear();
    c.ready.clear();
    c.pRunning = nullptr;
    c.bCallback = false;
    c.bSerial = false;
    dropped.swap(c.timers);
    c.timerAt.clear();
    c.nBusy = 0;
    c.fnStall = nullptr;
  }
  PortSimPart* pDriver = nullptr;
  {
    std::lock_guard<std::mutex> lk(c.mu);
    pDriver = c.pDriver;
    c.pDriver = nullptr;
  }
  if (t_pPart == pDriver) t_pPart = nullptr;
  delete pDriver;
  g_bPortSimOn.store(false, std::memory_order_release);
  PortTickSetSourceForTest(nullptr);
}

uint64_t CPortSimTime::Now() const { return Core().now.load(std::memory_order_acquire); }

bool CPortSimTime::RunUntil(const std::function<bool()>& pred, uint64_t maxMs, uint64_t checkEveryMs) {
  CSimCore& c = Core();
  PortSimPart* p = nullptr;
  {
    std::lock_guard<std::mutex> lk(c.mu);
    p = c.pDriver;
    c.bStalled = false;
  }
  const uint64_t end = Now() + maxMs;
  for (;;) {
    if (pred()) return true;
    const uint64_t now = Now();
    if (now >= end) return false;
    {
      std::lock_guard<std::mutex> lk(c.mu);
      if (c.bStalled) return false;
      p->bDriverRun = true;
    }
    const uint64_t due = checkEveryMs > 0 && now + checkEveryMs < end ? now + checkEveryMs : end;
    PortSimWait(p, due);
    std::lock_guard<std::mutex> lk(c.mu);
    p->bDriverRun = false;
  }
}

bool CPortSimTime::RunFor(uint64_t ms) {
  RunUntil([] { return false; }, ms);
  return !Stalled();
}

void CPortSimTime::SetSerial(bool on) {
  CSimCore& c = Core();
  std::lock_guard<std::mutex> lk(c.mu);
  c.bSerial = on;
  // The driver, the only thread so far, holds the turn.
  c.pRunning = on ? c.pDriver : nullptr;
  c.ready.clear();
}

bool CPortSimTime::Stalled() const {
  CSimCore& c = Core();
  std::lock_guard<std::mutex> lk(c.mu);
  return c.bStalled;
}

void CPortSimTime::SetStallHandler(std::function<void()> fn) {
  CSimCore& c = Core();
  std::lock_guard<std::mutex> lk(c.mu);
  c.fnStall = std::move(fn);
}

int CPortSimTime::Participants() const {
  CSimCore& c = Core();
  std::lock_guard<std::mutex> lk(c.mu);
  return static_cast<int>(c.parts.size());
}

int CPortSimTime::Busy() const {
  CSimCore& c = Core();
  std::lock_guard<std::mutex> lk(c.mu);
  return c.nBusy;
}

uint64_t CPortSimTime::AddTimer(uint64_t atMs, std::function<void()> fn) {
  CSimCore& c = Core();
  std::lock_guard<std::mutex> lk(c.mu);
  if (!c.bInstalled) return 0;
  const uint64_t id = c.nextSeq++;
  const uint64_t now = c.now.load(std::memory_order_relaxed);
  if (atMs < now) atMs = now;
  c.timers.emplace(Key{atMs, id}, Timer{std::move(fn)});
  c.timerAt.emplace(id, atMs);
  return id;
}

bool CPortSimTime::CancelTimer(uint64_t id) {
  CSimCore& c = Core();
  std::function<void()> dropped;
  std::lock_guard<std::mutex> lk(c.mu);
  auto it = c.timerAt.find(id);
  if (it == c.timerAt.end()) return false;
  auto t = c.timers.find(Key{it->second, id});
  if (t != c.timers.end()) {
    dropped = std::move(t->second.fn);
    c.timers.erase(t);
  }
  c.timerAt.erase(it);
  return true;
}

void CPortSimTime::WakeDriver() {
  CSimCore& c = Core();
  std::lock_guard<std::mutex> lk(c.mu);
  PortSimPart* p = c.pDriver;
  if (!p || !p->bAttached) return;
  if (p->bIdle) c.Release(p, 1);
  else p->bPending = true;
}

// ---------------------------------------------------------------------------------------------

CPortSimTimeTicket::CPortSimTimeTicket() {
  if (PortSimOn()) m_pPart = PortSimStartThread();
}

CPortSimTimeTicket::~CPortSimTimeTicket() { PortSimEnd(m_pPart); }

CPortSimTimeTicket::CPortSimTimeTicket(CPortSimTimeTicket&& other) noexcept : m_pPart(other.m_pPart) {
  other.m_pPart = nullptr;
}

CPortSimTimeThread::CPortSimTimeThread() {
  if (!PortSimOn() || t_pPart) return;
  m_pPart = PortSimStartThread();
  PortSimBind(m_pPart);
}

CPortSimTimeThread::CPortSimTimeThread(CPortSimTimeTicket&& ticket) {
  PortSimPart* p = ticket.m_pPart;
  ticket.m_pPart = nullptr;
  if (t_pPart) {
    PortSimEnd(p);  // the thread takes part already
    return;
  }
  m_pPart = p;
  PortSimBind(p);
}

CPortSimTimeThread::~CPortSimTimeThread() { PortSimEnd(m_pPart); }
