// Helpers of the tests that fetch a film from a seeding vexo-peer: a film sink that wakes the
// test when the film is whole, and the reader of the film link the seed prints.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/IFileSessionSink.h"

// Records completion and wakes the test when the film is whole.
class CWaitingFilmSink final : public IFileSessionSink {
 public:
  void OnStatusRpt(const char*) override {}
  void OnFileComplete() override {
    std::lock_guard<std::mutex> g(m_mu);
    m_bComplete = true;
    m_cv.notify_all();
  }
  void OnDestroy() override {}
  bool WaitComplete(int seconds) {
    std::unique_lock<std::mutex> g(m_mu);
    return m_cv.wait_for(g, std::chrono::seconds(seconds), [this] { return m_bComplete; });
  }

 private:
  std::mutex m_mu;
  std::condition_variable m_cv;
  bool m_bComplete = false;
};

// "vxfilm://hashid=HASH|name=NAME|size=SIZE" as vexo-peer prints it.
inline bool ReadSeedLink(const std::string& link, std::string& hash, uint64_t& size) {
  const size_t h = link.find("hashid="), s = link.find("size=");
  if (h == std::string::npos || s == std::string::npos) return false;
  hash = link.substr(h + 7, 32);
  size = std::stoull(link.substr(s + 5));
  return true;
}
