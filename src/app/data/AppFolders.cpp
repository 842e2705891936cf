/*
 * Builds the paths of the application's cache files and measures, empties or deletes them. Path
 * builders check the film id or file name first and return an empty string when it is refused, so
 * text from outside cannot lead out of the cache folder. Sizing and cleaning share one walk,
 * forEachEntry, which lists a single folder level and reports links as links. Nothing is
 * remembered between calls: the folders are read afresh each time, and most file errors are
 * skipped or turned into a plain result.
 */
#include "app/data/AppFolders.h"

#include <sys/xattr.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>

#include "app/toolbox/StringOps.h"
#include "app/toolbox/TextFormats.h"
#include "ui/Bundle.h"
#include "ui/Paths.h"
#include "ui/UserDefaults.h"

namespace fs = std::filesystem;

namespace app {

namespace {

std::string cacheFolder(const char* name) { return ui::Paths::caches() + "/" + name; }

// Regular files of folder whose extension (after the last ".") is one of exts, exact case. A
// symbolic link is no regular file here, so nothing outside the folder is reached.
void forEachFileWithExtension(const std::string& folder, std::initializer_list<std::string_view> exts,
                              const std::function<void(const fs::path&)>& fn) {
  AppFolders::forEachEntry(folder, [&](const fs::path& p, const fs::file_status& st) {
    if (!fs::is_regular_file(st)) return;
    const std::string name = p.filename().string();
    // The last dot decides: "a.tar.png" gives "png", while a name without a dot is skipped.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return;
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    for (std::string_view e : exts) {
      if (ext == e) {
        fn(p);
        return;
      }
    }
  });
}

bool isPlainFileName(std::string_view name) {
  // Refusing a leading dot rules out "." and ".." as well as hidden files; the loop below refuses
  // the slash, so the name stays one path component.
  if (name.empty() || name.size() > 255 || name[0] == '.') return false;
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
  }
  return true;
}

// Film id 123 with the suffix "_comment.XML" gives "123_comment.XML" in the given folder. A
// refused id gives an empty string, which callers must test before opening anything.
std::string filmFile(std::string_view filmId, const char* folder, const char* suffix) {
  if (!AppFolders::isSafeFilmId(filmId)) return "";
  return cacheFolder(folder) + "/" + std::string(filmId) + suffix;
}

std::string urlCacheFile() { return ui::Paths::caches() + "/" + ui::Bundle::main().identifier() + "/Cache.db"; }

}  // namespace

std::string AppFolders::sandboxPath() { return ui::Paths::documents(); }

std::string AppFolders::cachePath() { return ui::Paths::caches(); }

void AppFolders::createCacheImageDir() { ui::Paths::createFolder(cacheFolder(kCacheImageDir)); }

void AppFolders::createCacheXMLDir() { ui::Paths::createFolder(cacheFolder(kCacheXMLDir)); }

// Empties the folder by deleting it whole and creating it again, so earlier archives do not
// survive the call.
void AppFolders::createTheHotDir() {
  const std::string dir = cacheFolder(kTheHotDir);
  std::error_code ec;
  fs::remove_all(dir, ec);  // does not follow symbolic links
  ui::Paths::createFolder(dir);
}

std::string AppFolders::cacheFileSize() {
  double total = 0;
  auto add = [&](const fs::path& p) {
    // A file that vanishes between listing and sizing sets the error code and adds nothing to the
    // total.
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    if (!ec) total += static_cast<double>(n);
  };
  forEachFileWithExtension(cacheFolder(kCacheImageDir), {"png"}, add);
  forEachFileWithExtension(cacheFolder(kCacheXMLDir), {"XML"}, add);
  return TextFormats::mediaSizeFix(total);
}

void AppFolders::cleanCacheDir() {
  auto remove = [](const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);  // a file that cannot be deleted is passed over
  };
  forEachFileWithExtension(cacheFolder(kCacheImageDir), {"png"}, remove);
  forEachFileWithExtension(cacheFolder(kCacheXMLDir), {"XML", "xml"}, remove);
  // Resets the six flags TheHotIndexPath0 to TheHotIndexPath5 along with the files.
  for (int i = 0; i <= 5; ++i) ui::UserDefaults::standard().set(format("TheHotIndexPath%d", i), false);
}

