// The segment path of MyPlayer: Matroska and FLV films remuxed into MP4 segments that the queue
// player plays one after the other, with look-ahead, item switches, segment seeks and the stop.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "engine/IFileSessionBase.h"
#include "media/FileSessionSink.h"
#include "media/TransmitLayerSink.h"
#include "media/VxFilmFile.h"
#include "media/remux/AudioCodecSuitQT.h"
#include "media/remux/Remuxer.h"
#include "media/remux/TransCodecManager.h"
#include "player/MyPlayer.h"
#include "player/PlayerFigures.h"
#include "player/PlayerNotifications.h"
#include "player/QueuePlayerViewController.h"

namespace {

constexpr const char* kSegmentEndText = "缓冲中";
constexpr const char* kPreparingText = "准备数据中";
constexpr const char* kHistoryVideoOfflineIDKey = "historyVideoOfflineIDKey";
// Seconds remuxed before the first segment plays, and before a seek's segment plays.
constexpr int64_t kEngineWaitSeconds = 5;
constexpr int64_t kLocalWaitSeconds = 30;
// Spans asked for: the first segment of an engine film, and a seek's segment.
constexpr int64_t kEngineFirstSpan = 240;
constexpr int64_t kEngineSeekSpan = 15;
// A five-second step to a stretch of a local film not remuxed yet asks for it this much later.
constexpr double kLocalStepRequestDelay = 1.0;

int ClampPercent(int64_t v) { return v < 0 ? 0 : (v > 100 ? 100 : static_cast<int>(v)); }

// Whole seconds toward zero of a non-negative, finite time; 0 otherwise. Times are below 2^31
// seconds (start positions are), so the cut fits.
int64_t WholeSeconds(double t) {
  if (!std::isfinite(t) || t <= 0) return 0;
  if (t > 2147483647.0) return 2147483647;
  return static_cast<int64_t>(t);
}

}  // namespace

// ---- remux figures ------------------------------------------------------------------------

int64_t MyPlayer::GetTransTotalTime() {
  const int64_t total = nTransTotalTime.load();
  if (total > 0) m_nCurrentPlayTaskDuration = total;
  return m_nCurrentPlayTaskDuration;
}

int64_t MyPlayer::GetTransCurrentTimeMill() const { return nTransCurrentTimeMill.load(); }
int64_t MyPlayer::GetTransCurrentTime() const { return nTransCurrentTime.load(); }
int64_t MyPlayer::GetTransRealTime() const { return nTransRealTime.load(); }
int MyPlayer::GetTransTaskFlag() const { return static_cast<int>(bTransStopAutoFlag.load() & 0xffffffff); }

bool MyPlayer::RemuxRunOver() const { return !myTransCodecManager_ || myTransCodecManager_->TaskRunOver(); }
bool MyPlayer::RemuxRunStarted() const { return !myTransCodecManager_ || myTransCodecManager_->TaskRunStarted(); }

// ---- helpers ------------------------------------------------------------------------------

std::shared_ptr<ui::Timer> MyPlayer::ScheduleSegmentTimer(void (MyPlayer::*tick)()) {
  std::weak_ptr<MyPlayer> weak = weak_from_this();
  return ui::RunLoop::scheduleTimer(0.5, true, [weak, tick](ui::Timer&) {
    if (auto self = weak.lock()) ((*self).*tick)();
  });
}

void MyPlayer::StopSegmentReads(int stop) {
  if (taskType_ == 1 && m_currFileseion) m_currFileseion->SetStopCurReadTask(stop);
}

void MyPlayer::StopRemux() {
  // A read waiting for engine data returns at once, so the run ends soon.
  StopSegmentReads(1);
  myTransCodecManager_->StopTranscodeThread();
}

void MyPlayer::AfterRemuxStopped(std::function<void()> next) {
  CancelAfterRemuxStopped();
  if (!myTransCodecManager_ || !myTransCodecManager_->StopPending()) {
    next();
    return;
  }
  afterStop_ = std::move(next);
  std::weak_ptr<MyPlayer> weak = weak_from_this();
  stopWaitTimer_ = ui::RunLoop::scheduleTimer(0.05, true, [weak](ui::Timer&) {
    auto self = weak.lock();
    if (!self || (self->myTransCodecManager_ && self->myTransCodecManager_->StopPending())) return;
    std::function<void()> next = std::move(self->afterStop_);
    self->CancelAfterRemuxStopped();
    if (next) next();
  });
}

