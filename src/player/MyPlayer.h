// MyPlayer: the one object that plays a film: opening (local path, plain URL or film link),
// path choice by container, the decoding path's event loop, transport controls, progress timer.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "media/remux/AVPlayerInformation.h"
#include "player/DecodingCore.h"
#include "player/DisplaySink.h"
#include "player/IPlayerAppDelegate.h"
#include "player/PlayerEventQueue.h"
#include "ui/NotificationCenter.h"
#include "ui/RunLoop.h"
#include "ui/Value.h"

class CFileSessionSink;
class MovieViewControll;
class QueuePlayerViewController;
class TransCodecManager;

// Backends of one player; empty members take the defaults (SDL audio devices, no tap).
struct PlayerBackends {
  AudioOutputFactory audio_output;
  AudioTap audio_tap;
};

// User-defaults key of the local HTTP server's address ("127.0.0.1:9890"; loopback only).
inline constexpr const char* kLocalHttpServerKey = "VexoLocalHttpServer";

class MyPlayer : public std::enable_shared_from_this<MyPlayer> {
 public:
  // Path codes (GetPlayerType).
  static constexpr int kPathDecoder = 0;
  static constexpr int kPathMoviePlayer = 1;
  static constexpr int kPathSegments = 2;
  // Link and path buffers of the player: longer links and paths are refused.
  static constexpr size_t kPathBufferSize = 1024;

  // Opening (main thread). link: a film link, a plain URL or a local path; fileID: the history
  // record key; fileName: accepted, not used; displayView: may be null; startPos: seconds.
  // Null when the opening fails (the bookkeeping done through the application object stays).
  static std::shared_ptr<MyPlayer> InitWithMovePath2(const std::string& link, const std::string& fileID,
                                                     const std::string& fileName,
                                                     std::shared_ptr<IDisplaySink> displayView, double startPos,
                                                     IPlayerAppDelegate* app = GetPlayerAppDelegate(),
                                                     PlayerBackends backends = {});
  ~MyPlayer();
  MyPlayer(const MyPlayer&) = delete;
  MyPlayer& operator=(const MyPlayer&) = delete;

  int GetPlayerType() const { return m_nPlayerType; }

  // Path 0: runs the event loop on the main thread until playback stops. The player stays
  // alive while it runs, whoever drops it meanwhile.
  void My_Event_Loop();
  // Path 1: starts the local HTTP server when none runs and plays the film from it in the
  // movie player (the play starts once the server listens; main is never blocked). False when
  // the path is not 1 or the film has no hash.
  bool PlayerQuickTimer();
  // Path 2 (MyPlayerSegments.cpp): asks for the first segment and starts the start wait; false
  // without a segment manager.
  bool PlayerAVPlayer();
  // Path 2's 0.5 s timers: the start wait, the look-ahead, the wait after a segment seek.
  void StartPlayerTimer();
  void BuildCurrentTimer();
  void SeekPlayerTimer();
  // Path 2: the queue player's item ended.
  void playerItemDidReachEnd(const ui::Notification& n);
  // Path 2: a seek to whole seconds from the five-second steps or an item end.
  void PrepareAVPlayerSeekTask(int64_t target);
  // Path 2's remux figures.
  int64_t GetTransTotalTime();
  int64_t GetTransCurrentTimeMill() const;
  int64_t GetTransCurrentTime() const;
  int64_t GetTransRealTime() const;
  int GetTransTaskFlag() const;

  // Stops.
  void StopFFMpegPlayer();
  void StopAVPlayer();
  void StopQTPlayer();
  void Do_Stop();

  // Transport controls.
  bool isPlay() const;
  void Do_Pause();
  void playPauseAction() { Do_Pause(); }
  void fiveBackwardsAction();
  void fiveForwardsAction();
  void fitVideoAspect();
  void enlargeVideoAspect();
  // Duration in whole seconds (0 before the first seek or when unknown).
  int Get_Dur() const;

  // Download figures {"SpeedShowKey": int, "DownloadPercentShowKey": float}; nullopt for a film
  // link without hash text.
  std::optional<ui::Dictionary> GetDownloadSpeed();
  // Destroys the film's engine session unless the offline list has the film in transfer.
  void stopFileSession();
  void startBuffer(const std::string& text);
  void stopBuffer();
  int computertranscodectime(int64_t size) const;
  int GetBufferingPos() const { return 100; }
  void ShowImageUseImageView(const std::string& name);

