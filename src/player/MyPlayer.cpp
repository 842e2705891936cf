// The player object.
#include "player/MyPlayer.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "engine/IFileSessionBase.h"
#include "media/FileSessionSink.h"
#include "media/HashNameDecoder.h"
#include "media/MediaNotifications.h"
#include "media/TransmitLayerSink.h"
#include "media/Utilities.h"
#include "media/VxFilmFile.h"
#include "media/downloader/BlockMap.h"
#include "media/remux/TransCodecManager.h"
#include "player/MovieViewControll.h"
#include "player/PlayerFigures.h"
#include "player/PlayerNotifications.h"
#include "player/QueuePlayerViewController.h"
#include "player/VideoDisplay.h"
#include "port/PortLog.h"
#include "ui/Paths.h"

namespace {

// Stands in when no application object is given, so app_ is never null and the calls through it
// need no check. The static is built on first use and shared by each player that falls back to it.
NullPlayerAppDelegate& NoApp() {
  static NullPlayerAppDelegate app;
  return app;
}

// True for whatever stat can reach, a folder included. A failure for another reason, such as a
// denied directory, counts as absent.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Worst case for what MakeVxFilmUrl puts around a cache path: 31 bytes, the 20 being the digits of
// the largest 64-bit number.
constexpr int kVxFilmUrlOverhead = 9 + 2 + 20;  // "vxfilm://", "//", a sink number

}  // namespace

MyPlayer::MyPlayer(IPlayerAppDelegate* app, PlayerBackends backends)
    : app_(app ? app : &NoApp()), backends_(std::move(backends)), events_(std::make_shared<PlayerEventQueue>()) {}

MyPlayer::~MyPlayer() {
  if (currentTimer_) currentTimer_->invalidate();
  ui::NotificationCenter::defaultCenter().removeObserver(this);
  EndSegmentWork();
  // A player dropped without its stop still ends its threads before it goes.
  if (cur_stream_) {
    if (m_currFileseion) m_currFileseion->SetStopCurReadTask(1);
    do_exit(cur_stream_);
    cur_stream_ = nullptr;
  }
  // Gives back the reference Open took. It comes last because the decoder threads and the segment
  // work, both ended above, may still use the session until then.
  if (m_currFileseion) m_currFileseion->Release();
}

// Construction and opening are separate steps because Open registers weak references to the
// player, and weak_from_this() yields an empty one until a shared_ptr owns the object. The
// constructor is private, hence new and not make_shared. When Open fails, dropping the pointer
// here runs the destructor, which undoes what was started.
std::shared_ptr<MyPlayer> MyPlayer::InitWithMovePath2(const std::string& link, const std::string& fileID,
                                                      const std::string&, std::shared_ptr<IDisplaySink> displayView,
                                                      double startPos, IPlayerAppDelegate* app,
                                                      PlayerBackends backends) {
  port::Logf(port::kLogInfo, "InitWithMovePath2\n");
  std::shared_ptr<MyPlayer> player(new MyPlayer(app, std::move(backends)));
  if (!player->Open(link, fileID, std::move(displayView), startPos)) return nullptr;
  return player;
}

// Registers a member function without keeping the player alive. The lock inside the callback holds
// the player for the length of the handler, so a handler that makes the owner drop it does not run
// on a destroyed object. Call it after a shared_ptr owns the player.
void MyPlayer::ObserveWeakly(const char* name, void (MyPlayer::*handler)(const ui::Notification&)) {
  std::weak_ptr<MyPlayer> weak = weak_from_this();
  ui::NotificationCenter::defaultCenter().addObserver(std::weak_ptr<void>(weak_from_this()), name,
                                                      [weak, handler](const ui::Notification& n) {
                                                        if (auto self = weak.lock()) ((*self).*handler)(n);
                                                      });
}

