/*
 * Keeps usage records (start, events, page durations) in memory and appends them as tab-separated
 * lines to a log in the library folder. Callers clean their texts with field() and hand a Record
 * to append(), which stores and writes it under m_. Events and pages are ignored until start() has
 * set started_. Since append() and isStarted() lock m_ themselves, neither may be called with it
 * held.
 */
#include "ui/UsageStatistics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "port/PortTick.h"
#include "ui/Paths.h"

namespace ui {

namespace {

// Tabs and line breaks would split the record; long texts are cut (at a character boundary).
std::string field(const std::string& s) {
  std::string out;
  out.reserve(std::min(s.size(), UsageStatistics::kMaxFieldBytes));
  for (char c : s) {
    if (out.size() >= UsageStatistics::kMaxFieldBytes) break;
    out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
  }
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
  if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0xC0) out.pop_back();
  return out;
}

std::string utcNow() {
  const time_t now = time(nullptr);
  struct tm tmv {};
  gmtime_r(&now, &tmv);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tmv);
  return buf;
}

}  // namespace

UsageStatistics& UsageStatistics::shared() {
  // Never deleted, so code running during static destruction can still log.
  static UsageStatistics* s = new UsageStatistics();
  return *s;
}

std::string UsageStatistics::logPath() { return Paths::library() + "/usage-statistics.log"; }

void UsageStatistics::start(const std::string& appKey, int reportPolicy, const std::string& channelId) {
  {
    std::lock_guard<std::mutex> lock(m_);
    started_ = true;
    channel_ = field(channelId);
  }
  // The key identifies the application to the service; only whether one was given is kept.
  append(Record{"start", channelId.empty() ? "-" : field(channelId),
                std::string(appKey.empty() ? "no-key" : "key") + " policy=" + std::to_string(reportPolicy)});
}

bool UsageStatistics::isStarted() const {
  std::lock_guard<std::mutex> lock(m_);
  return started_;
}

void UsageStatistics::setAppVersion(const std::string& version) {
  std::lock_guard<std::mutex> lock(m_);
  // Shows only in log lines written from now on; the entries in records_ do not carry it.
  version_ = field(version);
}

void UsageStatistics::setCrashReportEnabled(bool on) {
  std::lock_guard<std::mutex> lock(m_);
  crashReports_ = on;
}

bool UsageStatistics::crashReportEnabled() const {
  std::lock_guard<std::mutex> lock(m_);
  return crashReports_;
}

void UsageStatistics::logEvent(const std::string& eventId, const std::string& label) {
  if (!isStarted() || eventId.empty()) return;
  append(Record{"event", field(eventId), field(label)});
}

void UsageStatistics::beginLogPage(const std::string& page) {
  if (!isStarted() || page.empty()) return;
  std::lock_guard<std::mutex> lock(m_);
  // The name is kept uncleaned, since endLogPage() compares it with its raw argument; a page
  // opened twice gets two entries.
  openPages_.emplace_back(page, GetTickCount64());
}

void UsageStatistics::endLogPage(const std::string& page) {
  if (!isStarted()) return;
  uint64_t began = 0;
  {
    std::lock_guard<std::mutex> lock(m_);
    // Searches from the newest entry: with A, B, A open, ending A closes the last A.
    auto it = std::find_if(openPages_.rbegin(), openPages_.rend(), [&](const auto& p) { return p.first == page; });
    if (it == openPages_.rend()) return;
    began = it->second;
    // A reverse iterator's base() points one element further on, so stepping once first makes
    // erase() hit the found entry.
    openPages_.erase(std::next(it).base());
  }
  char secs[32];
  // Ticks are milliseconds: a difference of 2500 gives "2.5".
  std::snprintf(secs, sizeof secs, "%.1f", static_cast<double>(GetTickCount64() - began) / 1000.0);
  append(Record{"page", field(page), secs});
}

void UsageStatistics::append(Record r) {
  std::lock_guard<std::mutex> lock(m_);
  std::string line = utcNow() + "\t" + r.kind + "\t" + r.name + "\t" + r.label;
  if (!version_.empty()) line += "\tv" + version_;
  line += "\n";
  records_.push_back(std::move(r));
  // Bounds the memory used: the 1001st record pushes out the oldest.
  if (records_.size() > 1000) records_.erase(records_.begin());
  const std::string path = logPath();
  struct stat st {};
  // The size is checked before the write, so the log can pass kMaxLogBytes by one line; a log that
  // does not exist yet fails stat and skips the rename.
  if (::stat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) > kMaxLogBytes)
    ::rename(path.c_str(), (path + ".1").c_str());  // keep one older log
  if (!Paths::createFolder(Paths::library())) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // The record stays in memory even when the log cannot be opened.
  if (fd < 0) return;
  // One write per line: lines from several threads do not interleave.
  const ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

std::vector<UsageStatistics::Record> UsageStatistics::records() const {
  std::lock_guard<std::mutex> lock(m_);
  return records_;
}

// Clears the state in memory only; the log file stays on disk.
void UsageStatistics::resetForTest() {
  std::lock_guard<std::mutex> lock(m_);
  started_ = false;
  crashReports_ = false;
  channel_.clear();
  version_.clear();
  records_.clear();
  openPages_.clear();
}

}  // namespace ui
