// HTTP cookies: the request cookies a caller attaches ("AppVersion", "Device") and the shared
// cookie store that keeps what servers set, with the usual domain, path, expiry and secure rules.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

struct HttpCookie {
  std::string name;
  std::string value;
  // Empty: any host. A leading "." is ignored; "example.com" also matches its subdomains
  // unless hostOnly is set (a cookie a server set without a Domain attribute).
  std::string domain;
  std::string path = "/";
  double expires = 0;  // seconds since 1970; 0 = lives as long as the process
  bool secure = false;
  bool hostOnly = false;

  // A cookie for domain and path that expires lifetimeSeconds from now.
  static HttpCookie make(std::string name, std::string value, std::string domain, std::string path,
                         double lifetimeSeconds);

  // The name is an HTTP token and the value holds no ";", control characters or line breaks, so
  // neither can change the header they travel in.
  bool isValid() const;
  bool isExpired(double now) const { return expires != 0 && expires <= now; }
  // Whether the cookie goes with a request to host and path.
  bool matches(std::string_view host, std::string_view path, bool https, double now) const;
};

// The process-wide cookie store. Thread-safe.
class HttpCookieStore {
 public:
  static HttpCookieStore& shared();

  // Stores (or replaces the cookie of the same name, domain and path); an expired cookie
  // removes its match. Invalid cookies are refused.
  void setCookie(const HttpCookie& cookie);
  void setCookies(const std::vector<HttpCookie>& cookies);
  // Cookies a request to url carries, unexpired, in the order they were stored.
  std::vector<HttpCookie> cookiesForUrl(const std::string& url) const;
  std::vector<HttpCookie> cookies() const;
  void clear();

 private:
  mutable std::mutex m_;
  std::vector<HttpCookie> cookies_;
};

// "name=value; name2=value2" for a Cookie header.
std::string cookieHeader(const std::vector<HttpCookie>& cookies);

}  // namespace ui