// Does the bookkeeping, sorts the link, picks one of the three playback paths and starts what that
// path needs. A failing return cleans up nothing itself: the half-opened player is dropped by the
// caller, and its destructor releases the session.
bool MyPlayer::Open(const std::string& link, const std::string& fileID, std::shared_ptr<IDisplaySink> displayView,
                    double startPos) {
  // History and overlay bookkeeping.
  fileID_ = fileID;
  app_->setVideoPlayID(fileID);
  app_->removeLastHistoryVideoDataExceptDownloadAndThisID(fileID);
  app_->videoEpisodeInfo(fileID);
  app_->setNowVideoImgLink(app_->videoImgLink(fileID));
  // Makes the progress tick report 100 percent whatever the engine's figures say.
  isDownLoadOK_ = app_->downLoadStatus(fileID);
  // False for a film the offline list still has in transfer, so that stopping playback leaves its
  // engine session running.
  m_bStopFileSessionAfterPlay = !app_->downLoadStatusJustFromOffLinePlist(fileID);
  app_->initNextBeforePart();
  if (ui::Value(app_->queryLockScreenData()).boolValue()) app_->setIdleTimerDisabled(true);
  app_->setPlayBtnNormal();
  app_->setTabBarAlpha(0.0);
  isExistNext_ = false;

  // The waiting image until the first picture.
  const char* waiting = app_->isiPhone5() ? "iPhone5Waiting.png" : "iPhone4Waiting.png";
  if (displayView) {
    outImageView_ = std::move(displayView);
    outImageView_->SetContentMode(ContentMode::kAspectFit);
    outImageView_->ShowImageNamed(waiting);
  }

  // Minus one means no seek is pending. Otherwise this is the target the progress tick shows until
  // the clock has passed it.
  m_bDoSeekPos = -1;
  m_nStartSeekPos = player::NormalizeStartPos(startPos);
  m_nFileSize = 0;
  m_nPlayerType = kPathDecoder;
  m_nqtPlayerStat = -1;
  m_nTranscodecDuration = 60;
  taskType_ = 0;

  if (link.size() >= kPathBufferSize) {
    port::Logf(port::kLogWarning, "InitWithMovePath2: refused a link of %zu bytes\n", link.size());
    return false;
  }
  // 2 marks a film link, 0 a plain URL or local path. With 0 no container type is looked at below,
  // so such inputs stay on the decoding path and have no engine session.
  m_nURLType = link.find("vxfilm://") != std::string::npos ? 2 : 0;

  bool matroska = false, flv = false;
  if (m_nURLType == 0) {
    input_filename_ = link;
  } else {
    std::string hash, name;
    unsigned long long size = 0;
    HashNameDecoder(link.c_str(), hash, name, size);
    port::Logf(port::kLogInfo, "*****OutHashID***** %s\n*****OutFileName*** %s\n*****OutFileSize*** %llu\n",
               hash.c_str(), name.c_str(), size);
    // The hash names the cache file (a path the bridge may delete): only a hash text makes one.
    if (!IsFilmHashText(hash)) {
      port::Logf(port::kLogWarning, "InitWithMovePath2: the link names no film\n");
      return false;
    }
    const char* suffix = Utilities::getFileType(name.c_str());
    const std::string localPath = Utilities::changeFilePathToSandbox() + "/" + hash + suffix;
    // Checks the length of the URL still to be built, not just of the path. A path of 992 bytes
    // passes, as 992 + 31 = 1023; one of 993 reaches 1024 and is refused.
    if (localPath.size() + kVxFilmUrlOverhead >= kPathBufferSize) {
      port::Logf(port::kLogWarning, "InitWithMovePath2: refused a cache path of %zu bytes\n", localPath.size());
      return false;
    }
    m_szCurrHashID = hash;
    ShowFileName_ = player::ShowFileNameFrom(name);

    // Registered ahead of the three requests below, so a notification that follows from them finds
    // its handler in place.
    ObserveWeakly(media::kP2PVideoInfoNotify, &MyPlayer::P2PVideoInfo);
    gTransmitLayerSinker.AsyncTranslateFileName(size, hash.c_str());
    gTransmitLayerSinker.AsyncTranslateNextFileUrl(size, hash.c_str(), name.c_str());
    gTransmitLayerSinker.AsyncTranslateBackFileUrl(size, hash.c_str(), name.c_str());

    const std::string type = suffix;
    // The comparisons are exact. A suffix other than these three sets no flag and ends on the
    // decoding path.
    matroska = type == ".mkv";
    flv = type == ".flv";
    m_bIsMp4File = type == ".mp4";
    app_->setIsFFmpeg(false);

    // Both the record and the file must be there: a film recorded as downloaded whose file has
    // gone is fetched through the engine again. Playing from disk leaves m_currFileseion null and
    // taskType_ 0, which the later session code tests for.
    if (app_->downLoadStatus(fileID) && FileExists(localPath)) {
      input_filename_ = localPath;
      m_szmkvpath = localPath;
      taskType_ = 0;
      if (m_bIsMp4File) m_bMp4FileDownloadComplete = true;
      m_nTranscodecDuration = computertranscodectime(0);
    } else {
      // The reference is taken before the pointer is stored, so a non-null m_currFileseion means
      // one reference that the destructor has to release. If it cannot be taken, the field stays
      // null and the opening fails.
      CFileSessionSink* sink = gTransmitLayerSinker.SetDownloadFileInfo(link, hash, localPath, size, 1);
      if (!sink || !sink->TryAddRef()) {
        port::Logf(port::kLogWarning, "InitWithMovePath2: the engine gave no session for %s\n", hash.c_str());
        return false;
      }
      m_currFileseion = sink;
      LocalSaveFilePath_ = localPath;
      SourceURL_ = link;
      m_nFileSize = static_cast<double>(size);
      // The input is not the bare cache path: the URL also carries the sink's number, which ties
      // reads of this input to the session just obtained.
      input_filename_ = MakeVxFilmUrl(localPath, sink->GetSinkId());
      m_szmkvpath = input_filename_;
      taskType_ = 1;
      m_nTranscodecDuration = computertranscodectime(static_cast<int64_t>(size));
    }

    // Path choice for film links: .mkv and .flv are remuxed into segments, .mp4 goes to the movie
    // player, the rest to the decoder. The .mp4 test has to come after the decoder assignment,
    // which it overrides.
    if (matroska || flv) {
      m_nPlayerType = kPathSegments;
    } else {
      app_->setIsFFmpeg(true);
      m_nPlayerType = kPathDecoder;
      // The start position holds on every path: the decoding path's first seek and the movie
      // path's first position go to it.
      b_firstSeek_ = false;
      ObserveWeakly(media::kBufferingNotify, &MyPlayer::ffmpegplayerBuffer);
      if (m_bIsMp4File) m_nPlayerType = kPathMoviePlayer;
    }
    ObserveWeakly(player::kFFmpegPlayerDestroyNotify, &MyPlayer::ffmpegplayerdestroyfilesession);
  }

  // The session learns the path before StartDecoder runs, since the core's threads may begin
  // reading through it at once.
  if (m_currFileseion) {
    m_currFileseion->SetPlayerType(m_nPlayerType);
    m_currFileseion->SetDeleteCacheFileAfterStopPlay(m_bDeleteFileafterplaystop ? 1 : 0);
  }
  port::Logf(port::kLogInfo, "start player ......%s\n", input_filename_.c_str());

  // Just the decoding path starts playing here. The segment path gets its folder and remux manager
  // and then waits for PlayerAVPlayer, the movie path for PlayerQuickTimer.
  if (m_nPlayerType == kPathDecoder) {
    if (!StartDecoder(input_filename_)) return false;
  } else if (m_nPlayerType == kPathSegments) {
    // The film's segment folder, tmp/mp4Documents/<hash>, made empty.
    const std::string root = ui::Paths::tmp() + "mp4Documents";
    std::error_code ec;
    // Removes the whole root, so segments of earlier films go too. The error_code form does not
    // throw, and a root that does not exist yet is no obstacle.
    std::filesystem::remove_all(root, ec);
    Mp4DocumentPath_ = root + "/" + m_szCurrHashID;
    ui::Paths::createFolder(Mp4DocumentPath_);
    myTransCodecManager_ = std::make_unique<TransCodecManager>();
    myTransCodecManager_->SetTaskType(taskType_);
    myTransCodecManager_->SetSourcePath(input_filename_, Mp4DocumentPath_);
  }

  if (!currentTimer_) {
    // The timer's callback holds a weak pointer: a strong one would form a cycle through
    // currentTimer_ and the player would never be destroyed.
    std::weak_ptr<MyPlayer> weak = weak_from_this();
    currentTimer_ = ui::RunLoop::scheduleTimer(0.5, true, [weak](ui::Timer&) {
      if (auto self = weak.lock()) self->setCurrentInfo();
    });
  }
  // Left until every step that can fail is done, so a player that did not open never reacts to the
  // slider.
  ObserveWeakly(player::kChangeTimePositionKey, &MyPlayer::changeFrameWithTime);
  app_->singleControlTap();
  return true;
}

