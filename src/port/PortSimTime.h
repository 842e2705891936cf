// Virtual time for many threads in one process: while installed, the millisecond tick moves only
// when every thread that takes part waits, and then jumps straight to the next deadline or timed event.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

struct PortSimPart;  // one taking-part thread's record (PortSimTime.cpp)

// How it works:
//  - CPortSimTime installs it (one instance at a time, never beside CUdxSimClock or another
//    replaced tick source) and uninstalls it when destroyed. While installed GetTickCount64()
//    reads the virtual clock, which starts at startMs.
//  - Taking part: every CPortThread started (CreateThread) while installed, from the call that
//    starts it until its body ends; the thread that made the CPortSimTime (the driver); and any
//    thread that holds a CPortSimTimeThread (a test's own thread, a std::thread of the engine).
//    Threads that do not take part are invisible to the clock: their waits are real waits.
//  - A thread that takes part counts as busy except while inside one of these waits:
//      CPortThread::ProcessSocketEventCallBack and WaitReadableOrMessage, CPortEvent::pWait and
//      pWaitFor (with or without a time limit), Sleep(ms).
//    A thread blocked anywhere else (a join, a plain mutex or condition variable, a blocking
//    read) counts as busy and holds the clock meanwhile. Sockets are not simulated: a readiness
//    pass polls the thread's real sockets without blocking, and only when none was ready waits
//    virtually for the pass's time (a datagram arriving on a real socket meanwhile is seen at the
//    next pass, not at once). Simulated links hand their data over through messages, Wake() or a
//    CPortEvent instead.
//  - A wake-up (PostThreadMsg, Wake, SetEvent/ResetEvent with a waiter, a deadline reached) marks
//    the woken thread busy inside the call that wakes it, before the waker goes on, so the count
//    of busy threads never reaches zero while work is handed over.
//  - When the last busy thread starts waiting (or ends), that thread moves the clock: it takes
//    the earliest of the waiters' deadlines and the timed events (AddTimer), ordered by time and
//    then by the order they were registered, sets the clock to its time, and either wakes that
//    waiter or runs that event's callback (on itself, under no lock of the scheduler; the
//    callback may wake threads but must not wait). It takes the next one only when nobody is busy
//    again, so each wake-up's work settles before the next item: a run repeats as far as the
//    threads' own handovers do.
//  - Nothing left to wait for (every thread idle, no deadline, no timed event; the driver's own
//    RunUntil bound does not count) is a stall: it is reported on standard error and to the stall
//    handler, and ends the driver's RunUntil with Stalled() true, instead of hanging.
//  - CPortSpin does not spin while installed (a spinner is busy: it would hold the clock). The
//    scheduler's own waits look for their wake-up for some microseconds before they sleep; the
//    thread counts as idle meanwhile, so the clock moves, and quick turns between threads cost no
//    sleep.
//  - Uninstalling needs every other participant to have ended or to wait. Threads still waiting
//    are woken and from then on wait in real time (a virtual deadline they had becomes a wait of
//    the same length on the real clock); timed events not yet run are dropped.
//  - While not installed every hook costs one atomic load (PortSimOn()).
class CPortSimTime {
 public:
  static constexpr uint64_t kNever = UINT64_MAX;

  // Installs virtual time at startMs; the calling thread takes part as the driver (busy).
  explicit CPortSimTime(uint64_t startMs = 1000000);
  // Uninstalls and restores the real clock; call it on the driver's thread.
  ~CPortSimTime();
  CPortSimTime(const CPortSimTime&) = delete;
  CPortSimTime& operator=(const CPortSimTime&) = delete;

  // Virtual milliseconds (GetTickCount64() reads the same while installed).
  uint64_t Now() const;

  // Driver's thread: waits while the other threads run and the clock moves, and looks at pred
  // at the start, whenever WakeDriver() is called, every checkEveryMs virtual ms (0: no period)
  // and at the end. True as soon as pred() holds; false once maxMs virtual ms have passed or the
  // threads stalled (Stalled()). pred runs on the driver's thread while others may run: what it
  // reads must be guarded or atomic.
  bool RunUntil(const std::function<bool()>& pred, uint64_t maxMs, uint64_t checkEveryMs = 0);
  // Driver's thread: lets maxMs virtual ms pass (false when the threads stalled first).
  bool RunFor(uint64_t ms);
  // True when the last RunUntil ended in a stall.
  bool Stalled() const;
  // Called on the thread that found a stall, under no lock; like a timed event it may wake
  // threads but must not wait. May be empty.
  void SetStallHandler(std::function<void()> fn);

