#include "ui/HttpClient.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <QBasicTimer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimerEvent>
#include <QUrl>

#include "ui/RunLoop.h"

namespace ui {

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (h.first.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      char a = h.first[i], b = name[i];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
      same = a == b;
    }
    if (same) return h.second;
  }
  return std::string();
}

namespace {

// Cookies are ours to send and keep: the access manager's own jar stays empty.
class NoCookieJar : public QNetworkCookieJar {
 public:
  QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
  bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

bool validHeader(const std::string& name, const std::string& value) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c <= 32 || c >= 127 || c == ':') return false;
  for (unsigned char c : value)
    if (c == '\r' || c == '\n' || c == 0) return false;
  return true;
}

HttpResponse failure(int error, std::string text, const std::string& url) {
  HttpResponse r;
  r.error = error;
  r.errorText = std::move(text);
  r.url = url;
  return r;
}

int mapError(QNetworkReply::NetworkError e) {
  switch (e) {
    case QNetworkReply::ConnectionRefusedError: return kHttpErrorCannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError: return kHttpErrorNetworkConnectionLost;
    case QNetworkReply::HostNotFoundError: return kHttpErrorCannotFindHost;
    case QNetworkReply::TimeoutError: return kHttpErrorTimedOut;
    case QNetworkReply::OperationCanceledError: return kHttpErrorCancelled;
    case QNetworkReply::SslHandshakeFailedError: return kHttpErrorSecureConnectionFailed;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return kHttpErrorNotConnectedToInternet;
    case QNetworkReply::UnknownNetworkError: return kHttpErrorNetworkConnectionLost;
    case QNetworkReply::TooManyRedirectsError: return kHttpErrorTooManyRedirects;
    case QNetworkReply::InsecureRedirectError: return kHttpErrorTooManyRedirects;
    case QNetworkReply::ProtocolUnknownError: return kHttpErrorUnsupportedURL;
    case QNetworkReply::ProtocolFailure: return kHttpErrorBadServerResponse;
    default: return kHttpErrorUnknown;
  }
}

struct SyncWait {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  HttpResponse response;
};

struct Job {
  uint64_t id = 0;
  HttpRequest request;
  HttpClient::Completion completion;
  std::shared_ptr<SyncWait> sync;
};

class HttpEngine;

// One request on the network thread, across its redirects.
struct Active {
  explicit Active(Job j) : job(std::move(j)), url(job.request.url) {}
  Job job;
  std::string url;  // current, after redirects
  QNetworkReply* reply = nullptr;
  int redirects = 0;
  bool timedOut = false;
  bool cancelled = false;
};

// Watches one reply on the network thread: starts the idle time-out once the request goes on the
// wire (its connection starts, or it is written to a connection already open), restarts it
// whenever bytes or headers move, aborts the reply when it runs out, and hands the finished reply
// to the engine. A request waiting for one of the host's connections to come free is not idle:
// the time-out never counts the time spent behind other requests to the same host. A child of
// its reply, so the two go together.
//
// It is wired to the reply by signal and slot names, never by a connected closure: Qt's own
// network thread drops the reply's connections when its side of the transfer ends, and may do
// that while this thread retires the reply; it then frees whatever the dropped connections
// held. Named connections hold nothing of ours, so no closure and no request state (the
// completion, the request) is ever destroyed on Qt's thread.
class ReplyWatch : public QObject {
  Q_OBJECT

 public:
  ReplyWatch(HttpEngine* engine, std::shared_ptr<Active> a, int idleMs);

 protected:
  void timerEvent(QTimerEvent* e) override;

 private Q_SLOTS:
  void moved();
  void finished();

 private:
  HttpEngine* engine_;
  std::shared_ptr<Active> a_;
  QBasicTimer idle_;
  int idleMs_;
  bool done_ = false;
};

// Lives on the network thread; woken by posted events it never reads.
class NetWorker : public QObject {
 public:
  explicit NetWorker(HttpEngine* engine) : engine_(engine) {}
  bool event(QEvent*) override;

 private:
  HttpEngine* engine_;
};

class HttpEngine {
 public:
  static constexpr double kExitWaitSeconds = 5;

  static HttpEngine& get() {
    static HttpEngine* e = new HttpEngine();  // lives for the process, like its thread
    return *e;
  }

  bool start() {
    std::lock_guard<std::mutex> lock(startMutex_);
    if (closed_.load()) return false;
    if (worker_.load()) return true;
    if (!QCoreApplication::instance()) {
      std::fprintf(stderr, "ui: HTTP needs the main run loop (RunLoop::initMainThread) first\n");
      return false;
    }
    auto* thread = new QThread();
    thread->setObjectName(QStringLiteral("HttpClient"));
    auto* worker = new NetWorker(this);
    worker->moveToThread(thread);
    thread->start();
    thread_.store(thread);
    worker_.store(worker);
    // A process that ends without closeForExit (a test program, a tool) must not leave the thread
    // inside Qt's network code while the exit tears the process down under it: the handler runs
    // before the destructors of every static made before this first request.
    std::atexit([] { HttpEngine::get().close(kExitWaitSeconds); });
    return true;
  }

