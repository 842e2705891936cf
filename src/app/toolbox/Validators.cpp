#include "app/toolbox/Validators.h"

namespace app {

namespace {

// Each matcher below accepts exactly the texts its pattern matches as a whole. They are
// written out by hand: a backtracking regular expression over a pasted megabyte of text could
// exhaust the stack, while these run in one pass.

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAlnum(char c) { return isDigit(c) || isAlpha(c); }

bool emailShape(std::string_view t) {
  const size_t at = t.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  for (char c : t.substr(0, at)) {
    if (!(isAlnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-')) return false;
  }
  const std::string_view domain = t.substr(at + 1);
  for (char c : domain) {
    if (!(isAlnum(c) || c == '.' || c == '-')) return false;  // also refuses a second "@"
  }
  // The top-level part is 2 to 4 letters after the last "."; only the last "." can be followed
  // by letters only, and something must come before it.
  const size_t dot = domain.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view tld = domain.substr(dot + 1);
  if (tld.size() < 2 || tld.size() > 4) return false;
  for (char c : tld) {
    if (!isAlpha(c)) return false;
  }
  return true;
}

}  // namespace

bool Validators::validatePhone(std::string_view t) {
  if (t.empty()) return true;
  if (t.size() != 11 || t[0] != '1') return false;
  for (char c : t) {
    if (!isDigit(c)) return false;
  }
  return true;
}

bool Validators::validateQQ(std::string_view t) {
  if (t.empty()) return true;
  if (t.size() < 5 || t[0] < '1' || t[0] > '9') return false;
  for (char c : t) {
    if (!isDigit(c)) return false;
  }
  return true;
}

bool Validators::validateEmail(std::string_view t) { return t.empty() || emailShape(t); }

bool Validators::clientValidateEmail(std::string_view t) { return emailShape(t); }

bool Validators::clientValidateHypocorism(std::string_view t) {
  if (t.size() < 5 || t.size() > 15 || !isAlpha(t[0])) return false;
  for (char c : t.substr(1)) {
    if (!(isAlnum(c) || c == '_')) return false;
  }
  return true;
}

bool Validators::clientCipher(std::string_view t) {
  if (t.size() < 5 || t.size() > 20) return false;
  for (char c : t) {
    const bool sign = c == '@' || c == '!' || c == '#' || c == '$' || c == '%' || c == '^' || c == '&' || c == '*' ||
                      c == '.' || c == '~';
    if (!(isAlnum(c) || sign)) return false;
  }
  return true;
}

int Validators::downLoadStyle(std::string_view link) {
  if (link.size() < 4) return 0;
  return link.substr(0, 4) == "vxfi" ? 1 : 0;
}

}  // namespace app
