// OffLineDownLoad: the offline-download scheduler's front end to the HTTP downloader: one URL
// under a chosen name on a thread of its own, with size, speed, percent, result and stop.
#pragma once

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

 private:
  static void OffLineDownLoadFile(std::string url);

  std::mutex m_mutex;  // the thread handle
  std::thread m_threadid;
};
