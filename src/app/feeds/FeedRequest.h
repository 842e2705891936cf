// Requests to the catalogue services: the two request cookies ("AppVersion", "Device") every
// catalogue, detail, feed and image request carries, the shared-store copy the search screen
// uses, and one GET helper that applies them with the feed time-out and lets only a whole 2xx
// reply that is not an HTML error page count as a success.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/HttpClient.h"
#include "ui/HttpCookie.h"

namespace app {

class FeedRequest {
 public:
  static constexpr double kCookieLifetimeSeconds = 3600;

  FeedRequest() = delete;

  // "AppVersion" = the bundle's short version, "Device" = the device model; domain from the
  // settings, path "/", expiring an hour after this call.
  static std::vector<ui::HttpCookie> cookieArr();
  // Stores the same two cookies in the shared cookie store.
  static void addCookieForFind();

  // A GET of url with exactly the two cookies, the cookie store off, and the feed time-out.
  static ui::HttpRequest make(const std::string& url);
  // Sends it; the completion runs on the main thread with the reply as checkComplete leaves it,
  // so `ok()` is true only for a reply that succeeded.
  static uint64_t fetch(const std::string& url, std::function<void(const ui::HttpResponse&)> completion);
  // The search tab's form: a GET that carries the shared cookie store's cookies (see
  // addCookieForFind) and keeps what replies set, with the given idle time-out; the same rule
  // for what succeeds.
  static uint64_t fetchWithCookieStore(const std::string& url, double timeoutSeconds,
                                       std::function<void(const ui::HttpResponse&)> completion);
  // Turns every reply that is not a success into a failure (its body dropped, so nothing can
  // cache or parse it): a status outside 200-299 (kHttpErrorBadServerResponse, the status
  // kept), a body shorter than its Content-Length (kHttpErrorNetworkConnectionLost) and an HTML
  // page where a feed, text or image was asked for (kHttpErrorBadServerResponse). Transport
  // errors (time-out -1001, refused, ...) stay as they came.
  static void checkComplete(ui::HttpResponse& response);
  // 0 for a success; else the HTTP status of a refused reply, or the transport error number.
  static int failureCode(const ui::HttpResponse& response);
  // The body starts (after blanks and a byte-order mark) with "<!DOCTYPE html" or "<html".
  static bool looksLikeHtmlPage(const ui::Data& body);
};

}  // namespace app
