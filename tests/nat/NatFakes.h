// Test stand-ins around the NAT test: a sink that records results, and a result store in memory
// that counts its writes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "nat/NatInfoStore.h"
#include "nat/NatTestInterfaces.h"

class CResultSink : public INatTypeBase {
 public:
  void OnNatTypeComplete(int nNatType) override;
  void OnFireWallComplete(int) override {}
  // Waits up to realMs for the first result; true with it in out.
  bool WaitResult(int& out, int realMs);
  int Count();

 private:
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::vector<int> m_vecResults;
};

class CMemNatInfoStore : public INatInfoStore {
 public:
  int GetNatInfo(uint32_t& dwIP, int& nType, int64_t& nTestTime) override;
  int SetNatInfo(uint32_t dwIP, int nType, int64_t nTestTime) override;
  void Put(uint32_t dwIP, int nType, int64_t nTestTime);
  int Writes();

 private:
  std::mutex m_mu;
  uint32_t m_dwIP = 0;
  int m_nType = 0;
  int64_t m_nTestTime = 0;
  int m_nWrites = 0;
};
