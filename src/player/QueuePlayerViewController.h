// QueuePlayerViewController: owns the segment path's queue player (one item at a time) and the
// full-screen player view; MyPlayer drives it with file paths, plays, pauses and seeks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "player/PlayerView.h"
#include "player/QueuePlayer.h"

// Main thread only.
class QueuePlayerViewController {
 public:
  // view: the display view the controller's view is added to; backends: audio device and tap.
  QueuePlayerViewController(std::shared_ptr<IDisplaySink> view, QueuePlayerBackends backends = {});
  ~QueuePlayerViewController();
  QueuePlayerViewController(const QueuePlayerViewController&) = delete;
  QueuePlayerViewController& operator=(const QueuePlayerViewController&) = delete;

  // Makes the landscape player view (the screen's height by its width).
  void viewDidLoad();
  // Only portrait: the application turns the view as a whole.
  static bool shouldAutorotateToInterfaceOrientation(int orientation) { return orientation == 1; }

  // A player with this one file as its item; at the item's end it holds on the last picture.
  void InitPlayer(const std::string& path);
  // Replaces the player's item with a new item of this file; does not start it. Always true.
  bool CreatePlayItemToPlay(const std::string& path);
  // Seeks the item; a target beyond the item's duration is ignored, 0 is the item's start.
  void seekpos(int64_t seconds);
  // The last valid item time in seconds (0 after InitPlayer until the player has one).
  double playerItemCurrent();
  double playerItemDuration() const { return m_nCurrentItemDuration; }
  void play();
  void pause();
  void SetVideoAspect(const std::string& gravity);

  const std::shared_ptr<QueuePlayerItem>& mPlayerItem() const { return mPlayerItem_; }
  PlayerView* mPlayerView() const { return mPlayerView_.get(); }
  QueuePlayer* mQueuePlayer() const { return mQueuePlayer_.get(); }
  const std::string& mVideoGravity() const { return mVideoGravity_; }

 private:
  // The item's duration, 0 when the container states none.
  static double DurationOf(const std::shared_ptr<QueuePlayerItem>& item);

  std::shared_ptr<IDisplaySink> view_;
  QueuePlayerBackends backends_;
  double m_nCurrentItemDuration = 0;
  double m_nCurrentItemPlayer = 0;
  std::unique_ptr<PlayerView> mPlayerView_;
  std::shared_ptr<QueuePlayer> mQueuePlayer_;
  std::shared_ptr<QueuePlayerItem> mPlayerItem_;
  std::string mVideoGravity_ = AVLayerVideoGravityResizeAspect;
};
