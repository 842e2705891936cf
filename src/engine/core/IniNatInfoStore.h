// CIniNatInfoStore: the NAT test's result store over natinfo.cfg, read and written with the
// engine's INI class (section NatInfo: ip as a signed 32-bit decimal, nattype, testtime).
#pragma once

#include <mutex>
#include <string>

#include "nat/NatInfoStore.h"

class CIniNatInfoStore : public INatInfoStore {
 public:
  // strPath: the file (the engine keeps it as Documents/config/natinfo.cfg).
  explicit CIniNatInfoStore(std::string strPath) : m_strPath(std::move(strPath)) {}

  int GetNatInfo(uint32_t& dwIP, int& nType, int64_t& nTestTime) override;
  int SetNatInfo(uint32_t dwIP, int nType, int64_t nTestTime) override;

 private:
  std::string m_strPath;
  std::mutex m_mu;  // the work thread and the test thread both write
};