  uint64_t submit(HttpRequest request, HttpClient::Completion completion, std::shared_ptr<SyncWait> sync) {
    const uint64_t id = nextId_.fetch_add(1);
    if (!start()) {
      deliver(id, failure(kHttpErrorUnknown, "HTTP client not started", request.url), std::move(completion), sync);
      return id;
    }
    {
      std::lock_guard<std::mutex> lock(m_);
      incoming_.push_back(Job{id, std::move(request), std::move(completion), std::move(sync)});
    }
    wake();
    return id;
  }

  void cancel(uint64_t id) {
    {
      std::lock_guard<std::mutex> lock(m_);
      cancelled_.insert(id);
    }
    wake();
  }

  bool isNetworkThread() const {
    QThread* t = thread_.load();
    return t && QThread::currentThread() == t;
  }

  // Ends every request as cancelled and the network thread, waiting for it at most seconds;
  // later requests fail at once. True when the thread has ended.
  bool close(double seconds) {
    QThread* t = nullptr;
    {
      std::lock_guard<std::mutex> lock(startMutex_);
      closed_.store(true);
      t = thread_.load();
    }
    if (!t) return true;
    wake();
    return t->wait(QDeadlineTimer(static_cast<qint64>(seconds * 1000)));
  }

  // Network thread: start queued jobs and abort cancelled ones.
  void pump() {
    wakePosted_.store(false);
    if (closed_.load()) {
      closeOnThread();
      return;
    }
    if (!manager_) {
      manager_ = new QNetworkAccessManager();
      manager_->setCookieJar(new NoCookieJar());
      manager_->setAutoDeleteReplies(false);
      manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    std::deque<Job> jobs;
    std::set<uint64_t> cancelled;
    {
      std::lock_guard<std::mutex> lock(m_);
      jobs.swap(incoming_);
      cancelled = cancelled_;
    }
    for (auto& j : jobs) {
      if (cancelled.count(j.id)) {
        finish(j, failure(kHttpErrorCancelled, "cancelled", j.request.url));
        continue;
      }
      begin(std::make_shared<Active>(std::move(j)));
    }
    for (auto it = active_.begin(); it != active_.end();) {
      auto a = it->second;
      ++it;
      if (cancelled.count(a->job.id) && a->reply) {
        a->cancelled = true;
        a->reply->abort();
      }
    }
  }

 private:
  friend class ReplyWatch;

  HttpEngine() = default;

  void wake() {
    NetWorker* w = worker_.load();
    if (!w) return;
    if (wakePosted_.exchange(true)) return;
    QCoreApplication::postEvent(w, new QEvent(QEvent::User));
  }

  void begin(std::shared_ptr<Active> a) {
    const HttpRequest& r = a->job.request;
    const QUrl url(QString::fromStdString(a->url), QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty() && url.scheme() != QLatin1String("http") &&
        url.scheme() != QLatin1String("https")) {
      finish(a->job, failure(kHttpErrorUnsupportedURL, "only http and https are supported", a->url));
      return;
    }
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
      finish(a->job, failure(kHttpErrorBadURL, "bad URL", a->url));
      return;
    }
    QNetworkRequest req(url);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    for (const auto& h : r.headers) {
      if (!validHeader(h.first, h.second)) {
        finish(a->job, failure(kHttpErrorUnknown, "invalid header " + h.first, a->url));
        return;
      }
      req.setRawHeader(QByteArray::fromStdString(h.first), QByteArray::fromStdString(h.second));
    }
    // Cookies for this host and path only: the request's own, then the store's.
    const std::string host = url.host().toStdString();
    const std::string path = url.path().isEmpty() ? "/" : url.path().toStdString();
    const bool https = url.scheme() == QLatin1String("https");
    const double now = Date::now().secondsSince1970;
    std::vector<HttpCookie> send;
    for (const auto& c : r.cookies) {
      if (!c.isValid()) {
        std::fprintf(stderr, "ui: HTTP cookie \"%s\" refused: unsafe name or value\n", c.name.c_str());
        continue;
      }
      if (c.matches(host, path, https, now)) send.push_back(c);
    }
    if (r.useCookieStore) {
      for (const auto& c : HttpCookieStore::shared().cookiesForUrl(a->url)) send.push_back(c);
    }
    if (!send.empty()) req.setRawHeader("Cookie", QByteArray::fromStdString(cookieHeader(send)));

    // A POST without a type goes as a form, as the platform sends it.
    if (r.method == "POST" && !req.hasRawHeader("Content-Type"))
      req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    const QByteArray body(reinterpret_cast<const char*>(r.body.data()), static_cast<qsizetype>(r.body.size()));
    const QByteArray verb = QByteArray::fromStdString(r.method.empty() ? std::string("GET") : r.method);
    if (verb == "GET" && body.isEmpty()) a->reply = manager_->get(req);
    else if (verb == "POST") a->reply = manager_->post(req, body);
    else a->reply = manager_->sendCustomRequest(req, verb, body);

    const double t = (std::isfinite(r.timeoutSeconds) && r.timeoutSeconds > 0) ? r.timeoutSeconds : 60;
    new ReplyWatch(this, a, static_cast<int>(std::min(t * 1000.0, 2.0e9)));
    active_[a->job.id] = a;
  }

