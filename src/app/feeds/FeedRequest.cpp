/*
 * Builds the GET requests for the feeds and judges their replies. Both senders copy the reply,
 * pass the copy through checkComplete and only then call the completion, so callers see a short
 * body or an HTML page as an error. They differ in cookies: one request carries its own two with
 * the store off, the other relies on the shared store, which addCookieForFind must have filled
 * first.
 */
#include "app/feeds/FeedRequest.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

#include "app/data/AppSettings.h"
#include "ui/Bundle.h"
#include "ui/Device.h"

namespace app {

std::vector<ui::HttpCookie> FeedRequest::cookieArr() {
  const std::string domain = AppSettings::cookieDomain();
  return {
      ui::HttpCookie::make("AppVersion", ui::Bundle::main().shortVersion(), domain, "/", kCookieLifetimeSeconds),
      ui::HttpCookie::make("Device", ui::Device::model(), domain, "/", kCookieLifetimeSeconds),
  };
}

void FeedRequest::addCookieForFind() { ui::HttpCookieStore::shared().setCookies(cookieArr()); }

ui::HttpRequest FeedRequest::make(const std::string& url) {
  ui::HttpRequest r;
  r.method = "GET";
  r.url = url;
  r.cookies = cookieArr();
  r.useCookieStore = false;
  r.timeoutSeconds = AppSettings::feedTimeoutSeconds();
  return r;
}

namespace {

void fail(ui::HttpResponse& response, int error, std::string text) {
  response.error = error;
  response.errorText = std::move(text);
  response.body.clear();
}

}  // namespace

// Compares without regard to case by lowering the body's bytes only, so the words passed to
// startsWith must be lower case. An empty or all-blank body gives false.
bool FeedRequest::looksLikeHtmlPage(const ui::Data& body) {
  size_t i = 0;
  if (body.size() >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF) i = 3;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n')) ++i;
  auto startsWith = [&](std::string_view word) {
    if (body.size() - i < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k) {
      if (std::tolower(body[i + k]) != word[k]) return false;
    }
    return true;
  };
  return startsWith("<!doctype html") || startsWith("<html");
}

// The first failed check wins: a 404 that brings an HTML page is reported by its status, since the
// status is tested before the body.
void FeedRequest::checkComplete(ui::HttpResponse& response) {
  if (!response.ok()) return;
  if (response.status < 200 || response.status > 299) {
    fail(response, ui::kHttpErrorBadServerResponse, "HTTP status " + std::to_string(response.status));
    return;
  }
  const std::string length = response.header("Content-Length");
  if (!length.empty()) {
    char* end = nullptr;
    const unsigned long long want = std::strtoull(length.c_str(), &end, 10);
    // Only a length that is a number to its last character counts, and only a shorter body fails:
    // 420 bytes against a Content-Length of 500 is a lost connection, 500 or more passes.
    if (end != length.c_str() && *end == '\0' && response.body.size() < want) {
      fail(response, ui::kHttpErrorNetworkConnectionLost, "The network connection was lost.");
      return;
    }
  }
  if (looksLikeHtmlPage(response.body))
    fail(response, ui::kHttpErrorBadServerResponse, "An HTML page came in place of the reply.");
}

int FeedRequest::failureCode(const ui::HttpResponse& response) {
  if (response.ok()) return 0;
  // Bad-server-response covers two cases. A 404 gives 404, but an HTML page sent with status 200
  // gives the error number, as 200 would read as a success.
  if (response.error == ui::kHttpErrorBadServerResponse && response.status != 0 &&
      (response.status < 200 || response.status > 299))
    return response.status;
  return response.error;
}

uint64_t FeedRequest::fetch(const std::string& url, std::function<void(const ui::HttpResponse&)> completion) {
  return ui::HttpClient::send(make(url), [completion = std::move(completion)](const ui::HttpResponse& r) {
    ui::HttpResponse checked = r;
    checkComplete(checked);
    if (completion) completion(checked);
  });
}

uint64_t FeedRequest::fetchWithCookieStore(const std::string& url, double timeoutSeconds,
                                           std::function<void(const ui::HttpResponse&)> completion) {
  ui::HttpRequest r;
  r.method = "GET";
  r.url = url;
  r.useCookieStore = true;
  // Zero or a negative value keeps the request's default time-out.
  if (timeoutSeconds > 0) r.timeoutSeconds = timeoutSeconds;
  return ui::HttpClient::send(std::move(r), [completion = std::move(completion)](const ui::HttpResponse& reply) {
    ui::HttpResponse checked = reply;
    checkComplete(checked);
    if (completion) completion(checked);
  });
}

}  // namespace app
