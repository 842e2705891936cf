/*
 * Passes password calls to one backend, chosen at first use and cached under a mutex. The
 * secret-service backend turns qtkeychain's asynchronous jobs into blocking calls: the caller
 * queues a request, wakes a worker object that lives on a dedicated thread, and sleeps until the
 * job's finished handler fills in the result. The queue and its wake-up flag share one mutex,
 * while each request has a mutex and condition variable of its own.
 */
#include "ui/Keychain.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include <qt6keychain/keychain.h>
#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include "ui/EncryptedFileKeychain.h"

namespace ui {

namespace {

// One keychain request handed to the secret-service thread.
struct Request {
  enum class Op { Read, Write, Delete } op = Op::Read;
  std::string service, account, secret;
  // Guards done, error and result, which the keychain thread writes while the caller waits on cv.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  QKeychain::Error error = QKeychain::OtherError;
  std::string result;
};

class SecretServiceKeychain;

// Qt runs a QObject's posted events on the thread the object belongs to, so this one only carries
// the wake-up across to the keychain thread.
class KeychainWorker : public QObject {
 public:
  explicit KeychainWorker(SecretServiceKeychain* owner) : owner_(owner) {}
  bool event(QEvent* e) override;

 private:
  SecretServiceKeychain* owner_;
};

// qtkeychain's jobs need an event loop; they run on a thread of their own so that a caller on
// the main thread never turns the main loop while it waits.
class SecretServiceKeychain : public KeychainBackend {
 public:
  static constexpr double kTimeoutSeconds = 30;

  SecretServiceKeychain() {
    thread_ = new QThread();  // kept for the life of the process
    thread_->setObjectName(QStringLiteral("Keychain"));
    worker_ = new KeychainWorker(this);
    // The move sets where event() runs, and with it the thread on which jobs are created and
    // finish.
    worker_->moveToThread(thread_);
    thread_->start();
  }

  bool onThread() const { return QThread::currentThread() == thread_; }

  // True when a secret service answers (an absent entry is an answer).
  bool probe() {
    // This wait happens inside choose() with gKeychainMutex held, so the first use can hold up
    // other keychain callers for up to 5 seconds.
    auto r = run(Request::Op::Read, "vexo-keychain-probe", "probe", "", 5);
    return r && (r->error == QKeychain::NoError || r->error == QKeychain::EntryNotFound);
  }

  bool set(const std::string& service, const std::string& account, const std::string& secret) override {
    auto r = run(Request::Op::Write, service, account, secret, kTimeoutSeconds);
    return r && r->error == QKeychain::NoError;
  }

  std::optional<std::string> get(const std::string& service, const std::string& account) override {
    // An absent entry, a service error and a timeout all come back as nullopt.
    auto r = run(Request::Op::Read, service, account, "", kTimeoutSeconds);
    if (!r || r->error != QKeychain::NoError) return std::nullopt;
    return r->result;
  }

  bool remove(const std::string& service, const std::string& account) override {
    auto r = run(Request::Op::Delete, service, account, "", kTimeoutSeconds);
    return r && (r->error == QKeychain::NoError || r->error == QKeychain::EntryNotFound);
  }

  std::string name() const override { return "secret-service"; }

  // Secret-service thread: start the queued jobs.
  void startPending() {
    std::deque<std::shared_ptr<Request>> batch;
    {
      // Emptying the queue and clearing the flag under one lock means a request queued later sees
      // the flag down and posts its own wake-up. Cleared apart from the swap, a request could stay
      // queued with nobody coming for it.
      std::lock_guard<std::mutex> lock(m_);
      batch.swap(pending_);
      wakePosted_ = false;
    }
    for (auto& r : batch) {
      const QString service = QString::fromStdString(r->service);
      QKeychain::Job* job = nullptr;
      if (r->op == Request::Op::Read) {
        job = new QKeychain::ReadPasswordJob(service);
      } else if (r->op == Request::Op::Write) {
        auto* w = new QKeychain::WritePasswordJob(service);
        // Binary in both directions, so a secret that is not valid text survives unchanged.
        w->setBinaryData(QByteArray::fromStdString(r->secret));
        job = w;
      } else {
        job = new QKeychain::DeletePasswordJob(service);
      }
      job->setAutoDelete(true);
      job->setInsecureFallback(false);  // never a clear-text store
      job->setKey(QString::fromStdString(r->account));
      // The handler owns a share of the request, so a result that arrives after the caller gave up
      // still has somewhere to go. It is connected before start() so that the signal cannot be
      // missed.
      QObject::connect(job, &QKeychain::Job::finished, job, [r](QKeychain::Job* j) {
        std::lock_guard<std::mutex> lock(r->m);
        r->error = j->error();
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(j)) r->result = read->binaryData().toStdString();
        r->done = true;
        r->cv.notify_all();
      });
      job->start();
    }
  }

