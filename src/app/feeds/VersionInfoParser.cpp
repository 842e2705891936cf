/*
 * Decides from a small XML feed whether the installed client is outdated. Both checks compare the
 * application version with the parsed version strings through compareVersions; checkVersion reacts
 * through the shared presenter when the reply arrives, while isExistNewVersion blocks its caller
 * and only answers yes or no. The presenter is global state behind a mutex, and a default one is
 * created on first use.
 */
#include "app/feeds/VersionInfoParser.h"

#include <cstdio>
#include <mutex>

#include "app/data/AppSettings.h"
#include "app/feeds/FeedRequest.h"
#include "port/PortLog.h"
#include "ui/ApplicationState.h"
#include "ui/Bundle.h"
#include "ui/RunLoop.h"
#include "ui/Semaphore.h"
#include "ui/XmlDocument.h"

namespace app {

namespace {

// Used until setPresenter supplies another; with no buttons to show, the two label arguments go
// unused.
class DefaultPresenter : public VersionUpdatePresenter {
 public:
  void openStorePage(const std::string& url) override { ui::ApplicationState::openURL(url); }
  void showUpdateAlert(const std::string& title, const std::string& message, const std::string&,
                       const std::string&) override {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
  }
};

std::mutex gMutex;
std::shared_ptr<VersionUpdatePresenter> gPresenter;

// Returns a shared copy, so a presenter replaced by setPresenter during a call stays alive until
// that call ends.
std::shared_ptr<VersionUpdatePresenter> presenter() {
  std::lock_guard<std::mutex> g(gMutex);
  if (!gPresenter) gPresenter = std::make_shared<DefaultPresenter>();
  return gPresenter;
}

// The digits of one dotted part with leading zeros dropped ("" for 0 or no digits), so parts of
// any length compare without overflow.
std::string_view partDigits(std::string_view part) {
  size_t b = 0;
  while (b < part.size() && (part[b] == ' ' || part[b] == '\t')) ++b;
  size_t e = b;
  while (e < part.size() && part[e] >= '0' && part[e] <= '9') ++e;
  // " 07b" ends up as "7". The result points into the argument's characters and owns nothing.
  std::string_view d = part.substr(b, e - b);
  while (!d.empty() && d.front() == '0') d.remove_prefix(1);
  return d;
}

}  // namespace

int VersionInfoParser::compareVersions(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    const size_t da = a.find('.'), db = b.find('.');
    const std::string_view pa = partDigits(a.substr(0, da)), pb = partDigits(b.substr(0, db));
    // Without leading zeros the longer digit run is the larger number, and runs of equal length
    // compare correctly as text. For "1.10" against "1.2.0" the second parts have 2 and 1 digits,
    // which gives 1.
    if (pa.size() != pb.size()) return pa.size() < pb.size() ? -1 : 1;
    if (const int c = pa.compare(pb); c != 0) return c < 0 ? -1 : 1;
    // An exhausted side becomes empty and reads as zero parts, so "1.2" and "1.2.0" compare equal.
    a = da == std::string_view::npos ? std::string_view() : a.substr(da + 1);
    b = db == std::string_view::npos ? std::string_view() : b.substr(db + 1);
  }
  return 0;
}

std::vector<std::string> VersionInfoParser::parseXML(const ui::Data& data) {
  std::vector<std::string> out;
  const auto doc = ui::XmlDocument::parse(data);
  if (!doc) return out;
  for (const ui::XmlNode& entry : doc->xpath("//iphone")) {
    if (const ui::XmlNode m = entry.firstChildElement("minver"); !m.isNull()) out.push_back(m.stringValue());
    if (const ui::XmlNode n = entry.firstChildElement("newver"); !n.isNull()) out.push_back(n.stringValue());
  }
  return out;
}

VersionVerdict VersionInfoParser::verdict(std::string_view app, const std::vector<std::string>& versions) {
  // Position alone tells minver from newver, and a missing element or a second iphone element can
  // change the count, so anything but two strings gives no verdict.
  if (versions.size() != 2) return VersionVerdict::Nothing;
  // The minimum is tested first because a version below both must be forced: with 1.2 and 2.0 in
  // the feed, 1.0 gives ForceUpdate and 1.5 gives OfferUpdate.
  if (compareVersions(app, versions[0]) < 0) return VersionVerdict::ForceUpdate;
  if (compareVersions(app, versions[1]) < 0) return VersionVerdict::OfferUpdate;
  return VersionVerdict::Nothing;
}

std::string VersionInfoParser::appVersion() { return ui::Bundle::main().shortVersion(); }

std::string VersionInfoParser::feedURL() { return AppSettings::url(AppSettings::catalogueHost(), kFeedPath); }

void VersionInfoParser::checkVersion(std::function<void(VersionVerdict, int)> done) {
  const std::string url = feedURL();
  FeedRequest::fetch(url, [url, done = std::move(done)](const ui::HttpResponse& r) {
    if (!r.ok()) {
      port::Logf(port::kLogInfo, "Error downloading link: %s,%s\n", url.c_str(), r.errorText.c_str());
      if (done) done(VersionVerdict::Nothing, r.error);
      return;
    }
    const VersionVerdict v = verdict(appVersion(), parseXML(r.body));
    auto p = presenter();
    if (v == VersionVerdict::ForceUpdate) {
      p->openStorePage(AppSettings::storePageURL());
    } else if (v == VersionVerdict::OfferUpdate) {
      p->showUpdateAlert(kAlertTitle, kAlertMessage, kAlertCancel, kAlertUpgrade);
    }
    if (done) done(v, 0);
  });
}

bool VersionInfoParser::isExistNewVersion() {
  const double bound = AppSettings::versionCheckTimeoutSeconds();
  ui::HttpRequest req;
  req.method = "GET";
  req.url = feedURL();
  req.headers = {{"Content-Type", "text/xml"}};
  req.timeoutSeconds = bound;
  // Shared with the reply callback, which may still run after a time-out has ended this function;
  // plain locals would be gone by then.
  struct Result {
    std::mutex m;
    bool done = false;
    ui::HttpResponse response;
    ui::Semaphore finished;
  };
  auto result = std::make_shared<Result>();
  const uint64_t id = ui::HttpClient::send(std::move(req), [result](const ui::HttpResponse& r) {
    {
      std::lock_guard<std::mutex> g(result->m);
      result->response = r;
      FeedRequest::checkComplete(result->response);
      result->done = true;
    }
    result->finished.signal();
  });
  // A whole-request bound, not only an idle one: a server that trickles bytes cannot hold the
  // caller longer than the bound either.
  if (ui::RunLoop::isMainThread()) {
    ui::RunLoop::runUntil(
        [&] {
          std::lock_guard<std::mutex> g(result->m);
          return result->done;
        },
        bound);
  } else {
    result->finished.wait(bound);
  }
  // The wait may have ended by time-out with the callback still writing, so done and response are
  // read under the lock.
  std::lock_guard<std::mutex> g(result->m);
  if (!result->done) {
    ui::HttpClient::cancel(id);
    return false;
  }
  if (!result->response.ok()) return false;
  const auto versions = parseXML(result->response.body);
  if (versions.size() != 2) return false;
  return compareVersions(appVersion(), versions[1]) < 0;
}

void VersionInfoParser::setPresenter(std::shared_ptr<VersionUpdatePresenter> p) {
  std::lock_guard<std::mutex> g(gMutex);
  gPresenter = std::move(p);
}

}  // namespace app
