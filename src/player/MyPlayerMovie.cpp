// The movie path of MyPlayer: an MP4 film served by the local HTTP server to the movie player.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "media/FileSessionSink.h"
#include "media/HttpServer.h"
#include "media/Utilities.h"
#include "player/MovieViewControll.h"
#include "player/MyPlayer.h"
#include "player/PlayerFigures.h"
#include "ui/DispatchQueue.h"
#include "ui/NotificationCenter.h"
#include "ui/RunLoop.h"
#include "ui/UserDefaults.h"

namespace {

// The portrait screen the wrapper view covers, in points.
constexpr double kScreenWidth = 320;
constexpr double kScreenHeight = 480;
// How long a play waits for a server that is starting (it starts in milliseconds).
constexpr double kServerStartWait = 10.0;

// The server's queue: startHttpServer blocks there for as long as the server runs.
std::shared_ptr<ui::DispatchQueue> ServerQueue() {
  static std::shared_ptr<ui::DispatchQueue> queue = ui::DispatchQueue::serial("THttpServer");
  return queue;
}

// A queue for the waits on a starting server (never the main thread).
std::shared_ptr<ui::DispatchQueue> ServerWaitQueue() {
  static std::shared_ptr<ui::DispatchQueue> queue = ui::DispatchQueue::serial("THttpServerWait");
  return queue;
}

// A start is queued and has not yet come up (or failed): no second one is queued meanwhile, so
// none can wait behind the running server and start it again after its stop.
std::mutex g_startMutex;
bool g_startPending = false;

// The user-defaults setting of the server's address, "host:port" or "host" (loopback only);
// unset keeps the server's own settings (127.0.0.1:9890 unless set otherwise).
void ApplyServerAddressSetting() {
  const std::string text = ui::UserDefaults::standard().string(kLocalHttpServerKey);
  if (text.empty()) return;
  const size_t colon = text.rfind(':');
  const std::string host = text.substr(0, colon);
  if (!SetHttpServerHost(host.c_str())) return;
  if (colon == std::string::npos) return;
  char* end = nullptr;
  const long port = std::strtol(text.c_str() + colon + 1, &end, 10);
  if (end && *end == '\0' && end != text.c_str() + colon + 1 && port >= 0 && port <= 65535)
    SetHttpServerPort(static_cast<int>(port));
  else std::fprintf(stderr, "MyPlayer: refused the local HTTP server port in %s\n", text.c_str());
}

void EnsureServer(const std::string& root) {
  std::lock_guard<std::mutex> g(g_startMutex);
  if (g_startPending || IsHttpServerRunning()) return;
  ApplyServerAddressSetting();
  g_startPending = true;
  ServerQueue()->async([root] { startHttpServer(root.c_str(), 0, nullptr); });
  ServerWaitQueue()->async([] {
    WaitHttpServerStarted(kServerStartWait);
    std::lock_guard<std::mutex> g(g_startMutex);
    g_startPending = false;
  });
}

std::string FilmUrl(const std::string& hash) {
  return "http://" + GetHttpServerHost() + ":" + std::to_string(GetHttpServerPort()) + "/" + hash + ".mp4";
}

}  // namespace

bool MyPlayer::PlayerQuickTimer() {
  if (m_nPlayerType != kPathMoviePlayer || m_szCurrHashID.empty()) return false;
  const std::string root = Utilities::changeFilePathToSandbox();
  // A film still arriving is served through its engine session at its full length.
  if (m_currFileseion) HttpServerAddFilm(m_szCurrHashID.c_str(), m_currFileseion->GetSinkId());
  // Once started, the server serves every later film from the same folder.
  EnsureServer(root);
  const std::string hash = m_szCurrHashID;
  m_nqtPlayerStat = 1;
  if (IsHttpServerRunning()) {
    StartMovieView(FilmUrl(hash));
    return true;
  }
  // The play starts when the server listens: a wait off the main thread, then main goes on.
  std::weak_ptr<MyPlayer> weak = weak_from_this();
  ServerWaitQueue()->async([weak, hash] {
    const bool running = WaitHttpServerStarted(kServerStartWait);
    ui::RunLoop::post([weak, hash, running] {
      std::shared_ptr<MyPlayer> self = weak.lock();
      if (!self || self->m_nPlayerType != kPathMoviePlayer || self->myMovieViewController_) return;
      if (!running) {
        std::fprintf(stderr, "MyPlayer: the local HTTP server did not start\n");
        return;
      }
      self->StartMovieView(FilmUrl(hash));
    });
  });
  return true;
}

