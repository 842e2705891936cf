#include "ui/ResidentMemory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace ui {

namespace {

// One mapping of /proc/self/smaps: its range and what decides whether its pages may go.
struct Mapping {
  uintptr_t start = 0, end = 0;
  bool candidate = false;  // private or shared file mapping, not writable, not a device
  size_t rssKb = 0;
  bool touchedPrivately = false;  // pages of its own (copied on write, dirty) or locked
};

size_t fieldKb(const std::string& line) {
  const size_t colon = line.find(':');
  return colon == std::string::npos ? 0 : static_cast<size_t>(std::strtoull(line.c_str() + colon + 1, nullptr, 10));
}

// Drops the pages of a finished mapping block when they are all the file's own.
size_t release(const Mapping& m) {
  if (!m.candidate || m.touchedPrivately || m.rssKb == 0 || m.end <= m.start) return 0;
  if (madvise(reinterpret_cast<void*>(m.start), m.end - m.start, MADV_DONTNEED) != 0) return 0;
  return m.rssKb;
}

}  // namespace

size_t trimResidentMemory() {
  malloc_trim(0);
  std::ifstream smaps("/proc/self/smaps");
  if (!smaps) return 0;
  size_t released = 0;
  Mapping m;
  std::string line;
  while (std::getline(smaps, line)) {
    uintptr_t start = 0, end = 0;
    char perms[8] = {};
    unsigned long long offset = 0, inode = 0;
    char dev[16] = {};
    int pathAt = 0;
    // A mapping's header: "start-end perms offset dev inode [path]".
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %7s %llx %15s %llu %n", &start, &end, perms, &offset, dev,
                    &inode, &pathAt) >= 6) {
      released += release(m);
      m = Mapping{};
      m.start = start;
      m.end = end;
      const std::string path = pathAt > 0 && static_cast<size_t>(pathAt) <= line.size() ? line.substr(pathAt) : "";
      // Only the file's own contents: never a writable mapping (its pages may hold writes), a
      // device's memory or a file that is gone.
      m.candidate = inode != 0 && perms[1] != 'w' && !path.empty() && path[0] == '/' && path.rfind("/dev/", 0) != 0 &&
                    path.find(" (deleted)") == std::string::npos;
      continue;
    }
    if (line.rfind("Rss:", 0) == 0) m.rssKb = fieldKb(line);
    else if ((line.rfind("Anonymous:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0 ||
              line.rfind("Shared_Dirty:", 0) == 0 || line.rfind("Locked:", 0) == 0) && fieldKb(line) > 0)
      m.touchedPrivately = true;
    else if (line.rfind("VmFlags:", 0) == 0 && (line.find(" io") != std::string::npos ||
                                                line.find(" pf") != std::string::npos ||
                                                line.find(" lo") != std::string::npos))
      m.candidate = false;
  }
  released += release(m);
  return released;
}

}  // namespace ui
