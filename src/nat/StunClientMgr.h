// CStunClientMgr: decides the engine's NAT type when the tracker reports a public address: from
// the cached result, from the device's own addresses, or by a NAT test whose result it caches
// and posts to the engine's work thread as message 2204. At most one test at a time, 300 s at most.
#pragma once

#include <atomic>
#include <cstdint>

#include "nat/NatTestInterfaces.h"
#include "nat/NatTestSettings.h"

// How an engine drives it (all on its work thread), through its own CNatTestSlot:
//   at start-up:        slot.Configure({host, natinfo.cfg store, client settings});
//   new public address: the engine's NAT type = slot.StartStunCheck(external, port, local);
//   every turn:         slot.Tick(now);
//   message 2204:       if (slot.IsCurrentTest(wParam)) { a non-zero lParam becomes the NAT
//                       type; slot.EndTest(); }  (otherwise ignore it)
//   end of the loop:    slot.EndTest();
// The static functions of CStunClientMgr act on one process-wide slot (a host driving a single
// engine's manager, as the NAT tests do).
class CPortThread;
class INatInfoStore;
class INatTestHost;

// What the manager works with; given once by the engine's assembly.
struct NAT_MGR_CONFIG {
  INatTestHost* pHost = nullptr;    // the engine's state and work thread
  INatInfoStore* pStore = nullptr;  // natinfo.cfg; null: no cache
  NAT_TEST_SETTINGS client;         // reservation port and message key
};

class CStunClientMgr;

// One engine's NAT test: its configuration and the test now running, if any.
class CNatTestSlot {
 public:
  CNatTestSlot() = default;
  ~CNatTestSlot() { EndTest(); }
  CNatTestSlot(const CNatTestSlot&) = delete;
  CNatTestSlot& operator=(const CNatTestSlot&) = delete;

  void Configure(const NAT_MGR_CONFIG& cfg) { m_config = cfg; }
  int StartStunCheck(uint32_t dwPublicIP, uint16_t wPublicPort, uint32_t dwLocalIP);
  int DoTestNatType(uint32_t dwLocalIP);
  CStunClientMgr* Instance();
  CStunClientMgr* Current() const { return m_pCurrent; }
  void Tick(long nNow);
  uint64_t NextDueTick() const;
  bool IsCurrentTest(intptr_t wParam) const;
  void EndTest();
  int GetNatInfo(uint32_t& dwIP, int& nType, int64_t& nTestTime) const;
  int SetNatInfo(uint32_t dwIP, int nType) const;

 private:
  friend class CStunClientMgr;
  NAT_MGR_CONFIG m_config;
  CStunClientMgr* m_pCurrent = nullptr;
};

class CStunClientMgr final : public INatTypeBase {
 public:
  // Message to the work thread: wParam the test's id (GetTestId), lParam the engine NAT type
  // found (0 = none).
  static constexpr int32_t kMsgNatTestOver = 2204;
  static constexpr uint64_t kTestLimitMs = 300000;
  static constexpr int64_t kCacheFreshSec = 86400;

  // Sets the host, the store and the client settings. Work thread, while no test runs.
  static void Configure(const NAT_MGR_CONFIG& cfg);

  // The tracker reported public address dwPublicIP (host order; the port is not used); dwLocalIP
  // is the engine's local address (host order). Returns the engine NAT type to use now, and
  // starts a test when one is needed. Work thread.
  static int StartStunCheck(uint32_t dwPublicIP, uint16_t wPublicPort, uint32_t dwLocalIP);
  // Starts a test from local address dwLocalIP (host order). 1 when started; 0 when a manager
  // exists already (a test runs) or the test service refused (the manager then stays until the
  // time limit). Work thread.
  static int DoTestNatType(uint32_t dwLocalIP);
  // The current manager, made when there is none. Work thread.
  static CStunClientMgr* Instance();
  // The current manager, or null when no test runs. Work thread.
  static CStunClientMgr* Current();

  // The work thread's per-turn call: RunCallBack of the current manager, if any.
  static void Tick(long nNow);
  // The tick by which Tick next has something to do: the running test's time limit, UINT64_MAX
  // while none runs. Work thread.
  static uint64_t NextDueTick();
  // True when wParam of a message 2204 names the current manager's test. Work thread.
  static bool IsCurrentTest(intptr_t wParam);
  // Destroys and deletes the current manager, if any (after its 2204, and at the end of the
  // work thread). Work thread.
  static void EndTest();

  // The cached record (through the store); 1 when it gives a non-zero address.
  static int GetNatInfo(uint32_t& dwIP, int& nType, int64_t& nTestTime);
  // Records address and type, decided now.
  static int SetNatInfo(uint32_t dwIP, int nType);

  // Test thread: records a result and posts message 2204.
  void OnNatTypeComplete(int nNatType) override;
  void OnFireWallComplete(int) override {}
  // Work thread, every turn: once more than 300 s of the tick clock have passed since the
  // manager was made, posts 2204 with no result (again every turn until the test is ended).
  void RunCallBack(long nNow);
  // Stops the test service (waiting for its thread) and leaves its slot. The caller then deletes
  // the manager.
  void Destroy();

  intptr_t GetTestId() const { return m_nTestId; }
  int GetResult() const { return m_nResult.load(std::memory_order_acquire); }

  ~CStunClientMgr() override;

 private:
  friend class CNatTestSlot;
  explicit CStunClientMgr(CNatTestSlot& slot);
  void Post(int nResult);

  CNatTestSlot& m_slot;
  INatTypeSink* m_pService = nullptr;
  std::atomic<int> m_nResult{0};
  uint64_t m_u64StartTick = 0;
  intptr_t m_nTestId = 0;
  NAT_MGR_CONFIG m_cfg;  // the test thread reads this copy
  CPortThread* m_pWorkThread = nullptr;
};

