// CStun: the NAT classification after RFC 3489 (tests I, II, III and I repeated at the server's
// other address) in the program's framing, and the release of the test channel afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "nat/NatTestInterfaces.h"
#include "nat/NatWake.h"
#include "nat/StunMessage.h"

class CStun {
 public:
  enum : int { kStateIdle = 0, kStateReserving = 1, kStateTesting = 2 };
  static constexpr int kMaxSendsI = 21;   // tests I and I(2)
  static constexpr int kMaxSendsII = 10;  // tests II and III
  static constexpr int kReleaseTries = 11;
  static constexpr uint64_t kResendMs = 1000;
  static constexpr uint64_t kReleaseWaitMs = 100;

  CStun();
  virtual ~CStun();
  CStun(const CStun&) = delete;
  CStun& operator=(const CStun&) = delete;

  int GetTestState() const { return m_nTestState.load(std::memory_order_acquire); }
  bool IsThreadAlive() const { return m_bThreadAlive.load(std::memory_order_acquire); }

 protected:
  // What the test has learned so far. Slots: 0 test I, 1 test II, 2 test III, 3 test I(2).
  struct TEST_RECORD {
    bool bAnswered[4] = {false, false, false, false};
    int nSends[4] = {0, 0, 0, 0};
    bool bI2GaveUp = false;
    STUN_ADDRESS mapped;   // from test I
    STUN_ADDRESS changed;  // from test I: where test I(2) goes
    bool bSameMapping = true;
  };

  // On the test thread: runs the test on two fresh sockets and classifies the answers.
  int stunNatType2();
  // On the test thread: asks the server to free the channel.
  void ReleaseChannel();
  // New random bytes for every test of a session (kept across the resends of one test).
  void NewSessionIds();
  // The transaction id of a test of this session.
  void MakeId(uint8_t nTest, uint8_t out[kStunIdLen]) const;
  void CloseTestSockets();

  std::atomic<bool> m_bStop{false};
  std::atomic<bool> m_bThreadAlive{false};
  int m_fdTest1 = -1;  // tests I and I(2)
  int m_fdTest2 = -1;  // tests II and III
  std::atomic<int> m_nTestState{kStateIdle};
  uint32_t m_dwSessionTick = 0;
  uint32_t m_dwIdAddrIP = 0;  // host order; written into every id in network order
  uint32_t m_dwLocalIP = 0;   // host order, as given by the caller
  INatTypeBase* m_pSink = nullptr;
  uint16_t m_wServerPort = 0;
  uint32_t m_dwServerIP = 0;  // host order
  std::thread m_thread;
  CNatWake m_wake;

 private:
  // 1 sent, 0 nothing left to send, -1 send error.
  int SendDue(TEST_RECORD& rec);
  // -1 on a send error, else 1.
  int SendTest(int fd, uint8_t nTest, uint32_t dwChange, uint32_t dwIP, uint16_t wPort);
  void HandleAnswer(int fd, TEST_RECORD& rec);
  static bool Settled(const TEST_RECORD& rec);
  int Classify(const TEST_RECORD& rec) const;

  uint8_t m_random[5][7] = {};  // per test: I, II, III, I(2), release
};
