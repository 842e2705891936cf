// The usage-statistics wrapper: start-up with the application key and channel, one event per
// call with its label, page views, and the label tables of tabs, sort buttons and hot strips.
// The service itself sits behind UsageStatsService; the default one keeps the recent events in
// memory and sends nothing.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace app {

struct UsageEvent {
  std::string eventId;
  std::string label;
};

class UsageStatsService {
 public:
  virtual ~UsageStatsService() = default;
  virtual void start(const std::string& appKey, const std::string& channelId, const std::string& version,
                     int reportPolicy, bool crashReports) = 0;
  virtual void logEvent(const std::string& eventId, const std::string& label) = 0;
  virtual void pageStart(const std::string& page) = 0;
  virtual void pageEnd(const std::string& page) = 0;
};

// Keeps the last kLimit events in memory; nothing leaves the process.
class LocalUsageStats : public UsageStatsService {
 public:
  LocalUsageStats();
  static constexpr size_t kLimit = 256;
  void start(const std::string& appKey, const std::string& channelId, const std::string& version, int reportPolicy,
             bool crashReports) override;
  void logEvent(const std::string& eventId, const std::string& label) override;
  void pageStart(const std::string&) override {}
  void pageEnd(const std::string&) override {}
  std::vector<UsageEvent> events() const;
  bool started() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class UsageStats {
 public:
  UsageStats() = delete;

  // Start-up: crash reports on, report policy 0, the application key (a setting: 10 lower-case
  // hexadecimal characters; another value is refused), the short version and the Info
  // "channelId".
  static void mobStatus();
  static void mobLogEvent(const std::string& eventId, const std::string& label);
  static void mobPageStart(const std::string& page);
  static void mobPageEnd(const std::string& page);
  static std::shared_ptr<UsageStatsService> mobObj();
  // nullptr goes back to a fresh LocalUsageStats.
  static void setService(std::shared_ptr<UsageStatsService> service);

  // Labels: "" for any other value.
  static std::string whichTab(int tab);           // 热播 分类 我的视频 搜索 更多
  static std::string whichSort(int sort);         // 热门 更新 评分
  static std::string whichHotCategory(int code);  // 101..105
};

}  // namespace app