  // Network thread: the reply of a ended (from its watch, inside the reply's finished signal).
  void replyFinished(const std::shared_ptr<Active>& a) {
    QNetworkReply* reply = a->reply;
    active_.erase(a->job.id);
    a->reply = nullptr;
    reply->deleteLater();  // its watch goes with it

    HttpResponse resp;
    resp.url = a->url;
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    resp.status = statusAttr.isValid() ? statusAttr.toInt() : 0;
    const auto err = reply->error();
    if (a->cancelled) {
      finish(a->job, failure(kHttpErrorCancelled, "cancelled", a->url));
      return;
    }
    if (a->timedOut) {
      finish(a->job, failure(kHttpErrorTimedOut, "The request timed out.", a->url));
      return;
    }
    // HTTP error statuses are replies; only transport failures are errors.
    const bool httpStatusError = (err >= 201 && err <= 299) || (err >= 401 && err <= 499);
    if (err != QNetworkReply::NoError && !(httpStatusError && resp.status > 0)) {
      finish(a->job, failure(mapError(err), reply->errorString().toStdString(), a->url));
      return;
    }
    for (const auto& h : reply->rawHeaderPairs())
      resp.headers.emplace_back(h.first.toStdString(), h.second.toStdString());
    if (a->job.request.useCookieStore) keepCookies(reply, a->url);

    // Redirects are followed here, so each hop gets the cookies that belong to it.
    if (resp.status == 301 || resp.status == 302 || resp.status == 303 || resp.status == 307 || resp.status == 308) {
      const QUrl target = reply->url().resolved(QUrl(QString::fromUtf8(reply->rawHeader("Location"))));
      const bool downgrade =
          reply->url().scheme() == QLatin1String("https") && target.scheme() == QLatin1String("http");
      if (target.isValid() && !reply->rawHeader("Location").isEmpty() && !downgrade) {
        if (++a->redirects > a->job.request.maxRedirects) {
          finish(a->job, failure(kHttpErrorTooManyRedirects, "too many redirects", a->url));
          return;
        }
        HttpRequest& r = a->job.request;
        if (resp.status == 303 || ((resp.status == 301 || resp.status == 302) && r.method == "POST")) {
          r.method = "GET";
          r.body.clear();
        }
        a->url = target.toString().toStdString();
        a->timedOut = false;
        begin(a);
        return;
      }
    }
    const QByteArray data = reply->readAll();
    resp.body.assign(data.begin(), data.end());
    finish(a->job, std::move(resp));
  }

  void keepCookies(QNetworkReply* reply, const std::string& url) {
    const QByteArray raw = reply->rawHeader("Set-Cookie");
    if (raw.isEmpty()) return;
    const QUrl u(QString::fromStdString(url));
    const std::string host = u.host().toStdString();
    for (QNetworkCookie qc : QNetworkCookie::parseCookies(raw)) {
      HttpCookie c;
      c.name = qc.name().toStdString();
      c.value = qc.value().toStdString();
      c.secure = qc.isSecure();
      c.path = qc.path().isEmpty() ? "/" : qc.path().toStdString();
      if (qc.domain().isEmpty()) {
        c.domain = host;
        c.hostOnly = true;
      } else {
        c.domain = qc.domain().toStdString();
        // A server may only set cookies for its own domain.
        HttpCookie probe = c;
        if (!probe.matches(host, c.path, true, 0)) {
          probe.path = "/";
          if (!probe.matches(host, "/", true, 0)) continue;
        }
      }
      if (qc.expirationDate().isValid()) {
        c.expires = static_cast<double>(qc.expirationDate().toMSecsSinceEpoch()) / 1000.0;
        if (c.expires == 0) c.expires = -1;  // an expiry at the epoch is an expired cookie
      }
      HttpCookieStore::shared().setCookie(c);
    }
  }

  // Hands the result to the waiting caller or to the main thread.
  void finish(Job& job, HttpResponse resp) { deliver(job.id, std::move(resp), std::move(job.completion), job.sync); }

