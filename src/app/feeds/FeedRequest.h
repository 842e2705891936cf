// Requests to the catalogue services: the two request cookies ("AppVersion", "Device") every
// catalogue, detail, feed and image request carries, the shared-store copy the search screen
// uses, and one GET helper that applies them with the feed time-out and refuses a short body.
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
  // Sends it; the completion runs on the main thread. A reply whose body is shorter than its
  // Content-Length is reported as a lost connection, so a cut feed never passes for a whole one.
  static uint64_t fetch(const std::string& url, std::function<void(const ui::HttpResponse&)> completion);
  static void checkComplete(ui::HttpResponse& response);
};

}  // namespace app
