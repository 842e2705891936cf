// The usage-statistics service: started with the application's key and channel, it records
// events with their labels and the time spent on pages, one line each, in a local log under
// Library (tab-separated, kept to about a megabyte). Nothing is sent anywhere.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace ui {

class UsageStatistics {
 public:
  struct Record {
    std::string kind;  // "start", "event", "page"
    std::string name;
    std::string label;  // the event's label, or the seconds spent on a page
  };

  static UsageStatistics& shared();

  // Events before the start are dropped, as the service drops them.
  void start(const std::string& appKey, int reportPolicy, const std::string& channelId);
  bool isStarted() const;
  void setAppVersion(const std::string& version);
  void setCrashReportEnabled(bool on);
  bool crashReportEnabled() const;

  void logEvent(const std::string& eventId, const std::string& label = std::string());
  void beginLogPage(const std::string& page);
  void endLogPage(const std::string& page);

  // <home>/Library/usage-statistics.log
  static std::string logPath();
  // What was recorded in this process, oldest first (at most the last 1000).
  std::vector<Record> records() const;

  static constexpr size_t kMaxLogBytes = 1u << 20;
  static constexpr size_t kMaxFieldBytes = 256;

  void resetForTest();

 private:
  UsageStatistics() = default;
  void append(Record r);

  mutable std::mutex m_;
  bool started_ = false;
  bool crashReports_ = false;
  std::string channel_;
  std::string version_;
  std::vector<Record> records_;
  std::vector<std::pair<std::string, uint64_t>> openPages_;
};

}  // namespace ui
