#include "FilmLink.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/HashText.h"

std::string MakeFilmLink(const FILM_LINK& link) {
  std::string name;
  for (unsigned char c : link.strName) {
    if (c == '|' || c == '/' || c == '%' || c < 0x20 || c == 0x7F) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      name += buf;
    } else {
      name += static_cast<char>(c);
    }
  }
  return "vxfilm://hashid=" + link.strHash + "|name=" + name + "|size=" + std::to_string(link.u64Size);
}

namespace {
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      const int v = std::stoi(s.substr(i + 1, 2), nullptr, 16);
      if (v > 0 && v < 128) {
        out += static_cast<char>(v);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}
bool ReadSize(const std::string& s, uint64_t& out) {
  if (s.empty() || s.size() > 19) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  out = std::strtoull(s.c_str(), nullptr, 10);
  return true;
}
}  // namespace

bool ParseFilmLink(const std::string& text, FILM_LINK& out) {
  const std::string prefix = "vxfilm://";
  if (text.compare(0, prefix.size(), prefix) != 0) return false;
  std::string body = text.substr(prefix.size());
  if (!body.empty() && body.back() == '/') body.pop_back();
  const char sep = body.find('|') != std::string::npos ? '|' : '/';
  std::vector<std::string> fields;
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find(sep, start);
    if (end == std::string::npos) end = body.size();
    if (end > start) fields.push_back(body.substr(start, end - start));
    start = end + 1;
  }
  FILM_LINK r;
  bool sizeSet = false;
  for (size_t pos = 0; pos < fields.size(); ++pos) {
    const std::string& f = fields[pos];
    const size_t eq = f.find('=');
    if (eq == std::string::npos) {
      if (pos == 0 && f.size() == 32) r.strHash = f;
      else if (pos == 1) sizeSet = ReadSize(f, r.u64Size);
      else if (pos == 2) r.strName = Unescape(f);
      continue;
    }
    const std::string key = f.substr(0, eq), value = f.substr(eq + 1);
    if (key == "hashid" || key == "hid" || key == "h") r.strHash = value;
    else if (key == "name" || key == "na" || key == "n") r.strName = Unescape(value);
    else if (key == "size" || key == "si") sizeSet = ReadSize(value, r.u64Size);
  }
  unsigned char h[20];
  if (r.strHash.size() != 32 || !HashFromString(r.strHash.c_str(), h) || !sizeSet || r.u64Size == 0) return false;
  out = r;
  return true;
}
