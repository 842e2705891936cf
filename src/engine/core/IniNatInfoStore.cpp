// CIniNatInfoStore: natinfo.cfg through CSTLIniFile, with the safe replace on every write.
#include "engine/core/IniNatInfoStore.h"

#include "engine/core/STLIniFile.h"

namespace {

// Both methods share this section name, so a stored result is found again only while they agree.
constexpr char kSection[] = "NatInfo";

}  // namespace

// With no file the map stays empty, so all three outputs become 0 and the result is 0.
int CIniNatInfoStore::GetNatInfo(uint32_t& dwIP, int& nType, int64_t& nTestTime) {
  std::lock_guard<std::mutex> g(m_mu);
  CSTLIniFile ini;
  ini.do_open(m_strPath.c_str(), false);
  dwIP = static_cast<uint32_t>(ini.readInt(kSection, "ip", 0));
  nType = ini.readInt(kSection, "nattype", 0);
  nTestTime = ini.readInt64(kSection, "testtime", 0);
  return dwIP != 0;
}

int CIniNatInfoStore::SetNatInfo(uint32_t dwIP, int nType, int64_t nTestTime) {
  std::lock_guard<std::mutex> g(m_mu);
  CSTLIniFile ini;
  // Loaded first because the write replaces the whole file; other keys survive.
  ini.do_open(m_strPath.c_str(), false);
  // 3232235521 is stored as -1062731775; unsigned, readInt would clamp it to INT_MAX.
  ini.setkey_int(kSection, "ip", static_cast<int32_t>(dwIP));
  ini.setkey_int(kSection, "nattype", nType);
  ini.setkey_int64(kSection, "testtime", nTestTime);
  return ini.Write2File(m_strPath.c_str(), true);
}
