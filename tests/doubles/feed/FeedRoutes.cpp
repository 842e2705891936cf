#include "doubles/feed/FeedRoutes.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace vexo_double {

namespace {

bool isPlainName(const std::string& v) {
  if (v.empty() || v.size() > 200 || v.find("..") != std::string::npos) return false;
  for (char c : v) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> splitOn(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

bool FeedRoutes::load(const std::string& fixturesDir, std::string* error) {
  dir_ = fixturesDir;
  routes_.clear();
  std::ifstream in(fixturesDir + "/routes.txt");
  if (!in) {
    if (error) *error = "no routes.txt in " + fixturesDir;
    return false;
  }
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    FeedRoute r;
    std::string fixtures;
    if (!(words >> r.method)) continue;  // blank line
    if (!(words >> r.pattern >> fixtures) || r.pattern.empty() || r.pattern[0] != '/') {
      if (error) *error = "routes.txt line " + std::to_string(n) + ": METHOD /PATTERN FIXTURES [TYPE]";
      return false;
    }
    r.candidates = splitOn(fixtures, ',');
    std::string word;
    while (words >> word) r.contentType += (r.contentType.empty() ? "" : " ") + word;
    if (r.contentType.empty()) r.contentType = "application/octet-stream";
    routes_.push_back(std::move(r));
  }
  return true;
}

std::map<std::string, std::string> FeedRoutes::parseQuery(const std::string& query) {
  std::map<std::string, std::string> out;
  for (const std::string& pair : splitOn(query, '&')) {
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    const std::string key = percentDecode(pair.substr(0, eq));
    if (!out.count(key)) out[key] = eq == std::string::npos ? "" : percentDecode(pair.substr(eq + 1));
  }
  return out;
}

bool FeedRoutes::matchPattern(const std::string& pattern, const std::string& path,
                              std::map<std::string, std::string>* captures) {
  const auto ps = splitOn(pattern, '/');
  auto xs = splitOn(path, '/');
  const auto xsAll = xs;
  // A last segment "{*name}" takes the rest of the path, one or more non-empty segments.
  const std::string& last = ps.back();
  if (last.size() > 3 && last.compare(0, 2, "{*") == 0 && last.back() == '}') {
    if (xs.size() < ps.size()) return false;
    for (size_t i = ps.size() - 1; i < xs.size(); ++i) {
      if (xs[i].empty()) return false;
    }
    xs.resize(ps.size() - 1);
    std::map<std::string, std::string> head;
    std::vector<std::string> headPattern(ps.begin(), ps.end() - 1);
    std::string prefix;
    for (size_t i = 0; i < headPattern.size(); ++i) prefix += (i ? "/" : "") + headPattern[i];
    std::string headPath;
    for (size_t i = 0; i < xs.size(); ++i) headPath += (i ? "/" : "") + xs[i];
    if (!matchPattern(prefix, headPath, &head)) return false;
    // The slot gives the file name, the last segment, whatever the depth.
    head[last.substr(2, last.size() - 3)] = xsAll.back();
    if (captures) *captures = std::move(head);
    return true;
  }
  if (ps.size() != xs.size()) return false;
  std::map<std::string, std::string> found;
  for (size_t i = 0; i < ps.size(); ++i) {
    const std::string& p = ps[i];
    const std::string& x = xs[i];
    const size_t open = p.find('{');
    const size_t close = p.find('}');
    if (open == std::string::npos || close == std::string::npos || close < open) {
      if (p != x) return false;
      continue;
    }
    const std::string before = p.substr(0, open), after = p.substr(close + 1);
    if (x.size() <= before.size() + after.size() || x.compare(0, before.size(), before) != 0 ||
        x.compare(x.size() - after.size(), after.size(), after) != 0)
      return false;
    found[p.substr(open + 1, close - open - 1)] = x.substr(before.size(), x.size() - before.size() - after.size());
  }
  if (captures) *captures = std::move(found);
  return true;
}

std::string FeedRoutes::fill(const std::string& tmpl, const std::map<std::string, std::string>& captures,
                             const std::map<std::string, std::string>& query) {
  std::string out;
  size_t pos = 0;
  while (pos < tmpl.size()) {
    const size_t open = tmpl.find('{', pos);
    if (open == std::string::npos) {
      out += tmpl.substr(pos);
      break;
    }
    const size_t close = tmpl.find('}', open);
    if (close == std::string::npos) return "";
    out += tmpl.substr(pos, open - pos);
    const std::string slot = tmpl.substr(open + 1, close - open - 1);
    const bool fromQuery = !slot.empty() && slot[0] == '?';
    const auto& source = fromQuery ? query : captures;
    const auto it = source.find(fromQuery ? slot.substr(1) : slot);
    if (it == source.end() || !isPlainName(it->second)) return "";
    out += it->second;
    pos = close + 1;
  }
  return out.find("..") == std::string::npos ? out : "";
}

std::optional<FeedMatch> FeedRoutes::match(const std::string& method, const std::string& target) const {
  const size_t q = target.find('?');
  const std::string path = target.substr(0, q);
  const auto query = parseQuery(q == std::string::npos ? "" : target.substr(q + 1));
  for (const FeedRoute& r : routes_) {
    std::map<std::string, std::string> captures;
    if (r.method != method || !matchPattern(r.pattern, path, &captures)) continue;
    FeedMatch m;
    m.route = &r;
    m.captures = captures;
    for (const std::string& c : r.candidates) {
      if (!c.empty() && c[0] == '@') {  // a built-in answer, not a file
        if (m.handler.empty()) m.handler = c.substr(1);
        continue;
      }
      const std::string rel = fill(c, captures, query);
      if (rel.empty()) continue;
      const std::string full = dir_ + "/" + rel;
      if (isRegularFile(full)) {
        m.file = full;
        break;
      }
    }
    return m;
  }
  return std::nullopt;
}

}  // namespace vexo_double
