// The offline-download scheduler's two downloaders behind one small interface: the block-map
// HTTP downloader for plain links and the engine for film links. Tests put a scripted one in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class OffLineDownLoad;
class VXFilmOffLineDownLoad;

namespace ui {
class DispatchQueue;
}

namespace app {

// One sample of a transfer.
struct TransferFigures {
  int64_t size = 0;       // bytes (0 until known)
  float percent = 0;      // HTTP: the downloader's own figure; film: at most 99 until complete, then 100
  int speed = 0;          // HTTP: KB/s; film: bytes per second
  bool complete = false;  // every byte is on the device
  bool failed = false;    // the transfer ended without its file, or could not start
  std::string why;        // the downloader's last message when failed
};

class DownloadTransfers {
 public:
  virtual ~DownloadTransfers() = default;

  // HTTP. Starting replaces the current HTTP downloader (a running one is stopped first) and
  // returns at once; the transfer starts on a queue of its own.
  virtual void startHttp(const std::string& link, const std::string& name) = 0;
  // Asks the current HTTP transfer to stop; its file and block map stay, so a later start of the
  // same link continues.
  virtual void stopHttp() = 0;
  // Stops and releases the current HTTP downloader, if any.
  virtual void releaseHttp() = 0;
  virtual bool hasHttp() const = 0;
  // Zeroes until the transfer has started.
  virtual TransferFigures httpFigures() = 0;

  // Film links through the engine.
  virtual void startFilm(const std::string& link) = 0;
  virtual std::string filmHash(const std::string& link) = 0;  // "" when the link names no film
  virtual void pauseFilm(const std::string& hash) = 0;
  // True when the engine still held a live task for the hash, now resumed.
  virtual bool resumeFilm(const std::string& hash) = 0;
  virtual void stopFilm(const std::string& hash, bool deleteFile) = 0;
  virtual TransferFigures filmFigures(const std::string& hash) = 0;
  // Runs done on the main thread once every HTTP stop and release asked for so far has taken
  // effect (no downloader writes its files any more); at once where stops are immediate.
  virtual void afterHttpStops(std::function<void()> done) { done(); }
};

// The media layer's downloaders, kept in the application object's two fields (httpSlot is
// replaced for each HTTP transfer; filmSlot is made once at launch). Main thread only; the HTTP
// downloader is started, stopped and released in order on the "offLineDownLoad" queue, so
// neither the stop-and-join of an earlier download nor the start blocks the main thread.
class MediaDownloadTransfers : public DownloadTransfers {
 public:
  static constexpr const char* kQueueLabel = "offLineDownLoad";

  MediaDownloadTransfers(std::shared_ptr<OffLineDownLoad>& httpSlot, std::shared_ptr<VXFilmOffLineDownLoad>& filmSlot);
  ~MediaDownloadTransfers() override;

  void startHttp(const std::string& link, const std::string& name) override;
  void stopHttp() override;
  void releaseHttp() override;
  bool hasHttp() const override { return static_cast<bool>(http_); }
  TransferFigures httpFigures() override;

  void startFilm(const std::string& link) override;
  std::string filmHash(const std::string& link) override;
  void pauseFilm(const std::string& hash) override;
  bool resumeFilm(const std::string& hash) override;
  void stopFilm(const std::string& hash, bool deleteFile) override;
  TransferFigures filmFigures(const std::string& hash) override;
  void afterHttpStops(std::function<void()> done) override;

  // Waits until every queued start, stop and release has run (tests, shut-down).
  void drain();

 private:
  std::shared_ptr<OffLineDownLoad>& http_;
  std::shared_ptr<VXFilmOffLineDownLoad>& film_;
  std::shared_ptr<ui::DispatchQueue> queue_;
  bool stopAsked_ = false;  // the current HTTP downloader was asked to stop
};

}  // namespace app
