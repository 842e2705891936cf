// The one rule that names an offline item's HTTP download in the Caches folder: the downloader
// writes there and the my-videos lists find and delete the output and its ".st" state file by
// the same names. No name made from a display name or a link holds a "/" or is "." or "..".
#pragma once

#include <string>

namespace downloader {

// The item's display name with "/", "\" and control characters turned into "_", cut to 200
// bytes with its suffix kept. A name that leaves nothing usable ("", ".", "..") gives the
// link's file name (its last path part, query dropped, percent-decoded, made safe the same
// way), and "default" when the link has none either.
std::string HttpDownloadFileName(const std::string& displayName, const std::string& link);
// folder + "/" + HttpDownloadFileName(...).
std::string HttpDownloadOutputPath(const std::string& folder, const std::string& displayName, const std::string& link);
// The resumable state beside an output: "<output>.st". Its presence means the output is not
// complete.
std::string HttpDownloadStatePath(const std::string& outputPath);

}  // namespace downloader
