/*
 * Writes and reads whole files with plain POSIX calls. write fills a temporary file next to the
 * target and only then renames it over the target, while a process-wide mutex keeps two writers
 * off the same temporary name. read checks its size limit both before and during the read.
 */
#include "ui/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ui {

namespace {

// One writer at a time in this process: the temporary name is fixed per target, so a crash
// leaves at most one stray "<name>.vxtmp" that the next write of the same file replaces.
std::mutex& writeLock() {
  static std::mutex m;
  return m;
}

// Gives the folder whose entry the rename changes: "a/b" gives "a", "/b" gives "/" and "b" gives
// ".".
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool writeAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part of the bytes: with 4 of 10 taken, p moves on by 4 and 6 remain.
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

bool AtomicFile::write(const std::string& path, const uint8_t* data, size_t size, unsigned mode) {
  if (path.empty() || path.back() == '/') return false;
  std::lock_guard<std::mutex> lock(writeLock());
  const std::string tmp = path + ".vxtmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
  if (fd < 0) {
    std::fprintf(stderr, "ui: cannot create %s: %s\n", tmp.c_str(), std::strerror(errno));
    return false;
  }
  // The mode given to open is cut by the umask and ignored for a leftover temporary file, so
  // fchmod sets it exactly. The fsync must precede the rename, or a crash could leave the target's
  // name on data that never reached the disk.
  bool ok = ::fchmod(fd, mode & 07777) == 0 && writeAll(fd, data, size) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "ui: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    ::unlink(tmp.c_str());
    return false;
  }
  // Make the rename itself durable.
  const int dfd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure here does not change the answer, since the new content is already in place.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

std::optional<Data> AtomicFile::read(const std::string& path, size_t maxSize) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > maxSize) {
    ::close(fd);
    return std::nullopt;
  }
  Data out;
  out.reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[65536];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (r == 0) break;
    // The file may grow after fstat, so the limit is checked again before each append; exactly
    // maxSize bytes still pass.
    if (out.size() + static_cast<size_t>(r) > maxSize) {
      ::close(fd);
      return std::nullopt;
    }
    out.insert(out.end(), buf, buf + r);
  }
  ::close(fd);
  return out;
}

}  // namespace ui