 private:
  std::shared_ptr<Request> run(Request::Op op, const std::string& service, const std::string& account,
                               const std::string& secret, double timeout) {
    // Waiting here would block the very event loop that has to finish the job.
    if (onThread()) return nullptr;
    auto r = std::make_shared<Request>();
    r->op = op;
    r->service = service;
    r->account = account;
    r->secret = secret;
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(m_);
      pending_.push_back(r);
      // Three requests queued before the thread wakes post one event, from the first, and
      // startPending() takes all three.
      wake = !wakePosted_;
      wakePosted_ = true;
    }
    if (wake) QCoreApplication::postEvent(worker_, new QEvent(QEvent::User));
    std::unique_lock<std::mutex> lock(r->m);
    // The predicate also covers a job that finished before the wait began. A timeout does not
    // cancel the job, so a write reported as failed may still take effect later.
    if (!r->cv.wait_for(lock, std::chrono::duration<double>(timeout), [&] { return r->done; })) {
      std::fprintf(stderr, "ui: keychain request timed out\n");
      return nullptr;
    }
    return r;
  }

  QThread* thread_ = nullptr;
  KeychainWorker* worker_ = nullptr;
  std::mutex m_;
  std::deque<std::shared_ptr<Request>> pending_;
  bool wakePosted_ = false;
};

bool KeychainWorker::event(QEvent* e) {
  // Only our wake-ups arrive on the keychain thread; the event itself is never read.
  if (!owner_->onThread()) return QObject::event(e);
  owner_->startPending();
  return true;
}

std::mutex gKeychainMutex;
std::shared_ptr<KeychainBackend> gBackend;

// A forced secret service skips the probe, but without a QCoreApplication even that choice ends at
// the file store. Values of VEXO_KEYCHAIN other than the two known ones act as if it were unset.
std::shared_ptr<KeychainBackend> choose() {
  const char* forced = std::getenv("VEXO_KEYCHAIN");
  const std::string f = forced ? forced : "";
  if (f == "file") return EncryptedFileKeychain::inHome();
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if ((f == "secret-service" || (bus && *bus)) && QCoreApplication::instance()) {
    // Made once and kept for the process, like the thread its jobs run on.
    static const std::shared_ptr<SecretServiceKeychain> service(new SecretServiceKeychain(),
                                                                [](SecretServiceKeychain*) {});
    if (f == "secret-service" || service->probe()) return service;
  }
  return EncryptedFileKeychain::inHome();
}

// Hands out a shared pointer, so an operation runs without gKeychainMutex and keeps its backend
// alive even if setBackend() swaps it meanwhile.
std::shared_ptr<KeychainBackend> backend() {
  std::lock_guard<std::mutex> lock(gKeychainMutex);
  if (!gBackend) gBackend = choose();
  return gBackend;
}

}  // namespace

bool Keychain::setPassword(const std::string& service, const std::string& account, const std::string& secret) {
  return backend()->set(service, account, secret);
}

std::optional<std::string> Keychain::password(const std::string& service, const std::string& account) {
  return backend()->get(service, account);
}

bool Keychain::removePassword(const std::string& service, const std::string& account) {
  return backend()->remove(service, account);
}

std::string Keychain::backendName() { return backend()->name(); }

void Keychain::setBackend(std::shared_ptr<KeychainBackend> b) {
  std::lock_guard<std::mutex> lock(gKeychainMutex);
  gBackend = std::move(b);
}

}  // namespace ui