bool MyPlayer::StartDecoder(const std::string& input) {
  {
    CoreSetup setup;
    // The first seek comes after the first picture (not for "http://" inputs).
    setup.opts.hold_audio_until_seek = input.find("http://") == std::string::npos;
    setup.display = outImageView_;
    setup.audio_output_factory = backends_.audio_output;
    setup.audio_tap = backends_.audio_tap;
    // The callbacks share ownership of the queue, so pushing and waking stay valid independently
    // of the player. The raw this in push_event has no such cover and relies on the threads being
    // joined first.
    std::shared_ptr<PlayerEventQueue> events = events_;
    // The core's threads end before the player goes (stream_close joins them).
    setup.push_event = [this, events](int event) {
      // Set on the pushing thread, which is why the flag is atomic, and before the event is
      // queued. By the time the main loop handles the event, Get_Dur and the slider handler
      // already treat the film as seekable.
      if (event == FF_FIRST_SEEK_EVENT) b_firstSeek_ = true;
      events->Push(event);
    };
    setup.wake_main = [events] { events->Wake(); };
    // Do_Stop and a failed open leave this true; a new start has to clear it or My_Event_Loop
    // would return at once.
    bquit_ = false;
    cur_stream_ = stream_open(input.c_str(), std::move(setup));
    if (!cur_stream_) return false;
  }
  return true;
}