void AppFolders::deleteCacheFile() {
  const std::string path = urlCacheFile();
  std::error_code ec;
  // The link's own status is asked for, so a dangling link still counts as present and is removed;
  // an absent file ends the call silently.
  if (!fs::exists(fs::symlink_status(path, ec))) return;
  if (!fs::remove(path, ec) || ec) std::fprintf(stderr, "cache.db delete error...\n");
}

std::string AppFolders::cacheSize() {
  std::error_code ec;
  const auto n = fs::file_size(urlCacheFile(), ec);
  if (ec) return "0.0 KB";
  return TextFormats::mediaSizeFix(static_cast<double>(n));
}

bool AppFolders::addSkipBackupAttributeToItemAtURL(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return false;
  static const char kValue[] = "false";
  // The value is stored without its terminating zero, five bytes in all; flag 0 creates the
  // attribute or replaces an existing one.
  if (setxattr(path.c_str(), "user.xdg.robots.backup", kValue, sizeof kValue - 1, 0) == 0) return true;
  if (errno == ENOTSUP) return true;  // nothing to mark on this file system
  std::fprintf(stderr, "Error excluding %s from backup %s\n", fs::path(path).filename().c_str(), std::strerror(errno));
  return false;
}

// Subfolders are not entered, and a folder that cannot be opened yields no calls. An entry whose
// status cannot be read is still passed on, so fn must check the type if it matters.
void AppFolders::forEachEntry(const std::string& folder,
                              const std::function<void(const fs::path&, const fs::file_status&)>& fn) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code sec;
    fn(it->path(), it->symlink_status(sec));
  }
}

bool AppFolders::isSafeFilmId(std::string_view id) { return isDigits(id, 20); }

bool AppFolders::isSafeHashText(std::string_view hash) {
  // The fixed length also keeps out an empty prefix, which would match every entry in the cache
  // folder when deleting.
  if (hash.size() != 32) return false;
  for (char c : hash) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7');
    if (!ok) return false;
  }
  return true;
}

std::string AppFolders::thumbnailPath(std::string_view filmId) {
  return filmFile(filmId, kCacheImageDir, "_thumbnail.png");
}
std::string AppFolders::detailFeedCachePath(std::string_view filmId) { return filmFile(filmId, kCacheXMLDir, ".XML"); }
std::string AppFolders::recommendFeedCachePath(std::string_view filmId) {
  return filmFile(filmId, kCacheXMLDir, "_recommend.XML");
}
std::string AppFolders::commentFeedCachePath(std::string_view filmId) {
  return filmFile(filmId, kCacheXMLDir, "_comment.XML");
}

std::string AppFolders::catalogueFeedCachePath(std::string_view fileName) {
  return isPlainFileName(fileName) ? cacheFolder(kCacheXMLDir) + "/" + std::string(fileName) : "";
}

std::string AppFolders::hotArchivePath(std::string_view fileName) {
  return isPlainFileName(fileName) ? cacheFolder(kTheHotDir) + "/" + std::string(fileName) : "";
}

// Returns false for a refused hash or when some entry could not be deleted; the walk goes on after
// a failure. No match at all counts as success.
bool AppFolders::removeCacheEntriesWithPrefix(std::string_view hash) {
  if (!isSafeHashText(hash)) {
    std::fprintf(stderr, "app: refused to delete cache entries by prefix \"%.*s\"\n", static_cast<int>(hash.size()),
                 hash.data());
    return false;
  }
  bool ok = true;
  forEachEntry(cachePath(), [&](const fs::path& p, const fs::file_status&) {
    // A name shorter than the hash compares unequal, so only names starting with all 32 characters
    // go on to deletion.
    if (p.filename().string().compare(0, hash.size(), hash) != 0) return;
    std::error_code ec;
    fs::remove_all(p, ec);  // a link is removed itself, never followed
    if (ec) ok = false;
  });
  return ok;
}

}  // namespace app
