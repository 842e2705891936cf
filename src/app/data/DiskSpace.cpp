/*
 * Measures a file system with statvfs and turns the result into a free share and a display text.
 * The figures are doubles throughout, and a failed measurement flows on as zeros.
 */
#include "app/data/DiskSpace.h"

#include <sys/statvfs.h>

#include "app/toolbox/StringOps.h"
#include "app/toolbox/TextFormats.h"
#include "ui/Paths.h"

namespace app {

DiskFigures DiskSpace::figuresFor(const std::string& path) {
  struct statvfs st {};
  if (statvfs(path.c_str(), &st) != 0) return {};
  // Block counts are in f_frsize units; f_bsize stands in when that is 0. Converting before
  // multiplying avoids integer overflow on large disks.
  const double unit = static_cast<double>(st.f_frsize ? st.f_frsize : st.f_bsize);
  return {unit * static_cast<double>(st.f_blocks), unit * static_cast<double>(st.f_bavail)};
}

DiskFigures DiskSpace::documentsFigures() { return figuresFor(ui::Paths::documents()); }

float DiskSpace::freePercent() {
  const DiskFigures f = documentsFigures();
  // The result is a fraction from 0 to 1: 25 free of 100 gives 0.25.
  return f.totalBytes > 0 ? static_cast<float>(f.freeBytes / f.totalBytes) : 0.0f;
}

std::string DiskSpace::usedAndFreeText() { return usedAndFreeText(documentsFigures()); }

std::string DiskSpace::usedAndFreeText(const DiskFigures& f) {
  const double freeShare = f.totalBytes > 0 ? f.freeBytes / f.totalBytes : 0.0;
  const double used = f.totalBytes * (1.0 - freeShare);
  return format("已用:%s/剩余:%s", TextFormats::mediaSizeFix(used).c_str(),
                TextFormats::mediaSizeFix(f.freeBytes).c_str());
}

}  // namespace app
