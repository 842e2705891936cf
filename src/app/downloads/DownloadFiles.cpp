/*
 * Derives the paths of an HTTP download from its display name and link, and checks or deletes the
 * files there. The state path is built from the output path, so callers must pass the same name
 * and link each time to reach the same pair.
 */
#include "app/downloads/DownloadFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/data/AppFolders.h"
#include "media/downloader/DownloadFileName.h"

namespace app {

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A file that is already gone counts as removed.
bool removeFile(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

}  // namespace

std::string DownloadFiles::httpOutputPath(const std::string& displayName, const std::string& link) {
  return downloader::HttpDownloadOutputPath(AppFolders::cachePath(), displayName, link);
}

std::string DownloadFiles::httpStatePath(const std::string& displayName, const std::string& link) {
  return downloader::HttpDownloadStatePath(httpOutputPath(displayName, link));
}

bool DownloadFiles::httpDownloadComplete(const std::string& displayName, const std::string& link) {
  return exists(httpOutputPath(displayName, link)) && !exists(httpStatePath(displayName, link));
}

bool DownloadFiles::removeHttpDownload(const std::string& displayName, const std::string& link) {
  // Both removals run before the results are combined, so a failure on the output does not leave
  // the state file untried.
  const bool output = removeFile(httpOutputPath(displayName, link));
  const bool state = removeFile(httpStatePath(displayName, link));
  return output && state;
}

}  // namespace app