  // The 0.5 s progress timer's tick.
  void setCurrentInfo();
  // Handlers of the observed notifications.
  void changeFrameWithTime(const ui::Notification& n);
  void ffmpegplayerBuffer(const ui::Notification& n);
  void P2PVideoInfo(const ui::Notification& n);
  void ffmpegplayerdestroyfilesession(const ui::Notification& n);

  // State for the application object, the overlay and tests.
  std::shared_ptr<ui::Timer> currentTimer() const { return currentTimer_; }
  VideoState* cur_stream() const { return cur_stream_; }
  // The master clock from the film's start, in seconds (0 without a state or a value).
  double MasterClock() const;
  bool isExistNext() const { return isExistNext_; }
  bool isDownLoadOK() const { return isDownLoadOK_; }
  bool stopFileSessionAfterPlay() const { return m_bStopFileSessionAfterPlay; }
  int URLType() const { return m_nURLType; }
  double StartSeekPos() const { return m_nStartSeekPos; }
  double DoSeekPos() const { return m_bDoSeekPos; }
  const std::string& InputName() const { return input_filename_; }
  const std::string& LocalSaveFilePath() const { return LocalSaveFilePath_; }
  const std::string& SourceURL() const { return SourceURL_; }
  const std::string& ShowFileName() const { return ShowFileName_; }
  const std::string& CurrHashID() const { return m_szCurrHashID; }
  const std::string& Mp4DocumentPath() const { return Mp4DocumentPath_; }
  double FileSize() const { return m_nFileSize; }
  int TaskType() const { return taskType_; }
  int TranscodecDuration() const { return m_nTranscodecDuration; }
  bool IsMp4File() const { return m_bIsMp4File; }
  bool Mp4FileDownloadComplete() const { return m_bMp4FileDownloadComplete; }
  CFileSessionSink* FileSessionSink() const { return m_currFileseion; }
  bool FirstSeekDone() const { return b_firstSeek_.load(); }
  MovieViewControll* myMovieViewController() const { return myMovieViewController_.get(); }
  int qtPlayerStat() const { return m_nqtPlayerStat; }
  bool Quit() const { return bquit_; }
  // Path 2's state.
  QueuePlayerViewController* myQueryPlayerController() const { return myQueryPlayerController_.get(); }
  TransCodecManager* myTransCodecManager() const { return myTransCodecManager_.get(); }
  const AVPlayerInformation& currentPlay() const { return m_currentPlay; }
  const AVPlayerInformation& currentTrans() const { return m_currentTrans; }
  bool HaveStartPlayer() const { return m_bHaveStartPlayer; }
  bool HaveSeekTask() const { return m_bHaveSeekTaskToTranscodec; }
  // Path 2's position in the film (item time plus the segment's start), or the pending seek target.
  double SegmentPosition();

 private:
  MyPlayer(IPlayerAppDelegate* app, PlayerBackends backends);
  bool Open(const std::string& link, const std::string& fileID, std::shared_ptr<IDisplaySink> displayView,
            double startPos);
  // Waits for the next event of the core while refreshing the display and pumping the run
  // loop; false once the player has quit.
  bool refresh_loop_wait_event(int* event);
  void HandleFirstSeek();
  // Seeks path 0 to a film time in seconds (accurate: the first picture shown is the target's).
  void SeekDecoder(double seconds);
  void InvalidateTimers();
  // The movie path's parts of the transport controls, the seeks and the progress timer.
  void StartMovieView(const std::string& url);
  bool MovieIsPlay() const;
  void MoviePauseToggle();
  void MovieStep(bool forwards);
  int MovieDuration() const;
  void MovieSeek(double seconds);
  // Position, current and total for the progress timer.
  void MovieProgress(double* position, ui::Value* current, ui::Value* total) const;
  void ObserveWeakly(const char* name, void (MyPlayer::*handler)(const ui::Notification&));
  // Opens the decoding core on the input (path 0, and path 2's fall-back); false when it fails.
  bool StartDecoder(const std::string& input);

