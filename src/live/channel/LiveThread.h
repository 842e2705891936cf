// CLiveThread: a live thread: runs its channels each turn, handles the live messages posted to
// them, serves their sockets and ends itself when it has been without channels for 20 s. Between
// turns it waits until a channel's next timer is due, a socket is ready or a message comes.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "port/PortLock.h"
#include "port/PortThread.h"

class CLiveManager;
class CLiveSession;

// Made by the live manager for a new channel; deletes itself when its loop ends. The channel
// list, the clock and the channels themselves are touched on the thread only; the manager
// counts the channels it gave the thread (under the manager's lock) so that the thread never
// ends with a start message still on its way.
class CLiveThread : public CPortThread {
 public:
  static constexpr uint32_t kIdleQuitMs = 20000;
  // The turn's wait while a quitting manager may still have a channel on its way here, and the
  // longest wait otherwise (one readiness wait covers every socket, however many).
  static constexpr unsigned kSocketWaitMs = 10;
  static constexpr unsigned kMaxWaitMs = 1000;

  // Registers with its manager (required) and starts the thread.
  explicit CLiveThread(CLiveManager* pMgr);

  CPortLock* GetPacketLock() { return &m_csPacket; }
  CPortLock* GetSecondLock() { return &m_csSecond; }
  CLiveManager* GetManager() const { return m_pMgr; }
  // Takes a channel off the list (no reference is dropped here).
  void RemoveLiveSession(CLiveSession* pSession);
  // Channels the manager gave this thread that have not left it yet; the manager's lock
  // guards the changes.
  int GetAssignedCount() const { return m_nAssigned.load(std::memory_order_acquire); }
  void AddAssigned() { m_nAssigned.fetch_add(1, std::memory_order_acq_rel); }
  // Channels on the list now (any thread; a snapshot).
  int GetSessionCount() const { return m_nSessions.load(std::memory_order_acquire); }
  // The thread runs (CreateThread succeeded).
  bool IsStarted() const { return m_bStarted.load(std::memory_order_acquire); }

  int OnThreadMsg(tagPortThreadMsg& msg) override;

 protected:
  // For a derived thread that adds message handlers: registers only; the derived constructor
  // calls Start last.
  CLiveThread(CLiveManager* pMgr, bool bDeferStart);
  void Start();
  ~CLiveThread() override;
  int init() override;
  int deinit() override;
  int run() override;

 private:
  void HandleChannelMsg(tagPortThreadMsg& msg, CLiveSession* pSession);
  void StartSession(CLiveSession* pSession);
  void LeaveSession(CLiveSession* pSession);
  void ShutdownSessions();
  bool IdleQuitDue();
  // How long the turn may wait for sockets and messages: until the channels' next timer (or
  // the idle end), at once when a channel has work now.
  unsigned NextWaitMs() const;

  CLiveManager* m_pMgr;
  CPortLock m_csPacket;
  CPortLock m_csSecond;
  std::vector<CLiveSession*> m_vecSessions;  // one reference each
  std::atomic<int> m_nSessions{0};
  std::atomic<int> m_nAssigned{0};
  std::atomic<bool> m_bStarted{false};
  uint32_t m_nTime = 0;
  uint64_t m_u64Tick = 0;
  uint64_t m_u64IdleSinceTick = 0;
  // After the loop: channels that still arrive are taken down instead of started.
  bool m_bDraining = false;
};
