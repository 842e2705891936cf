// The per-stream send queues of one link with their round robin: each stream with queued packets
// gives at most one packet per round, in identifier order, so streams share the link evenly.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "udx/PortFlexLock.h"

class CUdxBuff;

class CStreamBuffMgr : public CPortFlexLock {
 public:
  static constexpr uint32_t kMaxRound = 100000;  // above it every round number starts again

  CStreamBuffMgr();
  ~CStreamBuffMgr();
  CStreamBuffMgr(const CStreamBuffMgr&) = delete;
  CStreamBuffMgr& operator=(const CStreamBuffMgr&) = delete;

  // Appends a packet to a stream's queue (taking its own reference); a stream seen for the first
  // time starts at the current round, so it sends from the next round on.
  void AddBuff(int id, CUdxBuff* buff);
  // The next packet in round-robin order with the caller's reference; null when every queue is
  // empty.
  CUdxBuff* GetBuff();
  // Up to n packets in round-robin order appended to out (each with the caller's reference),
  // under one hold of the lock; how many.
  int GetBuffs(std::vector<CUdxBuff*>& out, int n);
  // Packets queued for a stream (0 for an unknown one).
  int GetBuffSize(int id);
  int GetTotal();
  void RemoveStreamBuffs(int id);
  void Clear();
  uint32_t GetRound();

 private:
  CUdxBuff* TakeNext();  // under the lock

  struct Stream {
    uint32_t round = 0;
    std::deque<CUdxBuff*> queue;
  };

  std::map<int, Stream> m_streams;
  std::set<int> m_active;  // streams with queued packets
  uint32_t m_round = 0;
  int m_cursor = -1;  // the stream served last in the current round
  int m_total = 0;
};
