// CWorkThread: the engine's work thread. It owns the TCP and UDP listeners on one port,
// starts the live manager and the transport, registers a user id, fetches the tracker list,
// runs the application's queries and ticks the tracker session, NAT test, negotiation,
// transport tasks, flow renewal and live manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/ThreadPayload.h"
#include "port/PortThread.h"

class CEngineContext;
class CPortSocket;
class CUdpRecvThread;

// The texts of a film question (messages 2174 to 2176): the hash text and, for the next and
// previous parts, the current name.
struct QUERY_TEXTS_PAYLOAD final : public CThreadPayload {
  QUERY_TEXTS_PAYLOAD(const char* pHash, const char* pName) : strHash(pHash), strName(pName) {}
  std::string strHash, strName;
};

class CWorkThread : public CPortThread {
 public:
  // Tracker list renewal after success, and the retry delay after a failure (seconds).
  static constexpr long kTrackerListRenewSec = 7200;
  static constexpr long kTrackerListRetrySec = 120;
  // Listeners are re-made after ENOTCONN at most this often (seconds).
  static constexpr long kRelistenMinSec = 31;
  // Flow figures are renewed this often (ms).
  static constexpr uint64_t kFlowRenewMs = 2000;
  // For this long after it starts the loop turns on short slices (start-up's exchanges).
  static constexpr uint64_t kStartUpShortTurnsMs = 1000;
  // Longest single wait of an idle turn: only a bound on one wait, no timer of its own.
  static constexpr int kLongestWaitMs = 60000;

  // Stores itself in the context, self-deleting, starts at once.
  explicit CWorkThread(CEngineContext& ctx);
  CEngineContext& Context() const { return m_ctx; }

  bool IsHaveTrackerList() const;
  // The next turn queries the tracker list again (the caller wakes the thread: WakeWorkThread).
  void LogonTrackerNotify() { m_nLastTrackerQuery.store(0); }

  // Work thread only.
  int GetLogonTrackerAddr(const char* peerId20, std::string& out, int);
  int GetAnnounceTrackerAddr(const char* hash20, std::string& out, int);
  int GetTrackerAddrList();
  uint32_t RegNewUID(const char* firstMac, const char* allMacs);

  // Listeners (work thread only): 0 on success, -1 when asked to quit before both bound.
  int CreateListenSocket();
  void CloseListenSocket();
  int GetUdpSocket() const { return m_nUdpSocket.load(); }
  // The flow figures have been renewed this many times (tests).
  int GetFlowRenewCount() const { return m_nFlowRenewals.load(); }
  // Turns of the loop so far (tests).
  uint64_t GetTurnCount() const { return m_u64Turns.load(); }

  int OnThreadMsg(tagPortThreadMsg& msg) override;

 protected:
  ~CWorkThread() override;
  int init() override;
  int run() override;
  int deinit() override;

 private:
  void QueryTrackerList(long now);
  void DiscardQueuedMessages();
  void HandleQueryMessage(tagPortThreadMsg& msg);
  void RestartListeners();
  // How long the turn may wait for sockets, messages or a wake-up: until the next duty is due.
  int TurnWaitMs(uint64_t tick);

  CEngineContext& m_ctx;
  std::atomic<int> m_nUdpSocket{-1};
  CPortSocket* m_pTcpListener = nullptr;
  long m_nListenTime = 0;
  std::atomic<long> m_nLastTrackerQuery{0};
  std::vector<std::string> m_vecLists[3];
  int32_t m_nReplyNumber = 0;
  uint64_t m_u64LastFlowTick = 0;
  uint64_t m_u64RunTick = 0;
  std::atomic<int> m_nFlowRenewals{0};
  std::atomic<uint64_t> m_u64Turns{0};
};

// From any thread: the engine's work thread looks at its hand-over lists now (a tracker request
// or packet, a relayed message, a stream to take over) instead of at its next due timer.
void WakeWorkThread(CEngineContext& ctx);
