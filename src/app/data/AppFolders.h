// The application's folders and cache files: Documents and Caches, the poster, feed and hot-tab
// cache folders with their sizes and clean-up, the URL-loading cache file, backup exclusion, and
// the cache paths built from feed data (film ids and film hashes checked before use).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace app {

class AppFolders {
 public:
  static constexpr const char* kCacheImageDir = "CacheImageDir";
  static constexpr const char* kCacheXMLDir = "CacheXMLDir";
  static constexpr const char* kTheHotDir = "TheHotDir";

  AppFolders() = delete;

  static std::string sandboxPath();  // Documents
  static std::string cachePath();    // Caches

  static void createCacheImageDir();
  static void createCacheXMLDir();
  // Removes TheHotDir with everything in it, then makes it anew, empty.
  static void createTheHotDir();

  // Size text of the "png" files of CacheImageDir and the "XML" files of CacheXMLDir (exact
  // case; a lower-case ".xml" does not count).
  static std::string cacheFileSize();
  // Deletes the "png" files of CacheImageDir and the "XML"/"xml" files of CacheXMLDir, then
  // sets the user defaults "TheHotIndexPath0" to "TheHotIndexPath5" to NO.
  static void cleanCacheDir();
  // The URL-loading cache "<Caches>/<bundle id>/Cache.db": delete it; its size text
  // ("0.0 KB" when missing).
  static void deleteCacheFile();
  static std::string cacheSize();

  // Marks an existing file or folder as one a backup skips (the desktop's
  // "user.xdg.robots.backup" attribute). False when the item does not exist or the mark
  // cannot be set; a file system without extended attributes counts as done.
  static bool addSkipBackupAttributeToItemAtURL(const std::string& path);

  // Names that may become part of a cache path: a film or record id is 1 to 20 digits; a film
  // hash is 32 Base32 characters.
  static bool isSafeFilmId(std::string_view id);
  static bool isSafeHashText(std::string_view hash);
  // Cache files named by a film id: "" when the id is not one.
  static std::string thumbnailPath(std::string_view filmId);           // CacheImageDir/<id>_thumbnail.png
  static std::string detailFeedCachePath(std::string_view filmId);     // CacheXMLDir/<id>.XML
  static std::string recommendFeedCachePath(std::string_view filmId);  // CacheXMLDir/<id>_recommend.XML
  static std::string commentFeedCachePath(std::string_view filmId);    // CacheXMLDir/<id>_comment.XML
  // A catalogue feed or a hot-tab archive under a plain file name of the program's own
  // ("videoCategory.xml"): letters, digits, ".", "_" and "-", not starting with "."; else "".
  static std::string catalogueFeedCachePath(std::string_view fileName);
  static std::string hotArchivePath(std::string_view fileName);
  // Removes every entry of the Caches folder whose name begins with the film hash (its cache
  // file, index part and progress file). Refuses (false) anything but a film hash, so an empty
  // or crafted prefix can never select other files. Answers whether all matches are gone.
  static bool removeCacheEntriesWithPrefix(std::string_view hash);

  // Calls fn with each entry of folder (not recursively) and the entry's own status: a symbolic
  // link is reported as a link, never as what it points at. A folder that cannot be listed
  // gives no calls.
  static void forEachEntry(
      const std::string& folder,
      const std::function<void(const std::filesystem::path&, const std::filesystem::file_status&)>& fn);
};

}  // namespace app
