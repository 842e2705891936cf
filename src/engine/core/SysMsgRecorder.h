// CSysMsgRecorder: which tracker system messages arrived today, kept in sys_pop_text.log.
// Reported back in keep-alives; survives a restart on the same calendar day.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class CSysMsgRecorder {
 public:
  static constexpr const char* kFileName = "sys_pop_text.log";

  // The folder that holds the record file (the engine's configuration folder).
  void SetConfigDir(const std::string& dir) { m_strDir = dir; }
  std::string GetFilePath() const;

  // Empties both lists and reloads today's record from the file.
  void LoadRecord();
  // Writes both lists stamped with today's date (safe replace). 1 on success.
  int SaveRecord();
  // 1 when the id is new today (appended and saved), 0 when already recorded.
  int OnPopSysMsgReceive(uint16_t id);
  // Both lists of today; a record of an earlier day is emptied first. Returns 1.
  int GetRecentSysMsg(std::vector<uint16_t>& pops, std::vector<uint16_t>& texts);
  // Today's local date as "%Y-%m-%d"; 0 when the local time cannot be determined.
  static int GetCurrentYMD(std::string& out);

  const std::string& GetDay() const { return m_strDay; }

  // Test hook: replaces the wall clock used for the date (nullptr restores it).
  using TimeSource = time_t (*)();
  static void SetTimeSourceForTest(TimeSource src);

 private:
  std::vector<uint16_t> m_vecPop;
  std::vector<uint16_t> m_vecText;
  std::string m_strDay;
  std::string m_strDir;
};

