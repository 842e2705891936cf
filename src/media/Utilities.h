// Paths, disk figures and file types shared by the media layer, the player and some screens:
// the bundle and the Caches folder, space on the Documents volume, size texts, type suffixes.
#pragma once

#include <string>

class Utilities {
 public:
  // Type suffixes by type number: 0 ".unkonwn", 1 ".mkv", 2 ".rmvb", 3 ".mp4", 4 ".flv".
  // They are part of every film's cache file name, so the spelling stays as it is.
  static const char* const FileType[5];

  Utilities() = delete;

  // The bundle's resources folder with the name appended as a path component (the file's
  // existence is not tested).
  static std::string bundlePath(const std::string& name);
  // The Caches folder (no trailing slash).
  static std::string cachesPath();
  // The same folder as UTF-8 text: the root of every film cache file and served file.
  static std::string changeFilePathToSandbox();
  // GiB (bytes / 1073741824) of the volume holding the Documents folder: total, and free for
  // this user; 0.0 when the volume cannot be queried.
  static float getTotalDiskSpaceInBytes();
  static float getDiskFreeSpaceInBytes();
  // "%0.0f B", "%0.2f KB", "%0.2f MB" or "%0.2f GB"; empty from 1024 GiB on.
  static std::string mediaSizeFix(long long size);
  // The type suffix of a file name, found anywhere in its lower-cased text (".mkv"/".mka",
  // ".rmvb"/".rm", ".mp4", ".flv", in that order); ".unkonwn" for anything else.
  static const char* getFileType(const char* name);
};