bool MyPlayer::RemuxStopEnding() const {
  return (myTransCodecManager_ && myTransCodecManager_->StopPending()) || stopWaitTimer_;
}

void MyPlayer::CancelAfterRemuxStopped() {
  if (stopWaitTimer_) stopWaitTimer_->invalidate();
  stopWaitTimer_.reset();
  afterStop_ = nullptr;
}

std::string MyPlayer::SegmentSourceUrl() const {
  return MakeVxFilmUrl(LocalSaveFilePath_, m_currFileseion ? m_currFileseion->GetSinkId() : 0);
}

void MyPlayer::ObserveItemEnd() {
  StopObservingItemEnd();
  if (!myQueryPlayerController_ || !myQueryPlayerController_->mPlayerItem()) return;
  std::weak_ptr<MyPlayer> weak = weak_from_this();
  itemEndObserver_ = ui::NotificationCenter::defaultCenter().addObserver(
      std::weak_ptr<void>(weak_from_this()), QueuePlayer::kItemDidPlayToEndTimeNotification,
      [weak](const ui::Notification& n) {
        if (auto self = weak.lock()) self->playerItemDidReachEnd(n);
      },
      myQueryPlayerController_->mPlayerItem().get());
}

void MyPlayer::StopObservingItemEnd() {
  if (itemEndObserver_) ui::NotificationCenter::defaultCenter().removeObserver(itemEndObserver_);
  itemEndObserver_ = 0;
}

void MyPlayer::SwitchToSegment(const AVPlayerInformation& seg) {
  const AVPlayerInformation next = seg;  // seg may be one of the player's own records
  myQueryPlayerController_->CreatePlayItemToPlay(next.GetDestPath());
  if (std::string(m_currentPlay.GetDestPath()) != next.GetDestPath()) {
    myTransCodecManager_->RemoveDestMp4File(m_currentPlay);
    myTransCodecManager_->RemoveAVPlayerInformation(m_currentPlay);
  }
  m_currentPlay = next;
  ObserveItemEnd();
}

void MyPlayer::PlaySwitchedSegment() {
  myQueryPlayerController_->play();
  // The switch plays whatever the state before it: a film the user had paused plays now, and
  // its button shows so, as after a tap on it.
  if (m_nqtPlayerStat == 2) app_->setPlayBtnNormal();
  m_nqtPlayerStat = 1;
}

void MyPlayer::SegmentFilmEnded() {
  std::fprintf(stderr, "segment path: the film has ended\n");
  app_->playFinish(ui::Dictionary{{player::kPlayWhichVideoKey, "2"}});
}

// ---- starting the path --------------------------------------------------------------------

bool MyPlayer::PlayerAVPlayer() {
  if (!myTransCodecManager_) {
    std::fprintf(stderr, "PlayerAVPlayer: the film has no segment manager\n");
    return false;
  }
  const int64_t s = WholeSeconds(m_nStartSeekPos);
  const char* hash = m_szCurrHashID.c_str();
  if (taskType_ == 0) {
    myTransCodecManager_->TransCodecFromStartEndAuto(s, s + kLocalWaitSeconds, hash);
  } else {
    if (m_currFileseion) m_currFileseion->SetStopCurReadTask(0);
    myTransCodecManager_->TransCodecFromStartEndAuto(s, s + kEngineFirstSpan, hash);
  }
  if (!StartPlayerTimer_) StartPlayerTimer_ = ScheduleSegmentTimer(&MyPlayer::StartPlayerTimer);
  return true;
}

void MyPlayer::StartPlayerTimer() {
  if (!myTransCodecManager_) return;
  // Whatever the fall-back's loop or the handlers do to the player's owner, it stays meanwhile.
  std::shared_ptr<MyPlayer> self = shared_from_this();
  // Until the run has begun, the figures are the last run's.
  if (!RemuxRunStarted()) {
    startBuffer(player::kLoadingText);
    return;
  }
  // A run that has ended (by itself or by a failure) brings nothing more: the wait ends then.
  const bool over = RemuxRunOver();
  if (GetVideoCodecIs264() == 1 && GetMp4MutexFailReason() == 0) {
    if (taskType_ == 1) {
      const int64_t ms = GetTransCurrentTimeMill();
      if (ms / 1000 < kEngineWaitSeconds && !over) {
        startBuffer(player::BufferingText(ClampPercent(ms * 100 / (kEngineWaitSeconds * 1000))));
        return;
      }
      startBuffer(player::kBufferedText);
    } else if (taskType_ == 0 && GetTransTaskFlag() != 1) {
      const int64_t sec = static_cast<int32_t>(GetTransCurrentTime() & 0xffffffff);
      if (sec < kLocalWaitSeconds && !over) {
        startBuffer(player::BufferingText(ClampPercent(sec * 100 / kLocalWaitSeconds)));
        return;
      }
      startBuffer(player::kBufferedText);
    }
  }

  // Hand-over, once the run's segment has been collected.
  if (StartPlayerTimer_) StartPlayerTimer_->invalidate();
  StartPlayerTimer_.reset();
  StopRemux();
  AfterRemuxStopped([this] { HandOverToQueuePlayer(); });
}