// ---- the decoding path's loop -------------------------------------------------------------

bool MyPlayer::refresh_loop_wait_event(int* event) {
  double remaining = 0;
  for (;;) {
    // Timers, taps and notifications run here, also while a film plays.
    ui::RunLoop::runOnce(remaining);
    // Tested straight after the run loop because a tap or timer handled there may have called
    // Do_Stop. For the same reason cur_stream_ is read afresh each round and not kept across
    // runOnce.
    if (bquit_) return false;
    if (events_->TryPop(event)) return true;
    remaining = kRefreshRate;
    VideoState* is = cur_stream_;
    // A paused film is drawn only when a redraw or a single step is asked for; otherwise the loop
    // idles for kIdleWait. video_refresh gets the wait by pointer so it can set it to suit the
    // next picture.
    if (is && is->show_mode != SHOW_MODE_NONE && (!is->paused || is->force_refresh || is->step_request))
      video_refresh(is, &remaining);
    else remaining = kIdleWait;
  }
}

void MyPlayer::My_Event_Loop() {
  // Whoever drops the player while a handler runs inside this loop, it lives until the loop returns.
  std::shared_ptr<MyPlayer> self = shared_from_this();
  if (!cur_stream_) return;
  int event = 0;
  while (!bquit_) {
    if (!refresh_loop_wait_event(&event)) break;
    switch (event) {
      case FF_QUIT_EVENT:
        // The read thread could not open the film: the state closes, the loop ends.
        do_exit(cur_stream_);
        // Cleared at once so that the destructor does not close the same state a second time.
        cur_stream_ = nullptr;
        bquit_ = true;
        break;
      case FF_FIRST_SEEK_EVENT:
        port::Logf(port::kLogInfo, "FF_FIRST_SEEK\n");
        HandleFirstSeek();
        break;
      default: break;
    }
  }
}

// Moves to the start position once the core is ready. It seeks even when that position is 0,
// because StartDecoder may have told the core to hold the audio until a seek comes. Do_Pause is a
// toggle, so the pair around the seek leaves the film playing or paused as it was.
void MyPlayer::HandleFirstSeek() {
  if (!cur_stream_) return;
  Do_Pause();
  SeekDecoder(m_nStartSeekPos > 0 ? m_nStartSeekPos : 0);
  Do_Pause();
}

// NaN, infinities and negative times become 0, and the cap keeps the conversion to microseconds
// far inside int64. Example: 90 s in a film whose timestamps begin at 1.4 s gives 90000000 +
// 1400000 = 91400000.
void MyPlayer::SeekDecoder(double seconds) {
  if (!cur_stream_) return;
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  if (seconds > 2147483647.0) seconds = 2147483647.0;
  int64_t target = static_cast<int64_t>(seconds * 1000000.0);
  // Film times count from the film's start: 0 s is the start time itself (10 s into the
  // timestamps of a film that begins there, 1.4 s for MPEG-TS), never timestamp 0, which lies
  // before the film and would set the clocks from there.
  const int64_t start = core_start_time_us(cur_stream_);
  // A start time is within the int64 range of timestamps less a day: the sum cannot overflow.
  if (start != AV_NOPTS_VALUE) target += start;
  stream_seek(cur_stream_, target, 0, false, true);
}

// ---- stops --------------------------------------------------------------------------------