  // Serial mode (set on the driver's thread before any other thread takes part): one taking-part
  // thread runs at a time, the others that are busy wait for the turn in the order they were
  // woken, and a timed event's callback runs alone; so a run repeats as long as the threads'
  // own choices do. A thread about to block outside the scheduler on another taking-part thread
  // (a join) gives the turn away first (PortSimBlockingBegin/End).
  void SetSerial(bool on);

  // Threads taking part, and how many of them are busy (diagnostics and tests).
  int Participants() const;
  int Busy() const;

  // Any thread, while installed: runs fn at virtual time atMs (at once, on the next move of the
  // clock, when atMs has passed). Returns an id for CancelTimer, or 0 when nothing is installed.
  static uint64_t AddTimer(uint64_t atMs, std::function<void()> fn);
  // Removes a timer not yet run; false when it ran, runs or was never there.
  static bool CancelTimer(uint64_t id);
  // Any thread: the driver, waiting in RunUntil, looks at its predicate now (busy from here on).
  static void WakeDriver();
};

// Made on a thread that starts another one (a std::thread), before the start: the new thread
// counts as busy from here, so the clock cannot move before it runs; moved into the new thread and
// handed to its CPortSimTimeThread. A ticket destroyed unused gives the count back. Empty when
// virtual time is not installed.
class CPortSimTimeTicket {
 public:
  CPortSimTimeTicket();
  ~CPortSimTimeTicket();
  CPortSimTimeTicket(CPortSimTimeTicket&& other) noexcept;
  CPortSimTimeTicket& operator=(CPortSimTimeTicket&&) = delete;
  CPortSimTimeTicket(const CPortSimTimeTicket&) = delete;
  CPortSimTimeTicket& operator=(const CPortSimTimeTicket&) = delete;

 private:
  friend class CPortSimTimeThread;
  PortSimPart* m_pPart = nullptr;
};

// The calling thread takes part while this object lives (busy until it waits). Made and
// destroyed on that thread; does nothing when virtual time is not installed or the thread
// already takes part. Without a ticket the thread counts only from here: a thread another one
// starts should take a ticket, or the clock may move before it gets here.
class CPortSimTimeThread {
 public:
  CPortSimTimeThread();
  explicit CPortSimTimeThread(CPortSimTimeTicket&& ticket);
  ~CPortSimTimeThread();
  CPortSimTimeThread(const CPortSimTimeThread&) = delete;
  CPortSimTimeThread& operator=(const CPortSimTimeThread&) = delete;

 private:
  PortSimPart* m_pPart = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Hooks for the port primitives (CPortThread, CPortEvent, Sleep, CPortSpin, the tick).

extern std::atomic<bool> g_bPortSimOn;

// True while virtual time is installed (the only cost of the hooks when it is not).
inline bool PortSimOn() { return g_bPortSimOn.load(std::memory_order_acquire); }
// The calling thread's record, or null when it does not take part.
PortSimPart* PortSimCurrent();
// While installed: 1, 2, 3, ... counted from each installation, in the order of the calls (a
// seed for what must repeat from run to run, such as a component's random draws). 0 when not
// installed.
uint64_t PortSimNextSeed();
// Virtual time ms from now (kNever for ms == UINT32_MAX, i.e. CPortEvent::kInfinite).
uint64_t PortSimDueAfter(uint32_t ms);
// The calling thread (record p) waits until woken or until the clock reaches due (kNever: no
// limit). 1 when woken (possibly only because of a wake-up given while it was busy), 0 when due
// came, -1 when p is not in virtual time (never was, or uninstalled since): wait in real time.
int PortSimWait(PortSimPart* p, uint64_t due);
// Any thread: wakes p (busy at once) or, when p is busy, makes its next wait return at once.
// False when p is not in virtual time (the caller wakes it the real way).
bool PortSimWake(PortSimPart* p);
// A thread about to be started takes part from now (busy); null when not installed. The new
// thread binds it first (PortSimBind); PortSimEnd on the thread, or on the starter when the
// start failed, ends it and frees the record.
PortSimPart* PortSimStartThread();
void PortSimBind(PortSimPart* p);
// Serial mode: around a blocking call that waits for another taking-part thread outside the
// scheduler (a join), the calling thread gives the turn away and takes it back (it stays busy).
void PortSimBlockingBegin();
void PortSimBlockingEnd();
void PortSimEnd(PortSimPart* p);
// CPortEvent's list of waiting records (guarded by the event's mutex).
void PortSimListPush(PortSimPart** head, PortSimPart* p);
void PortSimListRemove(PortSimPart** head, PortSimPart* p);
// Wakes the oldest waiter (bAll: every waiter) and takes it off the list.
void PortSimListWake(PortSimPart** head, bool bAll);