void MyPlayer::HandOverToQueuePlayer() {
  if (!myTransCodecManager_) return;
  std::shared_ptr<MyPlayer> self = shared_from_this();
  stopBuffer();
  bool found = false;
  const int64_t s = WholeSeconds(m_nStartSeekPos);
  if (std::unique_ptr<AVPlayerInformation> rec = myTransCodecManager_->ScanIdealAVInfo(s, &found); rec && found)
    m_currentPlay = *rec;
  const bool suitable = found && AudioCodecSuitQT(m_currentPlay.GetDestPath()) != 0 && GetVideoCodecIs264() == 1 &&
                        GetMp4MutexFailReason() == 0;
  if (!suitable) {
    FallBackToDecoder();
    return;
  }
  ShowImageUseImageView("screen2.png");
  QueuePlayerBackends backends;
  backends.audio_output = backends_.audio_output;
  backends.audio_tap = backends_.audio_tap;
  myQueryPlayerController_ = std::make_unique<QueuePlayerViewController>(outImageView_, std::move(backends));
  myQueryPlayerController_->viewDidLoad();
  myQueryPlayerController_->InitPlayer(m_currentPlay.GetDestPath());
  myQueryPlayerController_->play();
  m_nqtPlayerStat = 1;
  m_bHaveStartPlayer = true;
  ObserveItemEnd();
  if (!currTimer_) currTimer_ = ScheduleSegmentTimer(&MyPlayer::BuildCurrentTimer);
}

void MyPlayer::FallBackToDecoder() {
  std::fprintf(stderr, "suti disable\n");
  if (m_currFileseion) {
    m_currFileseion->SetStopCurReadTask(0);
    m_currFileseion->SetPlayerType(kPathDecoder);
  }
  m_nPlayerType = kPathDecoder;
  m_bHaveStartPlayer = true;
  b_firstSeek_ = false;
  if (!StartDecoder(m_szmkvpath)) {
    std::fprintf(stderr, "suti disable: the decoder cannot open %s\n", m_szmkvpath.c_str());
    return;
  }
  My_Event_Loop();
}

// ---- look-ahead and item ends -------------------------------------------------------------

void MyPlayer::BuildCurrentTimer() {
  if (!myTransCodecManager_ || !m_bHaveStartPlayer || m_bHaveSeekTaskToTranscodec || m_bChangeFilm) return;
  if (myTransCodecManager_->GetPreareTaskStatus() || myTransCodecManager_->GetHaveTaskStatus()) return;
  // A stopped run still ending belongs to whatever stopped it (a seek, an item end): a request
  // now would lift the stop-read flag that stop raised and run a second remux beside it.
  if (RemuxStopEnding()) return;
  const int64_t e = m_currentPlay.GetEndTime();
  bool found = false;
  if (std::unique_ptr<AVPlayerInformation> rec = myTransCodecManager_->ScanIdealAVInfo(e + 1, &found))
    m_currentTrans = *rec;
  if (found) return;
  if (taskType_ == 1) {
    if (!m_currFileseion) return;
    myTransCodecManager_->SetSourcePath(SegmentSourceUrl());
    m_currFileseion->SetStopCurReadTask(0);
  }
  myTransCodecManager_->TransCodecFromStartEndAuto(e + 1, e + m_nTranscodecDuration + 1, m_szCurrHashID.c_str());
}

