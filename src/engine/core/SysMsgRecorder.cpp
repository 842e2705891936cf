// CSysMsgRecorder: the day's record of tracker system messages.
#include "engine/core/SysMsgRecorder.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "engine/core/STLIniFile.h"


namespace {

std::atomic<CSysMsgRecorder::TimeSource> g_timeSource{nullptr};

// Ids are 16-bit and unique per list, so no valid record lists more than this.
constexpr int kMaxIds = 65536;

void LoadIds(const CSTLIniFile& ini, const char* section, const std::string& today, std::vector<uint16_t>& out) {
  // A section stamped with another day adds nothing, so yesterday's ids never reach today's lists.
  if (ini.read(section, "day") != today) return;
  const int count = ini.readIntInRange(section, "count", 0, 0, kMaxIds);
  char key[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(key, sizeof(key), "%d", i);
    const uint16_t id = static_cast<uint16_t>(ini.readInt(section, key, 0));
    // A repeated id in the file is kept once, which holds the lists to unique ids.
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
}

// Ids go under their index as key: the list {7, 9} becomes count=2, 0=7, 1=9, the layout LoadIds
// reads back.
void StoreIds(CSTLIniFile& ini, const char* section, const std::string& today, const std::vector<uint16_t>& ids) {
  ini.setkey(section, "day", today.c_str());
  ini.setkey_int(section, "count", static_cast<int>(ids.size()));
  char key[24];
  for (size_t i = 0; i < ids.size(); ++i) {
    std::snprintf(key, sizeof(key), "%zu", i);
    ini.setkey_int(section, key, ids[i]);
  }
}

}  // namespace

void CSysMsgRecorder::SetTimeSourceForTest(TimeSource src) { g_timeSource.store(src); }

int CSysMsgRecorder::GetCurrentYMD(std::string& out) {
  const TimeSource src = g_timeSource.load();
  const time_t now = src ? src() : time(nullptr);
  struct tm tmv {};
  // On failure out keeps what the caller had in it; it is written only once the whole date is
  // formatted.
  if (!localtime_r(&now, &tmv)) return 0;
  char buf[32];
  if (std::strftime(buf, sizeof(buf), "%Y-%m-%d", &tmv) == 0) return 0;
  out = buf;
  return 1;
}

std::string CSysMsgRecorder::GetFilePath() const {
  // Without a folder the name is relative to the working directory. "/a" and "/a/" both give
  // "/a/sys_pop_text.log".
  if (m_strDir.empty()) return kFileName;
  return m_strDir + (m_strDir.back() == '/' ? "" : "/") + kFileName;
}

void CSysMsgRecorder::LoadRecord() {
  m_vecPop.clear();
  m_vecText.clear();
  std::string today;
  GetCurrentYMD(today);
  CSTLIniFile ini;
  if (ini.do_open(GetFilePath().c_str())) {
    LoadIds(ini, "pop", today, m_vecPop);
    LoadIds(ini, "text", today, m_vecText);
  }
  // The day is set even when no file was read, so GetRecentSysMsg does not take fresh lists for an
  // earlier day's.
  m_strDay = today;
}

int CSysMsgRecorder::SaveRecord() {
  std::string today;
  GetCurrentYMD(today);
  // Starting from an empty INI leaves out whatever an earlier record held.
  CSTLIniFile ini;
  StoreIds(ini, "pop", today, m_vecPop);
  StoreIds(ini, "text", today, m_vecText);
  return ini.Write2File(GetFilePath().c_str(), true);
}

int CSysMsgRecorder::OnPopSysMsgReceive(uint16_t id) {
  if (std::find(m_vecPop.begin(), m_vecPop.end(), id) != m_vecPop.end()) return 0;
  m_vecPop.push_back(id);
  SaveRecord();
  return 1;
}

int CSysMsgRecorder::GetRecentSysMsg(std::vector<uint16_t>& pops, std::vector<uint16_t>& texts) {
  std::string today;
  GetCurrentYMD(today);
  // Passing midnight empties the lists in memory only; the file changes at the next SaveRecord.
  if (today != m_strDay) {
    m_vecPop.clear();
    m_vecText.clear();
    m_strDay = today;
  }
  pops = m_vecPop;
  texts = m_vecText;
  return 1;
}
