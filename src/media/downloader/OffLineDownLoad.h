// OffLineDownLoad: the offline-download scheduler's front end to the HTTP downloader: one URL
// under a chosen name on a thread of its own, with size, speed, percent, result and stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class OffLineDownLoad {
 public:
  OffLineDownLoad() = default;
  // Stops a running download and waits for its thread.
  ~OffLineDownLoad();
  OffLineDownLoad(const OffLineDownLoad&) = delete;
  OffLineDownLoad& operator=(const OffLineDownLoad&) = delete;

  // Stops the download in progress (waiting for its thread), zeroes the figures, drops the old
  // block map and starts the download of url into Caches/<a safe form of fileName> ("" for the
  // name in the URL). 0 when the thread started, else the system's error number.
  int SetURLToDownload(const std::string& url, const std::string& fileName);
  // Figures of the download in progress or last ended (any thread, no wait).
  int GetDownloadSpeed();     // KB/s
  int64_t GetFileSize();      // bytes; 0 before the probe ended
  std::string GetFileName();  // the output path
  float GetFileCompletePercent();
  // 0 while running and after a normal end or a stop; 1 error, 2 no space, 3 already complete.
  int GetTaskState();
  // Asks the download to stop; returns at once (the thread ends within a step).
  void StopDownloadTask();
  // This object's download: its thread was started (the figures are its own from then on), its
  // thread has ended, and how its loop ended (DownLoadLastReady: 1 complete, 0 stopped, -1
  // failed, -2 no loop ran) once ended.
  bool HasStarted() const { return m_started.load(); }
  bool HasEnded() const { return m_ended.load(); }
  int LastReady() const { return m_lastReady.load(); }

 private:
  static void OffLineDownLoadFile(std::string url);

  std::mutex m_mutex;  // the thread handle
  std::thread m_threadid;
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_ended{false};
  std::atomic<int> m_lastReady{-2};
};
