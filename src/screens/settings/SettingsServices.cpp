/*
 * Supplies the settings screens with checked values and two network requests. A stored user
 * default is read and tested on every call, and the built-in value replaces one that fails, so
 * callers need no fallback of their own. Feedback travels entirely in the query of a POST, built
 * by feedbackURL and judged by feedbackAccepted. The version check races the HTTP reply against a
 * run-loop timer, and a shared flag lets just the first of them answer.
 */
#include "screens/settings/SettingsServices.h"

#include <cctype>
#include <memory>

#include "app/data/AppSettings.h"
#include "app/feeds/FeedRequest.h"
#include "app/feeds/VersionInfoParser.h"
#include "ui/RunLoop.h"
#include "ui/UserDefaults.h"

namespace screens::settings {

namespace {

std::string stored(const char* key) { return ui::UserDefaults::standard().string(key); }

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Printable text without blanks or controls, short enough for a row.
bool plainValue(std::string_view v) {
  // The length is in bytes and bytes above 0x7f pass, so UTF-8 text is accepted, while a single
  // space anywhere rejects the value.
  if (v.empty() || v.size() > 128) return false;
  for (unsigned char c : v)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

std::string SettingsServices::feedbackHost() {
  const std::string v = stored(kFeedbackHostKey);
  return app::AppSettings::isValidHost(v) ? v : kDefaultFeedbackHost;
}

std::string SettingsServices::storeId() {
  const std::string v = stored(kStoreIdKey);
  // One non-digit is enough to fall back, which keeps the value fit to stand unencoded after
  // "&id=" in reviewURL.
  if (v.empty() || v.size() > 20) return kDefaultStoreId;
  for (unsigned char c : v)
    if (!std::isdigit(c)) return kDefaultStoreId;
  return v;
}

std::string SettingsServices::reviewURL() {
  const std::string v = stored(kReviewURLKey);
  if (plainValue(v) && (startsWith(v, "http://") || startsWith(v, "https://") || startsWith(v, "itms-apps://")))
    return v;
  return std::string("itms-apps://") + kDefaultReviewHost + kReviewPath + "?type=Purple+Software&id=" + storeId();
}

std::string SettingsServices::contactEmail() {
  const std::string v = stored(kContactEmailKey);
  return plainValue(v) ? v : kDefaultContactEmail;
}

std::string SettingsServices::contactQQGroup() {
  const std::string v = stored(kContactQQGroupKey);
  return plainValue(v) ? v : kDefaultContactQQGroup;
}

std::string SettingsServices::percentEncode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // The unsigned type keeps both hex indexes within 0..15: byte 0xC3 gives hex[12] and hex[3], so
  // "%C3". A signed char could give a negative index.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string SettingsServices::feedbackURL(const Feedback& f) {
  // Encoding each value keeps an & or = typed by the user from being read as a query separator.
  std::string q = "?adviceContent=" + percentEncode(f.advice);
  q += "&tp=" + percentEncode(f.phone);
  q += "&qq=" + percentEncode(f.qq);
  q += "&em=" + percentEncode(f.email);
  q += "&deviceVersion=" + percentEncode(f.deviceVersion);
  q += "&iOSVersion=" + percentEncode(f.systemVersion);
  q += "&UUID=" + percentEncode(f.uuid);
  return app::AppSettings::url(feedbackHost(), std::string(kFeedbackPath) + q);
}

bool SettingsServices::feedbackAccepted(const ui::HttpResponse& r) {
  if (!r.ok() || r.status < 200 || r.status > 299) return false;
  size_t i = 0;
  while (i < r.body.size() && (r.body[i] == ' ' || r.body[i] == '\t' || r.body[i] == '\n' || r.body[i] == '\r')) ++i;
  // The leading digits, read as a number: exactly 1 (a "+" sign as the integer reading allows).
  if (i < r.body.size() && r.body[i] == '+') ++i;
  // Traced: " 001" has its 1 at index 3 and is accepted; "10" fails because a digit follows the 1;
  // "0" fails because no 1 comes after the zeros.
  size_t digits = 0;
  while (i + digits < r.body.size() && r.body[i + digits] == '0') ++digits;  // leading zeros
  const size_t at = i + digits;
  if (at >= r.body.size() || r.body[at] != '1') return false;
  return at + 1 >= r.body.size() || !std::isdigit(static_cast<unsigned char>(r.body[at + 1]));
}

uint64_t SettingsServices::sendFeedback(const Feedback& f, std::function<void(bool)> done) {
  ui::HttpRequest req;
  req.method = "POST";
  req.url = feedbackURL(f);
  req.headers = {{"Content-Type", "text/xml"}};
  req.timeoutSeconds = app::AppSettings::feedTimeoutSeconds();
  return ui::HttpClient::send(std::move(req), [done = std::move(done)](const ui::HttpResponse& r) {
    if (done) done(feedbackAccepted(r));
  });
}

uint64_t SettingsServices::checkNewVersion(std::function<void(bool)> done) {
  ui::HttpRequest req;
  req.method = "GET";
  req.url = app::VersionInfoParser::feedURL();
  req.headers = {{"Content-Type", "text/xml"}};
  req.timeoutSeconds = app::AppSettings::versionCheckTimeoutSeconds();
  // A whole-request bound as well: a service that trickles bytes answers "no" in time too.
  auto answered = std::make_shared<bool>(false);
  // Both callbacks copy finish but share the flag through the pointer, so done runs at most once.
  // The flag is a plain bool, which relies on both callbacks running on one thread.
  auto finish = [answered, done = std::move(done)](bool newer) {
    if (*answered) return;
    *answered = true;
    if (done) done(newer);
  };
  const uint64_t id = ui::HttpClient::send(std::move(req), [finish](const ui::HttpResponse& response) {
    ui::HttpResponse r = response;
    app::FeedRequest::checkComplete(r);
    if (!r.ok() || r.status < 200 || r.status > 299) return finish(false);
    const auto versions = app::VersionInfoParser::parseXML(r.body);
    finish(versions.size() == 2 &&
           app::VersionInfoParser::compareVersions(app::VersionInfoParser::appVersion(), versions[1]) < 0);
  });
  // The timer is not withdrawn when a reply comes first; it then finds the flag set and finish
  // returns. Cancelling by the returned id leaves the timer posted too, so done can still run with
  // false.
  ui::RunLoop::postAfter(app::AppSettings::versionCheckTimeoutSeconds(), [id, finish] {
    ui::HttpClient::cancel(id);
    finish(false);
  });
  return id;
}

}  // namespace screens::settings
