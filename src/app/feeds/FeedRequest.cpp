#include "app/feeds/FeedRequest.h"

#include <cstdlib>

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

void FeedRequest::checkComplete(ui::HttpResponse& response) {
  if (!response.ok()) return;
  const std::string length = response.header("Content-Length");
  if (length.empty()) return;
  char* end = nullptr;
  const unsigned long long want = std::strtoull(length.c_str(), &end, 10);
  if (end == length.c_str() || *end != '\0') return;
  if (response.body.size() < want) {
    response.error = ui::kHttpErrorNetworkConnectionLost;
    response.errorText = "The network connection was lost.";
    response.body.clear();
  }
}

uint64_t FeedRequest::fetch(const std::string& url, std::function<void(const ui::HttpResponse&)> completion) {
  return ui::HttpClient::send(make(url), [completion = std::move(completion)](const ui::HttpResponse& r) {
    ui::HttpResponse checked = r;
    checkComplete(checked);
    if (completion) completion(checked);
  });
}

}  // namespace app
