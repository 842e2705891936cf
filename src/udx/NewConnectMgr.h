// The connect thread's work: links waiting for their handshake, asked again about every 200 ms
// until they connect, are refused or time out; streams that waited for a link open once it is up.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "udx/PortFlexLock.h"
#include "udx/Thread.h"
#include "udx/UdxWaker.h"

class CNewConnect;

class CNewConnectMgr {
 public:
  static constexpr uint32_t kRetryMs = 200;  // between two requests of one link
  static constexpr int kRoundMs = 201;       // the thread's cadence when nothing wakes it

  CNewConnectMgr();
  ~CNewConnectMgr();
  CNewConnectMgr(const CNewConnectMgr&) = delete;
  CNewConnectMgr& operator=(const CNewConnectMgr&) = delete;

  // Files a pending link (with its own reference) unless its key is pending already; wakes the
  // thread so the first request leaves at once. True when filed now.
  bool AddNewConnect(CNewConnect* link, uint64_t key);
  // The pending link under key with a reference for the caller, or null.
  CNewConnect* GetConnect(uint64_t key);
  // Runs file() under the thread's lock while link is still the one pending under key, so a
  // stream it files on the link's waiting list is seen when the round lets the link go. False
  // (nothing run) when the link left meanwhile.
  bool FileWhilePending(uint64_t key, CNewConnect* link, const std::function<void()>& file);
  // Something changed (a link connected): the thread runs a round now.
  void Wake();

  // The thread (Start) or a test's own loop (Round) drives the work.
  void Start();
  // Ends the thread and cancels every pending link (its streams close with error 3).
  void Stop();
  int Round();
  int GetCount();

 private:
  void Checking();

  CPortFlexLock m_lock;
  std::map<uint64_t, CNewConnect*> m_map;
  CCustCallThread<CNewConnectMgr> m_thread;
  CUdxWaker m_waker;
  std::atomic<bool> m_bStopped{true};
  std::atomic<bool> m_bWoken{false};
};
