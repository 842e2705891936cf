// Disk figures of the My-videos storage bar, measured on the file system that holds Documents:
// the share of it this user may still write, and the "used/free" text.
#pragma once

#include <cstdint>
#include <string>

namespace app {

struct DiskFigures {
  double totalBytes = 0;  // block size x total blocks
  double freeBytes = 0;   // block size x blocks available to this user (not the superuser's reserve)
};

class DiskSpace {
 public:
  DiskSpace() = delete;

  // The figures of the file system holding path; zeros when it cannot be read.
  static DiskFigures figuresFor(const std::string& path);
  // Of the Documents file system.
  static DiskFigures documentsFigures();
  // free / total of the Documents file system, 0 when it cannot be read.
  static float freePercent();
  // "已用:%@/剩余:%@" with the used (total x (1 - freePercent)) and free bytes as size texts.
  static std::string usedAndFreeText();
  static std::string usedAndFreeText(const DiskFigures& f);
};

}  // namespace app
