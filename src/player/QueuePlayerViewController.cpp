// The queue player's controller.
#include "player/QueuePlayerViewController.h"

#include <cmath>
#include <cstdio>

namespace {

// The portrait window in points; the player view takes it turned.
constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 480;

}  // namespace

QueuePlayerViewController::QueuePlayerViewController(std::shared_ptr<IDisplaySink> view, QueuePlayerBackends backends)
    : view_(std::move(view)), backends_(std::move(backends)) {}

QueuePlayerViewController::~QueuePlayerViewController() {
  // The player's film closes before the view it draws into.
  if (mPlayerView_) mPlayerView_->setPlayer(nullptr);
  mQueuePlayer_.reset();
}

void QueuePlayerViewController::viewDidLoad() {
  // The height goes first, so the view is 480 by 320. A view that exists is kept, which lets
  // InitPlayer call this whether or not the view was loaded before.
  if (!mPlayerView_) mPlayerView_ = std::make_unique<PlayerView>(view_, kScreenHeight, kScreenWidth);
}

double QueuePlayerViewController::DurationOf(const std::shared_ptr<QueuePlayerItem>& item) {
  if (!item) return 0;
  const double d = item->duration();
  // A NaN or infinite duration becomes 0, so playerItemDuration gives a plain number and 0 stands
  // for unknown.
  return std::isfinite(d) ? d : 0;
}

void QueuePlayerViewController::InitPlayer(const std::string& path) {
  viewDidLoad();
  m_nCurrentItemPlayer = 0;
  m_nCurrentItemDuration = 0;
  mPlayerItem_ = QueuePlayerItem::Create(path);
  mQueuePlayer_ = QueuePlayer::Create(nullptr, backends_);
  mPlayerView_->setPlayer(mQueuePlayer_);
  mQueuePlayer_->replaceCurrentItemWithPlayerItem(mPlayerItem_);
  // A gravity chosen for an earlier film is applied again after the player is replaced; the
  // default is not sent.
  if (mVideoGravity_ != AVLayerVideoGravityResizeAspect) mPlayerView_->setPlayerVideoGravity(mVideoGravity_);
  m_nCurrentItemDuration = DurationOf(mPlayerItem_);
}

bool QueuePlayerViewController::CreatePlayItemToPlay(const std::string& path) {
  mPlayerItem_ = QueuePlayerItem::Create(path);
  // Without a player the item is only kept; InitPlayer later makes its own item from its own path.
  if (!mQueuePlayer_) return true;
  if (mQueuePlayer_->currentItem() == mPlayerItem_) return true;
  m_nCurrentItemPlayer = 0;
  mQueuePlayer_->replaceCurrentItemWithPlayerItem(mPlayerItem_);
  m_nCurrentItemDuration = DurationOf(mPlayerItem_);
  return true;
}

void QueuePlayerViewController::seekpos(int64_t seconds) {
  if (!mQueuePlayer_) return;
  const std::shared_ptr<QueuePlayerItem>& item = mQueuePlayer_->currentItem();
  // An item without a stated duration takes any target; a NaN is never cut to an integer.
  if (item && std::isfinite(item->duration())) {
    // The cut to whole seconds sets the limit: with 10.7 s, d is 10, so a target of 10 is taken
    // and 11 is ignored.
    const int64_t d = static_cast<int64_t>(item->duration());
    if (d < seconds) return;
  }
  mQueuePlayer_->seekToTime(seconds <= 0 ? 0.0 : static_cast<double>(seconds));
  // The target is remembered at once, so playerItemCurrent answers with it as long as the player
  // reports no valid time.
  if (seconds >= 0) m_nCurrentItemPlayer = static_cast<double>(seconds);
}

double QueuePlayerViewController::playerItemCurrent() {
  if (!mQueuePlayer_) return m_nCurrentItemPlayer;
  bool valid = false;
  const double t = mQueuePlayer_->currentTime(&valid);
  if (valid) m_nCurrentItemPlayer = t;
  return m_nCurrentItemPlayer;
}

void QueuePlayerViewController::play() {
  if (mQueuePlayer_) mQueuePlayer_->play();
}

void QueuePlayerViewController::pause() {
  if (mQueuePlayer_) mQueuePlayer_->pause();
}

void QueuePlayerViewController::SetVideoAspect(const std::string& gravity) {
  // Before the view exists the call has no effect, and the gravity is not remembered either.
  if (!mPlayerView_) return;
  mPlayerView_->setPlayerVideoGravity(gravity);
  mVideoGravity_ = gravity;
}