void MyPlayer::StopFFMpegPlayer() { Do_Stop(); }

// The order matters: release a blocked read, end the threads, and only then clear the queue and
// destroy the session. Cleared earlier, the queue could still receive an event from a running
// thread. Setting bquit_ makes My_Event_Loop return when the stop was called from inside it.
void MyPlayer::Do_Stop() {
  if (m_nURLType == 2 && m_currFileseion) {
    if (m_bStopFileSessionAfterPlay) m_currFileseion->SetDestroyTaskFlag(1);
    // A read waiting in the engine for data returns now, so the threads below can end.
    m_currFileseion->SetStopCurReadTask(1);
  }
  do_exit(cur_stream_);
  cur_stream_ = nullptr;
  bquit_ = true;
  events_->Clear();
  b_firstSeek_ = false;
  m_bDoSeekPos = -1;
  stopFileSession();
  m_nPlayerType = kPathDecoder;
  app_->setTabBarAlpha(1.0);
  stopBuffer();
  ui::NotificationCenter::defaultCenter().removeObserver(this);
  // A segment-path film that fell back to this path leaves no remux or segment folder behind.
  EndSegmentWork();
}

// Asks the engine to end the session but keeps the sink's reference, which the destructor gives
// back. The deleted mark is set after the request, so it stays unset when there is no session to
// use.
void MyPlayer::stopFileSession() {
  if (!m_bStopFileSessionAfterPlay || !m_currFileseion) return;
  CFileSessionSink::CSessionUse use(m_currFileseion);
  if (!use) return;
  use->DestroyRequest(false);
  m_currFileseion->SetCurTaskHaveDelete(1);
}

// ---- transport controls -------------------------------------------------------------------

bool MyPlayer::isPlay() const {
  if (m_nPlayerType == kPathDecoder) return true;
  if (m_nPlayerType == kPathSegments) return SegmentIsPlay();
  if (m_nPlayerType == kPathMoviePlayer) return MovieIsPlay();
  return false;
}

void MyPlayer::Do_Pause() {
  if (m_nPlayerType == kPathDecoder && cur_stream_) toggle_pause(cur_stream_);
  if (m_nPlayerType == kPathSegments) SegmentPause();
  if (m_nPlayerType == kPathMoviePlayer) MoviePauseToggle();
}

// The 0 returned stands for no stream, no valid clock yet (NaN passes through the subtraction and
// fails isfinite) and a time before the start alike. The progress tick therefore does not take 0
// as evidence of the end. Example: a clock of 11.4 with a start of 1.4 s gives 10.
double MyPlayer::MasterClock() const {
  if (!cur_stream_) return 0;
  double clock = get_master_clock(cur_stream_);
  // Positions count from the film's start, as seek targets and the duration do (an MPEG-TS
  // film's timestamps begin at 1.4 s, for one).
  const int64_t start = core_start_time_us(cur_stream_);
  if (start != AV_NOPTS_VALUE) clock -= static_cast<double>(start) / 1000000.0;
  return std::isfinite(clock) && clock > 0 ? clock : 0;
}

void MyPlayer::fiveBackwardsAction() {
  if (m_nPlayerType == kPathDecoder) {
    const double target = player::StepBackTarget(MasterClock());
    SeekDecoder(target);
    // Remembered so that the progress display stays on the target while the clock catches up.
    m_bDoSeekPos = target;
  } else if (m_nPlayerType == kPathSegments) {
    SegmentStep(-5);
  } else if (m_nPlayerType == kPathMoviePlayer) {
    MovieStep(false);
  }
}

void MyPlayer::fiveForwardsAction() {
  if (m_nPlayerType == kPathDecoder) {
    const double target =
        player::StepForwardTarget(MasterClock(), player::DurationSeconds(core_duration_us(cur_stream_)));
    SeekDecoder(target);
    m_bDoSeekPos = target;
  } else if (m_nPlayerType == kPathSegments) {
    SegmentStep(5);
  } else if (m_nPlayerType == kPathMoviePlayer) {
    MovieStep(true);
  }
}

void MyPlayer::fitVideoAspect() {
  if (m_nPlayerType == kPathDecoder && outImageView_) outImageView_->SetContentMode(ContentMode::kAspectFit);
  if (m_nPlayerType == kPathSegments) SegmentAspect(false);
}

