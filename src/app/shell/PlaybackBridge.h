// What the player and the overlay panels ask of the application object, answered by it: the
// player's bookkeeping, reports and questions and the panels' requests, passed on to AppDelegate.
#pragma once

#include <memory>
#include <string>

#include "player/IPlayerAppDelegate.h"
#include "playerui/overlay/OverlayAppDelegate.h"

namespace app {

class AppDelegate;

class PlaybackBridge : public IPlayerAppDelegate, public playerui::IOverlayAppDelegate {
 public:
  explicit PlaybackBridge(std::weak_ptr<AppDelegate> app) : app_(std::move(app)) {}
  // Gives up the registrations that still name this bridge.
  ~PlaybackBridge() override;
  PlaybackBridge(const PlaybackBridge&) = delete;
  PlaybackBridge& operator=(const PlaybackBridge&) = delete;

  // Registers the bridge as the players' and the panels' application object.
  void install();

  // IPlayerAppDelegate.
  void setVideoPlayID(const std::string& recordId) override;
  void removeLastHistoryVideoDataExceptDownloadAndThisID(const std::string& recordId) override;
  void videoEpisodeInfo(const std::string& recordId) override;
  void setNowVideoImgLink(const std::string& link) override;
  void initNextBeforePart() override;
  void setPlayBtnNormal() override;
  void setTabBarAlpha(double alpha) override;
  void setIsFFmpeg(bool isFFmpeg) override;
  void singleControlTap() override;
  void setIdleTimerDisabled(bool disabled) override;
  void bufferNotify(const ui::Dictionary& info) override;
  void writePlayTimeInfoToHistoryPlist(const ui::Dictionary& info) override;
  void playFinish(const ui::Dictionary& info) override;
  void movieDidFinish() override;
  void historyVideoOfflinePercent(const ui::Dictionary& info) override;
  std::string videoImgLink(const std::string& recordId) override;
  bool downLoadStatus(const std::string& recordId) override;
  bool downLoadStatusJustFromOffLinePlist(const std::string& recordId) override;
  std::string queryLockScreenData() override;
  std::string queryAutoNextData() override;
  bool isiPhone5() override;
  std::string speedFix(int bytesPerSecond) override;

  // IOverlayAppDelegate (playFinish and movieDidFinish above serve both).
  void showEpisodeCtrl() override;

 private:
  std::weak_ptr<AppDelegate> app_;
};

}  // namespace app
