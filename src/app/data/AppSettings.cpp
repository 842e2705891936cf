/*
 * Reads settings from the user defaults and falls back to built-in constants when a stored value
 * is absent or fails its check. The getters keep nothing between calls: they ask the user defaults
 * again each time, so two calls may give different answers if a setting changed in between. Hosts
 * pass through hostSetting, texts through textSetting and time-outs through secondsSetting, while
 * isValidHost is the shared rule for hosts and is also what url() applies before building an
 * address. The usage key is the exception, handed out just as it is stored.
 */
#include "app/data/AppSettings.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "crypto/BuiltinKeys.h"
#include "media/TransmitLayerSink.h"
#include "ui/UserDefaults.h"

namespace app {

namespace {

// An empty text counts as unset and gives the fallback silently; a malformed one is also reported
// on stderr, by key but without the stored text.
std::string hostSetting(const char* key, const char* fallback) {
  const std::string v = ui::UserDefaults::standard().string(key);
  if (v.empty()) return fallback;
  if (!AppSettings::isValidHost(v)) {
    std::fprintf(stderr, "app: setting %s is not a host, using %s\n", key, fallback);
    return fallback;
  }
  return v;
}

// A stored text that passes check, else the built-in value.
template <class Check>
std::string textSetting(const char* key, const char* fallback, Check check) {
  // Works like hostSetting, but the caller supplies the rule. The check runs on non-empty texts
  // only, so it need not treat an empty one as a special case.
  const std::string v = ui::UserDefaults::standard().string(key);
  if (v.empty()) return fallback;
  if (!check(v)) {
    std::fprintf(stderr, "app: setting %s is not valid, using the built-in value\n", key);
    return fallback;
  }
  return v;
}

// The limit is on the number of characters, not on the numeric value, so leading zeros pass and
// ids too long for an integer type can still be used as text.
bool allDigits(const std::string& v, size_t maxLength) {
  if (v.empty() || v.size() > maxLength) return false;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A number or a numeric text is accepted; a missing key or another kind of value gives the
// fallback before any conversion is tried.
double secondsSetting(const char* key, double fallback) {
  const ui::Value v = ui::UserDefaults::standard().object(key);
  if (!v.isNumber() && !v.isString()) return fallback;
  const double d = v.doubleValue();
  // Values outside the range are replaced, not clamped: 3600 is kept, while 0, -1, 3601 or NaN
  // give the fallback.
  return (std::isfinite(d) && d > 0 && d <= 3600) ? d : fallback;
}

}  // namespace

std::string AppSettings::catalogueHost() { return hostSetting(kCatalogueHostKey, kDefaultCatalogueHost); }
std::string AppSettings::searchHost() { return hostSetting(kSearchHostKey, kDefaultSearchHost); }
std::string AppSettings::imageHost() { return hostSetting(kImageHostKey, kDefaultImageHost); }
std::string AppSettings::userHost() { return hostSetting(kUserHostKey, kDefaultUserHost); }
std::string AppSettings::recommendHost() { return hostSetting(kRecommendHostKey, kDefaultRecommendHost); }
std::string AppSettings::queryServer() { return hostSetting(kQueryServerKey, kDefaultQueryServer); }
std::string AppSettings::regServer() { return hostSetting(kRegServerKey, kDefaultRegServer); }
std::string AppSettings::stunServer() { return hostSetting(kStunServerKey, kDefaultStunServer); }
std::string AppSettings::statServer() { return hostSetting(kStatServerKey, kDefaultStatServer); }
std::string AppSettings::reachabilityHost() { return hostSetting(kReachabilityHostKey, kDefaultReachabilityHost); }

// The leading dot is dropped for the check only and stays in the result: ".vexo.net" is checked as
// "vexo.net" and returned as ".vexo.net". A refused value gives the default without a log line.
std::string AppSettings::cookieDomain() {
  const std::string v = ui::UserDefaults::standard().string(kCookieDomainKey);
  // A domain is a host without a port (a leading "." is allowed).
  const std::string bare = (!v.empty() && v[0] == '.') ? v.substr(1) : v;
  if (v.empty() || !isValidHost(bare) || bare.find(':') != std::string::npos) return kDefaultCookieDomain;
  return v;
}

std::string AppSettings::storePageURL() {
  const std::string v = ui::UserDefaults::standard().string(kStorePageKey);
  if (v.rfind("https://", 0) == 0 || v.rfind("http://", 0) == 0) return v;
  return kDefaultStorePage;
}

std::string AppSettings::accountHost() { return hostSetting(kAccountHostKey, kDefaultAccountHost); }
std::string AppSettings::feedbackHost() { return hostSetting(kFeedbackHostKey, kDefaultFeedbackHost); }
std::string AppSettings::appStoreHost() { return hostSetting(kAppStoreHostKey, kDefaultAppStoreHost); }

std::string AppSettings::accountClientId() {
  return textSetting(kAccountClientIdKey, vexo_keys::kAccountClientIdentifier, [](const std::string& v) {
    if (v.size() != kAccountClientIdLength) return false;
    for (char c : v) {
      if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
    }
    return true;
  });
}

std::string AppSettings::storeId() {
  return textSetting(kStoreIdKey, kDefaultStoreId, [](const std::string& v) { return allDigits(v, 20); });
}

std::string AppSettings::reviewURL() {
  // Both inserted parts have passed their own checks or are built-in values, so they are joined
  // without escaping.
  return "itms-apps://" + appStoreHost() +
         "/WebObjects/MZStore.woa/wa/viewContentsUserReviews?type=Purple+Software&id=" + storeId();
}

std::string AppSettings::contactEmail() {
  return textSetting(kContactEmailKey, kDefaultContactEmail, [](const std::string& v) {
    if (v.size() > 254 || v.find('@') == std::string::npos) return false;
    // The loop variable is unsigned because UTF-8 bytes above 0x7f would be negative in a signed
    // char and be refused as control characters.
    for (unsigned char c : v) {
      if (c <= 0x20 || c == 0x7f) return false;
    }
    return true;
  });
}

std::string AppSettings::contactQQGroup() {
  return textSetting(kContactQQGroupKey, kDefaultContactQQGroup, [](const std::string& v) { return allDigits(v, 20); });
}

std::string AppSettings::usageAppKey() { return ui::UserDefaults::standard().string(kUsageAppKeyKey); }

double AppSettings::feedTimeoutSeconds() { return secondsSetting(kFeedTimeoutKey, kDefaultFeedTimeoutSeconds); }

double AppSettings::versionCheckTimeoutSeconds() {
  return secondsSetting(kVersionCheckTimeoutKey, kDefaultVersionCheckTimeoutSeconds);
}

bool AppSettings::streamEncryption() { return ui::UserDefaults::standard().object(kStreamEncryptionKey).boolValue(); }

int AppSettings::databaseBusyTimeoutMs() {
  const ui::Value v = ui::UserDefaults::standard().object(kDatabaseBusyTimeoutKey);
  if (!v.isNumber() && !v.isString()) return kDefaultDatabaseBusyTimeoutMs;
  // The range is tested in 64 bits before narrowing, so a huge stored number cannot wrap into a
  // valid int. Zero is allowed here, unlike in secondsSetting.
  const int64_t ms = v.integerValue();
  return (ms >= 0 && ms <= 600000) ? static_cast<int>(ms) : kDefaultDatabaseBusyTimeoutMs;
}

std::string AppSettings::url(const std::string& host, std::string_view path) {
  if (path.empty() || path[0] != '/' || !isValidHost(host)) return "";
  return "http://" + host + std::string(path);
}

// Checks the form only and looks nothing up. Both branches leave the port text in port, so the
// digit and range test at the end serves names and bracketed addresses alike.
bool AppSettings::isValidHost(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  std::string_view name = host;
  std::string_view port;
  if (host[0] == '[') {
    const size_t close = host.find(']');
    // The bracket opens at 0, so a closing one at 1 means "[]", an address with nothing in it.
    if (close == std::string_view::npos || close < 2) return false;
    for (char c : host.substr(1, close - 1)) {
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    }
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
    name = {};
  } else {
    // The first colon ends the name, so an IPv6 address without brackets fails: "::1" leaves an
    // empty name, and "fe80::1" leaves the port ":1", which is not all digits.
    const size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (name.empty() || name.front() == '.' || name.front() == '-') return false;
    for (char c : name) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return false;
    }
  }
  if (!port.empty()) {
    // Five digits at most keep p at 99999 or below, so the sum cannot overflow before the range
    // test. "65535" passes; "0" and "65536" do not.
    if (port.size() > 5) return false;
    long p = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      p = p * 10 + (c - '0');
    }
    if (p < 1 || p > 65535) return false;
  }
  return true;
}

}  // namespace app
