// Paths, disk figures and file types.
#include "media/Utilities.h"

#include <sys/statfs.h>

#include <cstdio>
#include <cstring>

#include "ui/Bundle.h"
#include "ui/Paths.h"

// Supplies folder paths, disk figures in GiB, size texts and type suffixes, and keeps no state
// that changes between calls. The two disk functions share one helper that queries the file system
// and differ only in the block count they pick. getFileType returns pointers into this table,
// which last as long as the program and must not be freed.
const char* const Utilities::FileType[5] = {".unkonwn", ".mkv", ".rmvb", ".mp4", ".flv"};

namespace {

constexpr double kBytesPerGiB = 1073741824.0;

// Bytes of the Documents volume: total or available to this user; false when not queryable.
bool DocumentsVolume(bool bTotal, double& bytes) {
  struct statfs st;
  if (statfs(ui::Paths::documents().c_str(), &st) != 0) return false;
  // The double keeps block size times block count from overflowing an integer; f_bsize stands in
  // when f_frsize is 0.
  const double unit = static_cast<double>(st.f_frsize ? st.f_frsize : st.f_bsize);
  // f_bavail leaves out blocks reserved for privileged users.
  bytes = unit * static_cast<double>(bTotal ? st.f_blocks : st.f_bavail);
  return true;
}

}  // namespace

std::string Utilities::bundlePath(const std::string& name) { return ui::Bundle::main().resourcePath() + "/" + name; }

std::string Utilities::cachesPath() { return ui::Paths::caches(); }

std::string Utilities::changeFilePathToSandbox() { return ui::Paths::caches(); }

float Utilities::getTotalDiskSpaceInBytes() {
  double bytes = 0;
  if (!DocumentsVolume(true, bytes)) return 0.0f;
  return static_cast<float>(bytes / kBytesPerGiB);
}

float Utilities::getDiskFreeSpaceInBytes() {
  double bytes = 0;
  if (!DocumentsVolume(false, bytes)) return 0.0f;
  return static_cast<float>(bytes / kBytesPerGiB);
}

std::string Utilities::mediaSizeFix(long long size) {
  // Fractions of the unit are kept (a whole-unit division would always print ".00").
  char text[64];
  // The first limit above the size picks the unit: 1536 is not below 1024 but is below 1048576, so
  // it prints as "1.50 KB".
  if (size < 1024) {
    std::snprintf(text, sizeof(text), "%0.0f B", static_cast<double>(static_cast<float>(size)));
  } else if (size < 1048576) {
    std::snprintf(text, sizeof(text), "%0.2f KB", static_cast<double>(static_cast<float>(size) / 1024.0f));
  } else if (size < 1073741824) {
    std::snprintf(text, sizeof(text), "%0.2f MB", static_cast<double>(static_cast<float>(size) / 1048576.0f));
  } else if (size < 1099511627776LL) {
    std::snprintf(text, sizeof(text), "%0.2f GB", static_cast<double>(static_cast<float>(size) / 1073741824.0f));
  } else {
    return std::string();
  }
  return text;
}

const char* Utilities::getFileType(const char* name) {
  if (!name) return FileType[0];
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  struct Rule {
    const char* pSuffix;
    int nType;
  };
  // Table order decides, not the position in the name: "a.mp4.mkv" gives ".mkv" because that rule
  // is tried first.
  static const Rule kRules[] = {{".mkv", 1}, {".mka", 1}, {".rmvb", 2}, {".rm", 2}, {".mp4", 3}, {".flv", 4}};
  for (const Rule& r : kRules)
    if (lower.find(r.pSuffix) != std::string::npos) return FileType[r.nType];
  return FileType[0];
}
