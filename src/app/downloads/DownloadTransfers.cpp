#include "app/downloads/DownloadTransfers.h"

#include <cstdio>

#include "media/VXFilmOffLineDownLoad.h"
#include "media/downloader/DownLoad.h"
#include "media/downloader/OffLineDownLoad.h"
#include "ui/DispatchQueue.h"

namespace app {

MediaDownloadTransfers::MediaDownloadTransfers(std::shared_ptr<OffLineDownLoad>& httpSlot,
                                               std::shared_ptr<VXFilmOffLineDownLoad>& filmSlot)
    : http_(httpSlot), film_(filmSlot), queue_(ui::DispatchQueue::serial(kQueueLabel)) {}

MediaDownloadTransfers::~MediaDownloadTransfers() = default;

void MediaDownloadTransfers::startHttp(const std::string& link, const std::string& name) {
  releaseHttp();
  http_ = std::make_shared<OffLineDownLoad>();
  stopAsked_ = false;
  // The downloader stops any download still running and joins its thread before it starts.
  queue_->async([dl = http_, link, name] {
    const int rc = dl->SetURLToDownload(link, name);
    if (rc != 0) std::fprintf(stderr, "offline download: no thread for the transfer (error %d)\n", rc);
  });
}

void MediaDownloadTransfers::stopHttp() {
  if (!http_) return;
  stopAsked_ = true;
  // Behind a start still queued, so the stop reaches the download it was meant for.
  queue_->async([dl = http_] { dl->StopDownloadTask(); });
}

void MediaDownloadTransfers::releaseHttp() {
  if (!http_) return;
  std::shared_ptr<OffLineDownLoad> old = std::move(http_);
  http_.reset();
  // The last reference goes on the queue: the destructor stops the download and joins it there.
  queue_->async([old = std::move(old)]() mutable {
    old->StopDownloadTask();
    old.reset();
  });
}

void MediaDownloadTransfers::afterHttpStops(std::function<void()> done) {
  // Behind every queued stop and release on the downloader's queue.
  queue_->async([done = std::move(done)]() mutable { ui::dispatchMainAsync(std::move(done)); });
}

TransferFigures MediaDownloadTransfers::httpFigures() {
  TransferFigures f;
  if (!http_ || !http_->HasStarted()) return f;
  f.size = http_->GetFileSize();
  f.percent = http_->GetFileCompletePercent();
  f.speed = http_->GetDownloadSpeed();
  if (!http_->HasEnded()) return f;
  const int state = http_->GetTaskState();
  f.complete =
      state == downloader::kDownLoadComplete || (state == downloader::kDownLoadEnded && http_->LastReady() == 1);
  if (f.complete) {
    f.percent = 100;
    f.speed = 0;
  } else if (!stopAsked_) {
    f.failed = true;
    f.why = downloader::DownLoadLastMessage();
    if (f.why.empty()) f.why = state == downloader::kDownLoadNoSpace ? "not enough free space" : "the transfer failed";
  }
  return f;
}

void MediaDownloadTransfers::startFilm(const std::string& link) {
  if (film_) film_->SetURLToDownload(link);
}

std::string MediaDownloadTransfers::filmHash(const std::string& link) {
  return film_ ? film_->GetHashName(link) : std::string();
}

void MediaDownloadTransfers::pauseFilm(const std::string& hash) {
  if (film_ && !hash.empty()) film_->PauseTask(hash);
}

bool MediaDownloadTransfers::resumeFilm(const std::string& hash) {
  return film_ && !hash.empty() && film_->ResumeTask(hash) != 0;
}

void MediaDownloadTransfers::stopFilm(const std::string& hash, bool deleteFile) {
  if (film_ && !hash.empty()) film_->StopTask(hash, deleteFile);
}

TransferFigures MediaDownloadTransfers::filmFigures(const std::string& hash) {
  TransferFigures f;
  if (hash.empty()) {
    f.failed = true;
    f.why = "the link names no film";
    return f;
  }
  if (!film_) return f;
  int speed = 0;
  float percent = 0;
  long long size = 0;
  film_->GetSpeed(&speed, &percent, &size, hash);
  f.size = size;
  f.percent = percent;
  f.speed = speed;
  f.complete = percent >= 100.0f;
  // A film the engine keeps in memory only, or cannot write, is not on the device: whatever its
  // percent says, it is no finished download.
  if (std::string why = film_->GetKeepFailure(hash); !why.empty()) {
    f.complete = false;
    f.failed = true;
    f.why = std::move(why);
  }
  return f;
}

void MediaDownloadTransfers::drain() {
  queue_->sync([] {});
}

}  // namespace app
