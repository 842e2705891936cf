// IPlayerAppDelegate: what the player asks of the application object (history and overlay
// bookkeeping, buffering view, resume positions, end of film) and of its record stores and settings.
#pragma once

#include <string>

#include "ui/Value.h"

// Every call comes on the main thread. Requests are dictionaries with "...Key" keys.
class IPlayerAppDelegate {
 public:
  virtual ~IPlayerAppDelegate() = default;

  // ---- opening ----
  virtual void setVideoPlayID(const std::string& recordId) = 0;
  virtual void removeLastHistoryVideoDataExceptDownloadAndThisID(const std::string& recordId) = 0;
  virtual void videoEpisodeInfo(const std::string& recordId) = 0;
  virtual void setNowVideoImgLink(const std::string& link) = 0;
  virtual void initNextBeforePart() = 0;
  virtual void setPlayBtnNormal() = 0;
  // The alpha of the tab bar controller's view (0 hides it during playback, 1 shows it again).
  virtual void setTabBarAlpha(double alpha) = 0;
  virtual void setIsFFmpeg(bool isFFmpeg) = 0;
  // Shows the overlay panels.
  virtual void singleControlTap() = 0;
  // Keeps the screen on (the system idle timer off) while true.
  virtual void setIdleTimerDisabled(bool disabled) = 0;

  // ---- during playback ----
  // {"bufferKey": bool, "bufferPercentKey": text} shows, {"bufferKey": false} hides the buffering view.
  virtual void bufferNotify(const ui::Dictionary& info) = 0;
  // {"playTimeKey": "%ld:%ld:%ld"}: the resume position of the item playing.
  virtual void writePlayTimeInfoToHistoryPlist(const ui::Dictionary& info) = 0;
  // {"playWhichVideoKey": "0" previous, "1" next, "2" the film ended}.
  virtual void playFinish(const ui::Dictionary& info) = 0;
  // Leave playback.
  virtual void movieDidFinish() = 0;
  // {"historyVideoOfflinePercentKey": float}: the cache percent of an engine film (segment path).
  virtual void historyVideoOfflinePercent(const ui::Dictionary& info) = 0;

  // ---- questions to the toolbox, the record stores and the settings database ----
  // The history record's poster link ("" when none).
  virtual std::string videoImgLink(const std::string& recordId) = 0;
  // The film is complete on the device (download or history record at 100 %).
  virtual bool downLoadStatus(const std::string& recordId) = 0;
  // The offline list has the item in transfer.
  virtual bool downLoadStatusJustFromOffLinePlist(const std::string& recordId) = 0;
  // Settings texts ("1"/"0"; empty when unset).
  virtual std::string queryLockScreenData() = 0;
  virtual std::string queryAutoNextData() = 0;
  // The screen is 568 points high (the waiting image's variant).
  virtual bool isiPhone5() = 0;
  // The speed text of bytes per second.
  virtual std::string speedFix(int bytesPerSecond) = 0;
};

// Drops every request and answers every question "no" (empty texts): the stand-in when no
// application object is set, and a base for programs that answer only a few questions.
class NullPlayerAppDelegate : public IPlayerAppDelegate {
 public:
  void setVideoPlayID(const std::string&) override {}
  void removeLastHistoryVideoDataExceptDownloadAndThisID(const std::string&) override {}
  void videoEpisodeInfo(const std::string&) override {}
  void setNowVideoImgLink(const std::string&) override {}
  void initNextBeforePart() override {}
  void setPlayBtnNormal() override {}
  void setTabBarAlpha(double) override {}
  void setIsFFmpeg(bool) override {}
  void singleControlTap() override {}
  void setIdleTimerDisabled(bool) override {}
  void bufferNotify(const ui::Dictionary&) override {}
  void writePlayTimeInfoToHistoryPlist(const ui::Dictionary&) override {}
  void playFinish(const ui::Dictionary&) override {}
  void movieDidFinish() override {}
  void historyVideoOfflinePercent(const ui::Dictionary&) override {}
  std::string videoImgLink(const std::string&) override { return {}; }
  bool downLoadStatus(const std::string&) override { return false; }
  bool downLoadStatusJustFromOffLinePlist(const std::string&) override { return false; }
  std::string queryLockScreenData() override { return {}; }
  std::string queryAutoNextData() override { return {}; }
  bool isiPhone5() override { return false; }
  std::string speedFix(int) override { return {}; }
};

// The application object the players use by default (set once at start-up; null until then).
void SetPlayerAppDelegate(IPlayerAppDelegate* app);
IPlayerAppDelegate* GetPlayerAppDelegate();
