/*
 * Decides which cookies go with a request, keeps a process-wide list of them and writes the chosen
 * ones as one header value. Cookies enter the list through setCookie, which validates them first;
 * cookiesForUrl splits a URL into host, path and scheme and asks each stored cookie whether it
 * matches. The list is shared between threads, so it is touched only while m_ is held.
 */
#include "ui/HttpCookie.h"

#include <algorithm>
#include <cstring>

#include <QString>
#include <QUrl>

#include "ui/Value.h"

namespace ui {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool isTokenChar(unsigned char c) {
  // Must precede strchr, which would also find the terminating null for c == 0.
  if (c <= 32 || c >= 127) return false;
  return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

double nowSeconds() { return Date::now().secondsSince1970; }

}  // namespace

HttpCookie HttpCookie::make(std::string name, std::string value, std::string domain, std::string path,
                            double lifetimeSeconds) {
  HttpCookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  c.domain = std::move(domain);
  c.path = path.empty() ? "/" : std::move(path);
  c.expires = nowSeconds() + lifetimeSeconds;
  return c;
}

bool HttpCookie::isValid() const {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!isTokenChar(c)) return false;
  // A ";" would end the pair early in the joined header, and control characters include the line
  // breaks that would end the header itself. Bytes from 128 up pass.
  for (unsigned char c : value)
    if (c < 32 || c == 127 || c == ';') return false;
  for (unsigned char c : domain + path)
    if (c < 32 || c == 127 || c == ';') return false;
  return true;
}

bool HttpCookie::matches(std::string_view host, std::string_view reqPath, bool https, double now) const {
  if (isExpired(now)) return false;
  if (secure && !https) return false;
  std::string_view d = domain;
  if (!d.empty() && d.front() == '.') d.remove_prefix(1);
  // A cookie without a domain skips this test and matches every host.
  if (!d.empty()) {
    const bool exact = equalsIgnoringCase(host, d);
    // For host "a.example.com" (13) and d "example.com" (11), index 13 - 11 - 1 = 1 holds the dot;
    // "badexample.com" fails there. The size test keeps the subtraction from wrapping.
    const bool sub = !hostOnly && host.size() > d.size() && host[host.size() - d.size() - 1] == '.' &&
                     equalsIgnoringCase(host.substr(host.size() - d.size()), d);
    if (!exact && !sub) return false;
  }
  // Path match: equal, or a prefix ending at a "/".
  std::string_view p = path.empty() ? std::string_view("/") : std::string_view(path);
  if (reqPath.empty()) reqPath = "/";
  if (reqPath.substr(0, p.size()) != p) return false;
  // "/foo" accepts "/foo" and "/foo/bar" but not "/foobar".
  return reqPath.size() == p.size() || p.back() == '/' || reqPath[p.size()] == '/';
}

HttpCookieStore& HttpCookieStore::shared() {
  static HttpCookieStore* s = new HttpCookieStore();  // lives for the process
  return *s;
}

void HttpCookieStore::setCookie(const HttpCookie& cookie) {
  if (!cookie.isValid()) return;
  std::lock_guard<std::mutex> lock(m_);
  auto same = [&](const HttpCookie& c) {
    return c.name == cookie.name && equalsIgnoringCase(c.domain, cookie.domain) && c.path == cookie.path;
  };
  // Erasing comes before the expiry test, so setting an expired cookie deletes the stored one.
  cookies_.erase(std::remove_if(cookies_.begin(), cookies_.end(), same), cookies_.end());
  if (!cookie.isExpired(nowSeconds())) cookies_.push_back(cookie);
}

void HttpCookieStore::setCookies(const std::vector<HttpCookie>& cookies) {
  // The lock is taken per cookie; holding m_ here would deadlock in setCookie.
  for (const auto& c : cookies) setCookie(c);
}

std::vector<HttpCookie> HttpCookieStore::cookiesForUrl(const std::string& url) const {
  const QUrl u(QString::fromStdString(url));
  const std::string host = u.host().toStdString();
  const std::string path = u.path().isEmpty() ? "/" : u.path().toStdString();
  const bool https = u.scheme() == QLatin1String("https");
  const double now = nowSeconds();
  std::vector<HttpCookie> out;
  std::lock_guard<std::mutex> lock(m_);
  for (const auto& c : cookies_)
    if (c.matches(host, path, https, now)) out.push_back(c);
  return out;
}

std::vector<HttpCookie> HttpCookieStore::cookies() const {
  std::lock_guard<std::mutex> lock(m_);
  return cookies_;
}

void HttpCookieStore::clear() {
  std::lock_guard<std::mutex> lock(m_);
  cookies_.clear();
}

// Nothing is checked or escaped here, so callers pass cookies that already satisfy isValid. Pairs
// a, 1 and b, 2 give "a=1; b=2".
std::string cookieHeader(const std::vector<HttpCookie>& cookies) {
  std::string h;
  for (const auto& c : cookies) {
    if (!h.empty()) h += "; ";
    h += c.name;
    h += '=';
    h += c.value;
  }
  return h;
}

}  // namespace ui