void MyPlayer::playerItemDidReachEnd(const ui::Notification&) {
  if (!myTransCodecManager_ || !myQueryPlayerController_) return;
  std::shared_ptr<MyPlayer> self = shared_from_this();
  m_bChangeFilm = true;
  const int64_t total = GetTransTotalTime();
  const int64_t end = m_currentPlay.GetEndTime();
  // The segment reaches the film's end (the remuxer counts whole seconds).
  if (total > 0 && total - end < 1) {
    SegmentFilmEnded();
    return;
  }
  startBuffer(kSegmentEndText);
  myQueryPlayerController_->pause();
  if (myTransCodecManager_->GetHaveTaskStatus()) StopRemux();
  AfterRemuxStopped([this, end] { GoOnAfterItemEnd(end); });
}

void MyPlayer::GoOnAfterItemEnd(int64_t end) {
  if (!myTransCodecManager_ || !myQueryPlayerController_) return;
  std::shared_ptr<MyPlayer> self = shared_from_this();
  bool found = false;
  std::unique_ptr<AVPlayerInformation> rec = myTransCodecManager_->ScanIdealAVInfo(end + 1, &found);
  if (found) {
    SwitchToSegment(*rec);
    PlaySwitchedSegment();
    stopBuffer();
  } else if (rec) {
    // Nothing of the next stretch was written: it is remuxed from there, and playback goes on
    // when it is ready.
    std::fprintf(stderr, "请等待缓冲\n");
    m_currentTrans = *rec;
    m_bChangeFilm = false;
    m_bHaveSeekTaskToTranscodec = true;
    m_bDoSeekPos = static_cast<double>(end + 1);
    SegmentSeek(static_cast<double>(end + 1), SeekFrom::kItemEnd);
    return;
  } else {
    // Nothing of the film lies after this segment.
    SegmentFilmEnded();
    return;
  }
  m_bChangeFilm = false;
}

// ---- seeks --------------------------------------------------------------------------------

void MyPlayer::PrepareAVPlayerSeekTask(int64_t target) {
  if (!m_bHaveStartPlayer || m_bHaveSeekTaskToTranscodec) return;
  m_bHaveSeekTaskToTranscodec = true;
  m_bDoSeekPos = static_cast<double>(target);
  if (myQueryPlayerController_) SegmentSeek(static_cast<double>(target), SeekFrom::kStep);
}

void MyPlayer::SegmentSeek(double x, SeekFrom from) {
  if (!myQueryPlayerController_ || !myTransCodecManager_) return;
  // A newer seek replaces one whose segment has not been asked for yet.
  CancelPendingSeekRequest();
  const int64_t s = m_currentPlay.GetStartTime();
  const int64_t e = m_currentPlay.GetEndTime();
  const int64_t xi = WholeSeconds(x);
  const bool inside = from == SeekFrom::kSlider ? (static_cast<double>(s) <= x && x < static_cast<double>(e))
                                                : (s <= xi && xi < e);
  if (inside) {
    myQueryPlayerController_->seekpos(xi - s);
    m_bHaveSeekTaskToTranscodec = false;
    return;
  }
  myQueryPlayerController_->pause();
  // From here until its wait ends the seek owns the remuxer: the look-ahead stays out.
  m_bHaveSeekTaskToTranscodec = true;
  if (myTransCodecManager_->GetHaveTaskStatus()) StopRemux();
  AfterRemuxStopped([this, xi, from] { GoOnWithSeek(xi, from); });
}

void MyPlayer::GoOnWithSeek(int64_t xi, SeekFrom from) {
  if (!myQueryPlayerController_ || !myTransCodecManager_) return;
  bool found = false;
  std::unique_ptr<AVPlayerInformation> rec = myTransCodecManager_->ScanIdealAVInfo(xi, &found);
  if (rec) m_currentTrans = *rec;
  if (found) {
    SwitchToSegment(m_currentTrans);
    myQueryPlayerController_->seekpos(xi - m_currentPlay.GetStartTime());
    PlaySwitchedSegment();
    m_bHaveSeekTaskToTranscodec = false;
    stopBuffer();
    return;
  }
  myTransCodecManager_->removeAllMp4File();
  m_bHaveSeekTaskToTranscodec = true;
  // The wait looks for the segment that starts at the target, whatever the scan proposed.
  m_currentTrans.SetStartTime(xi);
  if (taskType_ == 0) std::fprintf(stderr, "请稍等正在准备数据\n");
  if (taskType_ == 0 && from == SeekFrom::kStep) {
    // A step on a local film asks for its segment a second later. The second passes on a timer
    // of the run loop, so the window, its overlay and the other timers go on meanwhile; a newer
    // seek or the stop drops the request.
    if (SeekBufferingTimer_) SeekBufferingTimer_->invalidate();
    SeekBufferingTimer_.reset();
    std::weak_ptr<MyPlayer> weak = weak_from_this();
    seekRequestTimer_ = ui::RunLoop::scheduleTimer(kLocalStepRequestDelay, false, [weak, xi](ui::Timer&) {
      auto self = weak.lock();
      if (!self) return;
      self->seekRequestTimer_.reset();
      self->AskForSeekSegment(xi);
    });
    return;
  }
  AskForSeekSegment(xi);
}

