/*
 * Routes usage calls to one process-wide service, made on demand by mobObj and replaceable through
 * setService. The default service keeps its events in a queue behind its own mutex, because gMutex
 * covers only the fetching of the pointer, not the call made on it. The label tables at the end
 * need no service.
 */
#include "app/shell/UsageStats.h"

#include <cstdio>
#include <deque>
#include <mutex>

#include "app/data/AppSettings.h"
#include "port/PortLog.h"
#include "ui/Bundle.h"

namespace app {

struct LocalUsageStats::State {
  mutable std::mutex m;
  bool started = false;
  std::deque<UsageEvent> events;
};

LocalUsageStats::LocalUsageStats() : state_(std::make_shared<State>()) {}

void LocalUsageStats::start(const std::string&, const std::string&, const std::string&, int, bool) {
  std::lock_guard<std::mutex> g(state_->m);
  state_->started = true;
}

void LocalUsageStats::logEvent(const std::string& eventId, const std::string& label) {
  std::lock_guard<std::mutex> g(state_->m);
  state_->events.push_back({eventId, label});
  // Drops the oldest event once the limit is passed: the 257th push removes the first, so 256
  // remain.
  if (state_->events.size() > kLimit) state_->events.pop_front();
}

std::vector<UsageEvent> LocalUsageStats::events() const {
  std::lock_guard<std::mutex> g(state_->m);
  // Copied while the lock is held, so the caller's list is unaffected by later events.
  return {state_->events.begin(), state_->events.end()};
}

bool LocalUsageStats::started() const {
  std::lock_guard<std::mutex> g(state_->m);
  return state_->started;
}

namespace {

std::mutex gMutex;
std::shared_ptr<UsageStatsService> gService;

// Exactly 10 characters, each 0-9 or a-f: "12ab34cd56" passes, while "12AB34CD56" and the empty
// string fail.
bool isAppKey(const std::string& key) {
  if (key.size() != 10) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<UsageStatsService> UsageStats::mobObj() {
  std::lock_guard<std::mutex> g(gMutex);
  if (!gService) gService = std::make_shared<LocalUsageStats>();
  return gService;
}

void UsageStats::setService(std::shared_ptr<UsageStatsService> service) {
  std::lock_guard<std::mutex> g(gMutex);
  gService = std::move(service);
}

// The key is checked before mobObj is called, so a refused key starts nothing; logEvent does not
// look at the started flag and still records.
void UsageStats::mobStatus() {
  const std::string key = AppSettings::usageAppKey();
  if (!isAppKey(key)) {
    port::Logf(port::kLogInfo, "app: usage statistics not started: no valid application key\n");
    return;
  }
  const ui::Bundle& b = ui::Bundle::main();
  mobObj()->start(key, b.objectForInfoKey("channelId").stringValue(), b.shortVersion(), 0, true);
}

void UsageStats::mobLogEvent(const std::string& eventId, const std::string& label) {
  mobObj()->logEvent(eventId, label);
}
void UsageStats::mobPageStart(const std::string& page) { mobObj()->pageStart(page); }
void UsageStats::mobPageEnd(const std::string& page) { mobObj()->pageEnd(page); }

std::string UsageStats::whichTab(int tab) {
  static const char* const kLabels[] = {"热播", "分类", "我的视频", "搜索", "更多"};
  return (tab >= 0 && tab < 5) ? kLabels[tab] : "";
}

std::string UsageStats::whichSort(int sort) {
  static const char* const kLabels[] = {"热门", "更新", "评分"};
  return (sort >= 0 && sort < 3) ? kLabels[sort] : "";
}

std::string UsageStats::whichHotCategory(int code) {
  static const char* const kLabels[] = {"热播电影", "同步剧场", "精彩动漫", "热播综艺", "新闻资讯"};
  // Codes are offset by 101: 101 reads entry 0 and 105 entry 4, while 100 and 106 give "".
  return (code >= 101 && code <= 105) ? kLabels[code - 101] : "";
}

}  // namespace app
