// Files and folders for the application: existence and attributes, folder listings and sizes,
// making, moving and removing items (never following symbolic links), and the mark that keeps
// an item out of backups.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/Value.h"

namespace ui {

struct FileAttributes {
  bool isDirectory = false;
  bool isSymlink = false;
  bool isRegular = false;
  uint64_t size = 0;  // bytes of a regular file
  Date modified;
};

class FileManager {
 public:
  static bool fileExists(const std::string& path, bool* isDirectory = nullptr);
  // The item itself (a symbolic link is reported as one); nullopt when missing.
  static std::optional<FileAttributes> attributes(const std::string& path);
  // Names directly inside a folder, sorted; nullopt when it cannot be listed.
  static std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path);
  // Every item below a folder as a path relative to it, sorted; linked folders are not entered.
  static std::optional<std::vector<std::string>> subpathsOfDirectory(const std::string& path);
  // Bytes of the regular files below a folder (or of the file itself); 0 when missing.
  static uint64_t folderSize(const std::string& path);

  static bool createDirectory(const std::string& path, bool withIntermediates = true);
  // A file, a link, or a folder with everything in it.
  static bool removeItem(const std::string& path);
  static bool moveItem(const std::string& from, const std::string& to);
  // The item exists and its folder lets it be removed.
  static bool isDeletableFile(const std::string& path);

  // The "do not back up" mark, for items inside the application's home only: an extended
  // attribute where the file system has them, else a list kept in Library/Preferences.
  static bool setExcludedFromBackup(const std::string& path, bool excluded);
  static bool isExcludedFromBackup(const std::string& path);
  static constexpr const char* kBackupAttribute = "user.vexo.exclude-from-backup";
};

}  // namespace ui