void MyPlayer::AskForSeekSegment(int64_t xi) {
  if (!myTransCodecManager_) return;
  if (taskType_ == 1) {
    CFileSessionSink* sink = gTransmitLayerSinker.SetDownloadFileInfo(SourceURL_, m_szCurrHashID, LocalSaveFilePath_,
                                                                      static_cast<uint64_t>(m_nFileSize), 1);
    if (sink && sink != m_currFileseion && sink->TryAddRef()) {
      if (m_currFileseion) m_currFileseion->Release();
      m_currFileseion = sink;
    }
    if (m_currFileseion) m_currFileseion->SetStopCurReadTask(0);
    myTransCodecManager_->SetSourcePath(SegmentSourceUrl());
    myTransCodecManager_->TransCodecFromStartEndAuto(xi, xi + kEngineSeekSpan, m_szCurrHashID.c_str());
  } else {
    myTransCodecManager_->TransCodecFromStartEndAuto(xi, xi + kLocalWaitSeconds, m_szCurrHashID.c_str());
  }
  if (SeekBufferingTimer_) SeekBufferingTimer_->invalidate();
  SeekBufferingTimer_ = ScheduleSegmentTimer(&MyPlayer::SeekPlayerTimer);
}

void MyPlayer::CancelPendingSeekRequest() {
  if (seekRequestTimer_) seekRequestTimer_->invalidate();
  seekRequestTimer_.reset();
}

void MyPlayer::SeekPlayerTimer() {
  if (!myTransCodecManager_) return;
  // A newer seek has stopped this wait's run and goes on once it has ended, with a wait of its
  // own; this one must not take that seek's place.
  if (RemuxStopEnding()) return;
  std::shared_ptr<MyPlayer> self = shared_from_this();
  if (!RemuxRunStarted()) {
    startBuffer(player::kLoadingText);
    return;
  }
  // A run that has ended brings nothing more: the wait ends with what it wrote.
  if (!RemuxRunOver()) {
    const int64_t ms = GetTransCurrentTimeMill();
    const int64_t need = taskType_ == 1 ? kEngineWaitSeconds : kLocalWaitSeconds;
    if (ms / 1000 < need) {
      startBuffer(player::BufferingText(ClampPercent(ms * 100 / (need * 1000))));
      return;
    }
  }
  if (SeekBufferingTimer_) SeekBufferingTimer_->invalidate();
  SeekBufferingTimer_.reset();
  StopRemux();
  AfterRemuxStopped([this] { GoOnAfterSeekWait(); });
}

void MyPlayer::GoOnAfterSeekWait() {
  if (!myTransCodecManager_) return;
  std::shared_ptr<MyPlayer> self = shared_from_this();
  m_bHaveSeekTaskToTranscodec = false;
  bool found = false;
  std::unique_ptr<AVPlayerInformation> rec =
      myTransCodecManager_->ScanIdealAVInfo(m_currentTrans.GetStartTime(), &found);
  stopBuffer();
  if (found && myQueryPlayerController_) {
    SwitchToSegment(*rec);
    PlaySwitchedSegment();
    return;
  }
  // Nothing was made from the target: at or near the film's end the film is over; otherwise
  // the old item stays where it was.
  const int64_t total = GetTransTotalTime();
  if (total > 0 && m_currentTrans.GetStartTime() >= total - 1) SegmentFilmEnded();
}

void MyPlayer::SegmentStep(double delta) {
  if (!m_bHaveStartPlayer) {
    startBuffer(kPreparingText);
    return;
  }
  const double base = m_bHaveSeekTaskToTranscodec ? m_bDoSeekPos
                      : myQueryPlayerController_  ? myQueryPlayerController_->playerItemCurrent() +
                                                       static_cast<double>(m_currentPlay.GetStartTime())
                                                 : 0;
  const double target = base + delta;
  if (target >= 0) PrepareAVPlayerSeekTask(WholeSeconds(target));
}