  void deliver(uint64_t id, HttpResponse resp, HttpClient::Completion completion,
               const std::shared_ptr<SyncWait>& sync) {
    if (sync) {
      {
        std::lock_guard<std::mutex> lock(m_);
        cancelled_.erase(id);
      }
      std::lock_guard<std::mutex> lock(sync->m);
      sync->response = std::move(resp);
      sync->done = true;
      sync->cv.notify_all();
      return;
    }
    if (!completion) return;
    RunLoop::post([this, id, completion = std::move(completion), resp = std::move(resp)] {
      {
        std::lock_guard<std::mutex> lock(m_);
        if (cancelled_.erase(id)) return;  // cancelled before its completion ran
      }
      completion(resp);
    });
  }

  // Network thread: aborts what runs, fails what waits, and ends the thread once the manager
  // (and the threads of its own) has gone.
  void closeOnThread() {
    std::deque<Job> jobs;
    {
      std::lock_guard<std::mutex> lock(m_);
      jobs.swap(incoming_);
    }
    for (auto& j : jobs) finish(j, failure(kHttpErrorCancelled, "cancelled", j.request.url));
    std::vector<std::shared_ptr<Active>> running;
    for (auto& entry : active_) running.push_back(entry.second);
    for (auto& a : running) {
      a->cancelled = true;
      if (a->reply) a->reply->abort();
    }
    delete manager_;
    manager_ = nullptr;
    QThread::currentThread()->quit();
  }

  std::mutex startMutex_;
  std::atomic<bool> closed_{false};
  std::atomic<QThread*> thread_{nullptr};
  std::atomic<NetWorker*> worker_{nullptr};
  std::atomic<bool> wakePosted_{false};
  std::atomic<uint64_t> nextId_{1};
  std::mutex m_;
  std::deque<Job> incoming_;
  std::set<uint64_t> cancelled_;
  // Network thread only.
  QNetworkAccessManager* manager_ = nullptr;
  std::map<uint64_t, std::shared_ptr<Active>> active_;
};

ReplyWatch::ReplyWatch(HttpEngine* engine, std::shared_ptr<Active> a, int idleMs)
    : QObject(a->reply), engine_(engine), a_(std::move(a)), idleMs_(idleMs) {
  QNetworkReply* reply = a_->reply;
  connect(reply, SIGNAL(downloadProgress(qint64, qint64)), this, SLOT(moved()));
  connect(reply, SIGNAL(uploadProgress(qint64, qint64)), this, SLOT(moved()));
  connect(reply, SIGNAL(metaDataChanged()), this, SLOT(moved()));
  connect(reply, SIGNAL(socketStartedConnecting()), this, SLOT(moved()));
  connect(reply, SIGNAL(requestSent()), this, SLOT(moved()));
  connect(reply, SIGNAL(finished()), this, SLOT(finished()));
}

void ReplyWatch::moved() {
  if (!done_) idle_.start(idleMs_, this);  // a progress signal may still come after the end
}

void ReplyWatch::timerEvent(QTimerEvent* e) {
  if (e->timerId() != idle_.timerId()) {
    QObject::timerEvent(e);
    return;
  }
  idle_.stop();
  if (done_ || !a_->reply) return;
  a_->timedOut = true;
  a_->reply->abort();  // finishes the reply at once
}

void ReplyWatch::finished() {
  if (done_) return;
  done_ = true;
  idle_.stop();
  engine_->replyFinished(a_);
}

bool NetWorker::event(QEvent* e) {
  // Our wake-ups are the only events delivered on the network thread; events Qt sends from
  // other threads (the thread change while the worker moves) are not wake-ups. The event
  // itself is never read: it was made on another thread.
  if (!engine_->isNetworkThread()) return QObject::event(e);
  engine_->pump();
  return true;
}

}  // namespace

uint64_t HttpClient::send(HttpRequest request, Completion completion) {
  return HttpEngine::get().submit(std::move(request), std::move(completion), nullptr);
}

void HttpClient::cancel(uint64_t id) { HttpEngine::get().cancel(id); }

bool HttpClient::closeForExit(double seconds) { return HttpEngine::get().close(seconds); }

HttpResponse HttpClient::sendSynchronous(HttpRequest request) {
  HttpEngine& e = HttpEngine::get();
  if (e.isNetworkThread()) return failure(kHttpErrorUnknown, "blocking request on the network thread", request.url);
  auto wait = std::make_shared<SyncWait>();
  e.submit(std::move(request), nullptr, wait);
  std::unique_lock<std::mutex> lock(wait->m);
  wait->cv.wait(lock, [&] { return wait->done; });
  return std::move(wait->response);
}

}  // namespace ui

#include "HttpClient.moc"
