// VXFilmOffLineDownLoad: the offline-download scheduler's front end to the engine for film
// links, and the standing observer of "OnFileDestroy" that completes every film destruction.
#pragma once

#include <string>

#include "ui/NotificationCenter.h"

class VXFilmOffLineDownLoad {
 public:
  // Observes "OnFileDestroy" from here to destruction (made once, on the main thread).
  VXFilmOffLineDownLoad();
  ~VXFilmOffLineDownLoad();
  VXFilmOffLineDownLoad(const VXFilmOffLineDownLoad&) = delete;
  VXFilmOffLineDownLoad& operator=(const VXFilmOffLineDownLoad&) = delete;

  // Hands the notification's "hashNameKey" to the bridge's OnFileDestroy.
  void OnFileDestoryListener(const ui::Notification& notification);

  // Starts (or finds) the engine download of the link into Caches/<hash><type suffix>; 0.
  int SetURLToDownload(const std::string& link);
  // The hash text the link names ("" when none).
  std::string GetHashName(const std::string& link);
  int PauseTask(const std::string& hash);
  int ResumeTask(const std::string& hash);
  int StopTask(const std::string& hash, bool bDeleteFile);
  // Receive rate, percent (exactly 100 once complete, at most 99 before) and size; all 0
  // for a hash the bridge does not hold.
  void GetSpeed(int* pSpeed, float* pPercent, long long* pSize, const std::string& hash);
  // Why the engine cannot keep the film in the cache ("" when it can, or holds no such film):
  // too little room (what the film needs and what is free), a file that does not open, a
  // failed write. A film kept in memory only is no download: nothing of it stays.
  std::string GetKeepFailure(const std::string& hash);

 private:
  ui::ScopedObservation m_observation;
};
