/*
 * Works out the application's folders and creates or checks paths under them. The other folders
 * are all built from home(), which takes the test override first, then the environment variable,
 * then a default below the user's home. The override is the one piece of shared state, and a mutex
 * guards it. Folder paths are computed anew at each call, so a changed override or environment
 * shows at once.
 */
#include "ui/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ui {

namespace {

std::mutex gPathsMutex;
std::string gOverride;

std::string userHome() {
  // An empty HOME counts as unset; the password database is asked next, and "/" is the last
  // resort.
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  struct passwd pw {};
  struct passwd* out = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &out) == 0 && out && out->pw_dir) return out->pw_dir;
  return "/";
}

std::string normalized(const std::string& p) {
  // Normalizing "/a/b/" keeps its final slash, so the loop below strips it; the size test leaves a
  // bare "/" alone.
  std::string s = std::filesystem::absolute(p).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string Paths::home() {
  {
    std::lock_guard<std::mutex> lock(gPathsMutex);
    if (!gOverride.empty()) return gOverride;
  }
  if (const char* v = std::getenv("VEXO_HOME"); v && *v) return normalized(v);
  return normalized(userHome() + "/.local/share/vexo");
}

std::string Paths::documents() { return home() + "/Documents"; }
std::string Paths::library() { return home() + "/Library"; }
std::string Paths::caches() { return home() + "/Library/Caches"; }
std::string Paths::preferences() { return home() + "/Library/Preferences"; }
std::string Paths::tmp() { return home() + "/tmp/"; }

bool Paths::createFolder(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips a leading slash: "/a/b" yields "/a", then "/a/b" once find
    // returns npos.
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    // An existing entry is accepted here and keeps its mode; the stat at the end rejects a path
    // that is not a folder.
    if (::mkdir(partial.c_str(), mode & 07777) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Paths::ensureFolders() {
  bool ok = createFolder(home());
  // createFolder stands left of && so that one failure does not keep the remaining folders from
  // being tried.
  for (const std::string& f : {documents(), caches(), preferences(), tmp()}) ok = createFolder(f) && ok;
  return ok;
}

std::string Paths::childPath(const std::string& base, std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return std::string();
  const std::filesystem::path rel{std::string(relative)};
  // Whole components are compared, so "a..b" passes while "x/../y" is refused although it would
  // stay inside base.
  for (const auto& part : rel)
    if (part == "..") return std::string();
  return (std::filesystem::path(base) / rel).lexically_normal().string();
}

bool Paths::isInsideHome(const std::string& path) {
  std::error_code ec;
  const auto h = std::filesystem::weakly_canonical(home(), ec);
  if (ec) return false;
  const auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(path), ec);
  if (ec) return false;
  auto hi = h.begin();
  auto pi = p.begin();
  for (; hi != h.end(); ++hi, ++pi) {
    // Comparing by component keeps "/a/vexo2" from counting as inside "/a/vexo". The home itself
    // counts as inside.
    if (pi == p.end() || *hi != *pi) return false;
  }
  return true;
}

void Paths::setHomeForTest(const std::string& path) {
  std::lock_guard<std::mutex> lock(gPathsMutex);
  gOverride = path.empty() ? std::string() : normalized(path);
}

}  // namespace ui