// ---- transport and progress ---------------------------------------------------------------

bool MyPlayer::SegmentIsPlay() const { return myQueryPlayerController_ && m_nqtPlayerStat != 2; }

void MyPlayer::SegmentPause() {
  if (!myQueryPlayerController_) return;
  if (m_nqtPlayerStat == 2) {
    myQueryPlayerController_->play();
    m_nqtPlayerStat = 1;
  } else {
    myQueryPlayerController_->pause();
    m_nqtPlayerStat = 2;
  }
}

void MyPlayer::SegmentAspect(bool fill) {
  if (!m_bHaveStartPlayer || !myQueryPlayerController_) return;
  myQueryPlayerController_->SetVideoAspect(fill ? AVLayerVideoGravityResize : AVLayerVideoGravityResizeAspect);
}

double MyPlayer::SegmentPosition() {
  if (m_bHaveSeekTaskToTranscodec) return m_bDoSeekPos;
  if (!myQueryPlayerController_) return 0;
  return myQueryPlayerController_->playerItemCurrent() + static_cast<double>(m_currentPlay.GetStartTime());
}

bool MyPlayer::SegmentProgress(double* position, double* duration) {
  if (!myQueryPlayerController_) return false;
  const int64_t total = GetTransTotalTime();
  if (total == 0) return false;
  *duration = static_cast<double>(total);
  *position = SegmentPosition();
  return true;
}

// ---- the stop -----------------------------------------------------------------------------

void MyPlayer::ReportCachePercent() {
  if (!m_currFileseion) return;
  float percent = 0;
  {
    CFileSessionSink::CSessionUse use(m_currFileseion);
    if (!use) return;
    uint64_t have = 0, uploaded = 0;
    uint32_t down = 0, up = 0, pct = 0;
    int n1 = 0, n2 = 0, n3 = 0, n4 = 0;
    use->GetFlowRpt(have, uploaded, down, up, pct, n1, n2, n3, n4);
    const long long size = m_currFileseion->GetCurFileSize();
    // have is at most the film's size, far below 2^64 / 100.
    if (have != 0 && size > 0) percent = static_cast<float>(have * 100 / static_cast<uint64_t>(size));
    if (percent >= 100) percent = pct > 99 ? 100.0f : 99.0f;
  }
  app_->historyVideoOfflinePercent(
      ui::Dictionary{{player::kHistoryVideoOfflinePercentKey, percent}, {kHistoryVideoOfflineIDKey, fileID_}});
}

void MyPlayer::StopAVPlayer() {
  std::shared_ptr<MyPlayer> self = shared_from_this();
  app_->setTabBarAlpha(1.0);
  if (!myTransCodecManager_) return;
  if (taskType_ == 1) {
    ReportCachePercent();
    if (m_currFileseion && m_bStopFileSessionAfterPlay) m_currFileseion->SetDestroyTaskFlag(1);
  }
  for (std::shared_ptr<ui::Timer>* t : {&currTimer_, &SeekBufferingTimer_, &StartPlayerTimer_}) {
    if (*t) (*t)->invalidate();
    t->reset();
  }
  CancelAfterRemuxStopped();
  CancelPendingSeekRequest();
  if (myTransCodecManager_->GetHaveTaskStatus()) StopRemux();
  stopBuffer();
  if (myQueryPlayerController_) {
    myQueryPlayerController_->pause();
    myQueryPlayerController_->seekpos(0);
    StopObservingItemEnd();
    myQueryPlayerController_.reset();
  }
  stopFileSession();
  m_nqtPlayerStat = 3;
  EndSegmentWork();
}

void MyPlayer::EndSegmentWork() {
  for (std::shared_ptr<ui::Timer>* t : {&currTimer_, &SeekBufferingTimer_, &StartPlayerTimer_}) {
    if (*t) (*t)->invalidate();
    t->reset();
  }
  CancelAfterRemuxStopped();
  CancelPendingSeekRequest();
  if (myTransCodecManager_ && myTransCodecManager_->GetHaveTaskStatus()) StopRemux();
  if (Mp4DocumentPath_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(Mp4DocumentPath_, ec);
  if (std::filesystem::exists(Mp4DocumentPath_, ec)) {
    std::fprintf(stderr, "exist\n");
    std::filesystem::remove_all(Mp4DocumentPath_, ec);
  }
}
