/*
 * Builds the file name for an item's download from its display name, falling back to its link, and
 * derives the output and state paths from that name. Both sources go through the same character
 * replacement before the length cut.
 */
#include "media/downloader/DownloadFileName.h"

#include "media/downloader/BlockDownloader.h"
#include "media/downloader/BlockMap.h"
#include "media/downloader/HttpConnection.h"

namespace downloader {

namespace {

// Path separators and control characters become "_", so the text is one path part.
std::string flatten(std::string name) {
  // Bytes from 0x80 up pass unchanged, so UTF-8 names survive.
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) c = '_';
  }
  return name;
}

bool usable(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

std::string linkFileName(const std::string& link) {
  std::string path = link;
  const size_t scheme = path.find("://");
  if (scheme != std::string::npos) {
    const size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? std::string() : path.substr(slash);
  }
  path = path.substr(0, path.find_first_of("?#"));
  const size_t last = path.find_last_of('/');
  std::string name = last == std::string::npos ? path : path.substr(last + 1);
  // Decoding must come before flatten: "a%2Fb.mp4" decodes to "a/b.mp4" and ends as "a_b.mp4".
  http_decode(name);
  return flatten(name);
}

}  // namespace

std::string HttpDownloadFileName(const std::string& displayName, const std::string& link) {
  std::string name = flatten(displayName);
  if (!usable(name)) name = linkFileName(link);
  // No "/" is left, so this only refuses "." and "..", and cuts the length.
  return safe_base_name(name, "default");
}

std::string HttpDownloadOutputPath(const std::string& folder, const std::string& displayName, const std::string& link) {
  return folder + "/" + HttpDownloadFileName(displayName, link);
}

std::string HttpDownloadStatePath(const std::string& outputPath) { return state_file_path(outputPath); }

}  // namespace downloader