void MyPlayer::enlargeVideoAspect() {
  if (m_nPlayerType == kPathDecoder && outImageView_) outImageView_->SetContentMode(ContentMode::kScaleToFill);
  if (m_nPlayerType == kPathSegments) SegmentAspect(true);
}

// The segment path gets 0 here; its duration reaches the progress tick through SegmentProgress.
int MyPlayer::Get_Dur() const {
  if (m_nPlayerType == kPathDecoder && b_firstSeek_ && cur_stream_)
    return player::DurationSeconds(core_duration_us(cur_stream_));
  if (m_nPlayerType == kPathMoviePlayer) return MovieDuration();
  return 0;
}

// ---- figures and buffering ----------------------------------------------------------------

std::optional<ui::Dictionary> MyPlayer::GetDownloadSpeed() {
  int speed = 0;
  float percent = 0;
  const bool engineFigures =
      (m_nPlayerType == kPathDecoder && m_nURLType == 2) || (m_nPlayerType == kPathSegments && taskType_ != 0);
  if (engineFigures) {
    if (m_szCurrHashID.empty()) return std::nullopt;
    if (m_currFileseion) {
      CFileSessionSink::CSessionUse use(m_currFileseion);
      if (use) {
        uint64_t have = 0, uploaded = 0;
        uint32_t down = 0, up = 0, pct = 0;
        int n1 = 0, n2 = 0, n3 = 0, n4 = 0;
        use->GetFlowRpt(have, uploaded, down, up, pct, n1, n2, n3, n4);
        // The engine's figure is unsigned: 3000000000 would turn negative as an int, so it is held
        // at 2147483647.
        speed = down > INT32_MAX ? INT32_MAX : static_cast<int>(down);
        percent = static_cast<float>(pct);
      }
    }
  }
  // A plain URL on path 0 shows the block-map HTTP downloader's speed (KB/s).
  if (m_nPlayerType == kPathDecoder && m_nURLType == 0) {
    std::lock_guard<std::recursive_mutex> g(downloader::speed_mutexer);
    speed = downloader::g_downloadSpeed.load();
  }
  return ui::Dictionary{{player::kSpeedShowKey, speed}, {player::kDownloadPercentShowKey, percent}};
}

void MyPlayer::startBuffer(const std::string& text) {
  app_->bufferNotify(ui::Dictionary{{player::kBufferKey, true}, {player::kBufferPercentKey, text}});
}

void MyPlayer::stopBuffer() { app_->bufferNotify(ui::Dictionary{{player::kBufferKey, false}}); }

// The size plays no part: film links get 30, while for a plain URL Open leaves the 60 it set
// first.
int MyPlayer::computertranscodectime(int64_t) const { return 30; }

void MyPlayer::ShowImageUseImageView(const std::string& name) {
  if (outImageView_) outImageView_->ShowImageNamed(name);
}

// 0 opens the buffering display, 100 closes it, and other values update its percentage.
void MyPlayer::ffmpegplayerBuffer(const ui::Notification& n) {
  const int v = n[media::kBufferingKey].intValue();
  if (v == 0) {
    port::Logf(port::kLogInfo, "加载中...\n");
    startBuffer(player::BufferingText(0));
  } else if (v == 100) {
    port::Logf(port::kLogInfo, "缓冲完毕\n");
    stopBuffer();
  } else {
    port::Logf(port::kLogInfo, "缓冲中%d\n", v);
    startBuffer(player::BufferingText(v));
  }
}

void MyPlayer::P2PVideoInfo(const ui::Notification& n) {
  // The flag is only ever raised here; Open resets it.
  if (n[media::kP2PVideoKey].stringValue() == "nextKey") isExistNext_ = true;
}

// Runs on the destroy notification and, unlike stopFileSession, does not consult
// m_bStopFileSessionAfterPlay.
void MyPlayer::ffmpegplayerdestroyfilesession(const ui::Notification&) {
  port::Logf(port::kLogInfo, "ffmpegplayerdestroyfilesession\n");
  if (!m_currFileseion) return;
  CFileSessionSink::CSessionUse use(m_currFileseion);
  if (!use) return;
  use->DestroyRequest(false);
  m_currFileseion->SetCurTaskHaveDelete(1);
}