  // Path 2 (MyPlayerSegments.cpp).
  // Who asked for a segment seek: the slider (any time, newer target wins), a five-second step
  // (PrepareAVPlayerSeekTask: whole seconds, and a local film's segment asked for a second
  // later), or an item end that found nothing after its segment.
  enum class SeekFrom { kSlider, kStep, kItemEnd };
  void SegmentSeek(double x, SeekFrom from);
  void SegmentStep(double delta);
  bool SegmentIsPlay() const;
  void SegmentPause();
  void SegmentAspect(bool fill);
  // Position and duration of a progress tick; false when nothing is reported this tick.
  bool SegmentProgress(double* position, double* duration);
  void FallBackToDecoder();
  // Plays this listed segment in place of the current one (whose file and record go).
  void SwitchToSegment(const AVPlayerInformation& seg);
  // Plays the segment just switched in; a film paused before plays from here, and the overlay's
  // play button is told so.
  void PlaySwitchedSegment();
  void ObserveItemEnd();
  void StopObservingItemEnd();
  void StopSegmentReads(int stop);
  void StopRemux();
  // Runs next once the stopped remux's segment has been collected: at once, or from a short
  // timer while the run ends (a newer call replaces an older one's next; the stop drops it).
  void AfterRemuxStopped(std::function<void()> next);
  void CancelAfterRemuxStopped();
  // A stopped run is still ending and what stopped it goes on after it.
  bool RemuxStopEnding() const;
  // The rest of the hand-over, of an item's end and of a seek once the stop is collected.
  void HandOverToQueuePlayer();
  void GoOnAfterItemEnd(int64_t end);
  void GoOnWithSeek(int64_t xi, SeekFrom from);
  // Asks for the segment of a seek to a stretch not listed, and restarts the seek wait.
  void AskForSeekSegment(int64_t xi);
  // Drops a step's local-film segment request that has not been made yet.
  void CancelPendingSeekRequest();
  void GoOnAfterSeekWait();
  bool RemuxRunOver() const;
  bool RemuxRunStarted() const;
  std::string SegmentSourceUrl() const;
  void ReportCachePercent();
  // Ends what the segment path left running (remux, timers) and deletes the segment folder.
  void EndSegmentWork();
  // The film ended on the segment path.
  void SegmentFilmEnded();
  std::shared_ptr<ui::Timer> ScheduleSegmentTimer(void (MyPlayer::*tick)());

  IPlayerAppDelegate* app_;
  PlayerBackends backends_;
  std::shared_ptr<PlayerEventQueue> events_;

  double m_bDoSeekPos = -1;
  double m_nStartSeekPos = 0;
  double m_nFileSize = 0;
  VideoState* cur_stream_ = nullptr;
  int m_nURLType = 0;
  int m_nPlayerType = kPathDecoder;
  int m_nqtPlayerStat = -1;
  std::string m_szmkvpath;
  std::string m_szCurrHashID;
  bool m_bHaveSeekTaskToTranscodec = false;
  bool m_bHaveStartPlayer = false;
  bool m_bDeleteFileafterplaystop = false;
  bool m_bStopFileSessionAfterPlay = true;
  int64_t m_nCurrentPlayTaskDuration = 0;
  CFileSessionSink* m_currFileseion = nullptr;  // one reference held
  int m_nTranscodecDuration = 60;
  bool m_bChangeFilm = false;
  bool m_bIsMp4File = false;
  bool m_bMp4FileDownloadComplete = false;
  int taskType_ = 0;
  std::string fileID_;
  std::unique_ptr<TransCodecManager> myTransCodecManager_;
  std::unique_ptr<QueuePlayerViewController> myQueryPlayerController_;
  AVPlayerInformation m_currentPlay;
  AVPlayerInformation m_currentTrans;
  std::shared_ptr<ui::Timer> StartPlayerTimer_, currTimer_, SeekBufferingTimer_;
  std::shared_ptr<ui::Timer> stopWaitTimer_;
  std::shared_ptr<ui::Timer> seekRequestTimer_;  // a step's local-film request, one second on
  std::function<void()> afterStop_;
  ui::ObserverId itemEndObserver_ = 0;

  std::shared_ptr<ui::Timer> currentTimer_;
  std::string LocalSaveFilePath_;
  std::string Mp4DocumentPath_;
  std::string SourceURL_;
  std::string ShowFileName_;
  bool isExistNext_ = false;
  bool isDownLoadOK_ = false;

  std::shared_ptr<MovieViewControll> myMovieViewController_;
  std::shared_ptr<IDisplaySink> outImageView_;
  std::string input_filename_;
  std::atomic<bool> b_firstSeek_{false};
  bool bquit_ = false;
};
