// Where an offline item's HTTP download lives in the Caches folder, for the lists that show and
// delete it: the output named by the downloader's own rule from the item's display name (never
// a path outside the folder), and its ".st" state file.
#pragma once

#include <string>

namespace app {

class DownloadFiles {
 public:
  DownloadFiles() = delete;

  // Caches/<the display name made one safe file name>; the link names the file only when the
  // display name leaves nothing usable.
  static std::string httpOutputPath(const std::string& displayName, const std::string& link);
  static std::string httpStatePath(const std::string& displayName, const std::string& link);
  // The output exists and no state file beside it says it is incomplete.
  static bool httpDownloadComplete(const std::string& displayName, const std::string& link);
  // Removes the output and its state file when present; true when neither is left.
  static bool removeHttpDownload(const std::string& displayName, const std::string& link);
};

}  // namespace app