// Slider moves are dropped until the path can seek. On the decoding path an earlier one would be
// lost anyway, since HandleFirstSeek then goes to the start position.
void MyPlayer::changeFrameWithTime(const ui::Notification& n) {
  if (m_nPlayerType == kPathSegments && !m_bHaveStartPlayer) return;
  if (m_nPlayerType == kPathDecoder && !b_firstSeek_) return;
  const double t = n[player::kChangeTimePositionKey].doubleValue();
  m_bDoSeekPos = t;
  if (m_nPlayerType == kPathDecoder) SeekDecoder(t);
  if (m_nPlayerType == kPathSegments) SegmentSeek(t, SeekFrom::kSlider);
  if (m_nPlayerType == kPathMoviePlayer) MovieSeek(t);
}

// ---- the progress timer -------------------------------------------------------------------

void MyPlayer::InvalidateTimers() {
  if (currentTimer_) currentTimer_->invalidate();
}

// One tick: find position and total for the current path, detect the end on the decoding path,
// write the history, then post progress and speed. A path that returns early skips the history and
// both posts.
void MyPlayer::setCurrentInfo() {
  // Whatever the handlers below do to the player's owner, the player stays for this tick.
  std::shared_ptr<MyPlayer> self = shared_from_this();
  ui::Value current, total;
  double position = 0;
  switch (m_nPlayerType) {
    case kPathDecoder: {
      position = MasterClock();
      const int duration = Get_Dur();
      total = duration;
      current = position;
      // The end: everything played out, or the clock at the container's duration.
      const int64_t duration_us = core_duration_us(cur_stream_);
      // The end test uses the exact duration, as the whole seconds of Get_Dur are too coarse for
      // it. It is 0 while the duration is unknown or the first seek is outstanding, which switches
      // the clock comparison off and leaves core_playback_finished to decide.
      const double exact = duration_us != AV_NOPTS_VALUE && duration_us > 0 && b_firstSeek_
                               ? static_cast<double>(duration_us) / 1000000.0
                               : 0;
      if (cur_stream_ && b_firstSeek_ &&
          (core_playback_finished(cur_stream_) || (position != 0 && exact > 0 && exact <= position))) {
        // Stopped before the application is told, so the end is reported once even if its handler
        // runs the run loop or starts another film. The return matters too: the handler may have
        // stopped this player.
        InvalidateTimers();
        if (ui::Value(app_->queryAutoNextData()).intValue() != 0)
          app_->playFinish(ui::Dictionary{{player::kPlayWhichVideoKey, "2"}});
        else app_->movieDidFinish();
        return;
      }
      // After a seek to 600, a clock at 598 still shows 600. At 600.5 the target is dropped,
      // though this tick shows 600 once more, and the next tick shows the clock.
      if (m_bDoSeekPos > 0) {
        current = m_bDoSeekPos;
        if (position > m_bDoSeekPos) m_bDoSeekPos = -1;
      }
      break;
    }
    case kPathMoviePlayer: MovieProgress(&position, &current, &total); break;
    case kPathSegments: {
      double duration = 0;
      if (!SegmentProgress(&position, &duration)) return;
      current = position;
      total = duration;
      break;
    }
    default: return;
  }
  // Takes the measured position, not the pending target in current, so on the decoding path a seek
  // still under way is not recorded as watched.
  app_->writePlayTimeInfoToHistoryPlist(ui::Dictionary{{player::kPlayTimeKey, player::PlayTimeText(position)}});

  const std::optional<ui::Dictionary> figures = GetDownloadSpeed();
  ui::Value percent;
  if (isDownLoadOK_) percent = 100.0f;
  else if (figures) percent = (*figures)[player::kDownloadPercentShowKey];
  ui::Dictionary info;
  // The times travel only together with a percentage, and the total only with a current time. When
  // GetDownloadSpeed returns nullopt and the film is not marked as downloaded, the notification
  // goes out with an empty dictionary.
  if (!percent.isNull()) {
    info.set(player::kDownloadPercentShowKey, percent);
    if (!current.isNull()) {
      info.set(player::kCurrentProgessTimeKey, current);
      if (!total.isNull()) info.set(player::kTotalProgessTimeKey, total);
    }
  }
  ui::NotificationCenter::defaultCenter().post(player::kCurrentProgessTimeNotify, nullptr, ui::Value(std::move(info)));
  const int speed = figures ? (*figures)[player::kSpeedShowKey].intValue() : 0;
  ui::NotificationCenter::defaultCenter().post(
      player::kCurrentHistorySpeedNotify, nullptr,
      ui::Value(ui::Dictionary{{player::kCurrentHistorySpeedKey, app_->speedFix(speed)}}));
}
