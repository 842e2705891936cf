// HTTP client over QtNetwork on a network thread of its own: asynchronous requests with their
// completion on the main thread, and a blocking form.
//
// Cookies go per request or from the shared store; an idle time-out is reported as -1001, and
// errors are numbered as the platform numbers them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/HttpCookie.h"
#include "ui/Value.h"

namespace ui {

// Error numbers of failed requests (the platform's URL-loading codes).
constexpr int kHttpErrorUnknown = -1;
constexpr int kHttpErrorCancelled = -999;
constexpr int kHttpErrorBadURL = -1000;
constexpr int kHttpErrorTimedOut = -1001;
constexpr int kHttpErrorUnsupportedURL = -1002;
constexpr int kHttpErrorCannotFindHost = -1003;
constexpr int kHttpErrorCannotConnectToHost = -1004;
constexpr int kHttpErrorNetworkConnectionLost = -1005;
constexpr int kHttpErrorTooManyRedirects = -1007;
constexpr int kHttpErrorNotConnectedToInternet = -1009;
constexpr int kHttpErrorBadServerResponse = -1011;
constexpr int kHttpErrorSecureConnectionFailed = -1200;

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // http or https only
  std::vector<std::pair<std::string, std::string>> headers;
  Data body;
  // Idle time-out: the request fails with kHttpErrorTimedOut when no byte moves for this long
  // once it is on its way (waiting for a free connection to its host does not count).
  double timeoutSeconds = 60;
  // Cookies of this request; each goes only to hosts and paths it matches.
  std::vector<HttpCookie> cookies;
  // Also send the shared store's cookies, and keep the cookies the replies set.
  bool useCookieStore = false;
  int maxRedirects = 10;
};

struct HttpResponse {
  int error = 0;  // 0, or one of the kHttpError numbers
  std::string errorText;
  int status = 0;  // the HTTP status when a reply arrived (4xx and 5xx are replies, not errors)
  std::vector<std::pair<std::string, std::string>> headers;
  Data body;
  std::string url;  // after redirects

  bool ok() const { return error == 0; }
  std::string header(std::string_view name) const;  // first match, any case; "" when absent
  std::string text() const { return std::string(body.begin(), body.end()); }
};

class HttpClient {
 public:
  using Completion = std::function<void(const HttpResponse&)>;

  // Starts a request from any thread; the completion runs later on the main thread, exactly
  // once, unless the request was cancelled first. Answers the request's id. Needs the main
  // run loop (RunLoop::initMainThread) to exist.
  static uint64_t send(HttpRequest request, Completion completion);
  // No completion runs for the request once this returns (call it on the main thread to be
  // sure of that for completions already queued there).
  static void cancel(uint64_t id);
  // Blocks the calling thread until the request ends (never the network thread itself).
  static HttpResponse sendSynchronous(HttpRequest request);
  // The process is ending: every request ends as cancelled (its completion runs only if the
  // main loop turns again) and the network thread with it, before Qt's statics go; waits at
  // most seconds, true once the thread has ended. Requests sent afterwards fail at once.
  static bool closeForExit(double seconds);
};

}  // namespace ui