void MyPlayer::StartMovieView(const std::string& url) {
  MoviePlayer::Backends backends;
  backends.display = outImageView_;
  backends.audio_output = backends_.audio_output;
  backends.audio_tap = backends_.audio_tap;
  myMovieViewController_ =
      std::make_shared<MovieViewControll>(MovieViewControll::Frame{0, 0, kScreenWidth, kScreenHeight}, backends);
  myMovieViewController_->playStreamURL(url);
  // A start position: the movie player goes there once it is ready.
  if (m_nStartSeekPos > 0) myMovieViewController_->DoSeek(m_nStartSeekPos);
  // Once playback has ended (the film's end, an error, a stop) the film counts as stopped: the
  // pause toggle no longer starts it again from the beginning.
  if (const std::shared_ptr<MoviePlayer>& movie = myMovieViewController_->moviePlayerController()) {
    std::weak_ptr<MyPlayer> weak = weak_from_this();
    ui::NotificationCenter::defaultCenter().addObserver(
        std::weak_ptr<void>(weak_from_this()), kMoviePlayerPlaybackDidFinishNotification,
        [weak](const ui::Notification&) {
          if (auto self = weak.lock()) self->m_nqtPlayerStat = 3;
        },
        movie.get());
  }
  // A pause asked before the movie view existed holds.
  if (m_nqtPlayerStat == 2) myMovieViewController_->DoPause();
}

void MyPlayer::StopQTPlayer() {
  std::shared_ptr<MyPlayer> self = shared_from_this();
  if (m_currFileseion) {
    if (m_bStopFileSessionAfterPlay) m_currFileseion->SetDestroyTaskFlag(1);
    // Reads of the film waiting in the server for engine data end now, so the server stops at once.
    m_currFileseion->SetStopCurReadTask(1);
  }
  // The movie player first: its reads of the server end with it, and a film that had not
  // finished reports its stop (the application object takes that report as the end of a
  // playback it has already left).
  if (myMovieViewController_) myMovieViewController_->DoStop();
  StopHttpServer();
  myMovieViewController_.reset();
  if (m_currFileseion) m_currFileseion->SetStopCurReadTask(0);
  stopFileSession();
  m_nqtPlayerStat = 3;
  // The screen the film was started from comes back, as on the other paths.
  app_->setTabBarAlpha(1.0);
  stopBuffer();
  ui::NotificationCenter::defaultCenter().removeObserver(this);
}

bool MyPlayer::MovieIsPlay() const { return myMovieViewController_ && m_nqtPlayerStat != 2 && m_nqtPlayerStat != 3; }

void MyPlayer::MoviePauseToggle() {
  if (m_nqtPlayerStat == 3) return;  // ended: nothing to pause or resume
  if (m_nqtPlayerStat == 2) {
    if (myMovieViewController_) myMovieViewController_->DoPlay();
    m_nqtPlayerStat = 1;
  } else {
    if (myMovieViewController_) myMovieViewController_->DoPause();
    m_nqtPlayerStat = 2;
  }
}

void MyPlayer::MovieStep(bool forwards) {
  if (!myMovieViewController_) return;
  // A seek under way reports its target, so steps in a row add up.
  const double now = myMovieViewController_->GetCurTime();
  const double target =
      forwards ? player::StepForwardTarget(now, myMovieViewController_->GetDuration()) : player::StepBackTarget(now);
  m_bDoSeekPos = target;
  myMovieViewController_->DoSeek(target);
}

int MyPlayer::MovieDuration() const {
  return myMovieViewController_ ? static_cast<int>(myMovieViewController_->GetDuration()) : 0;
}

void MyPlayer::MovieSeek(double seconds) {
  if (myMovieViewController_) myMovieViewController_->DoSeek(seconds);
}

void MyPlayer::MovieProgress(double* position, ui::Value* current, ui::Value* total) const {
  if (!myMovieViewController_) return;  // before the path has started: position 0, nothing more
  *position = myMovieViewController_->GetCurTime();
  *total = MovieDuration();
  *current = *position;
}
