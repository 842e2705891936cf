#include "port/PortFolderLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

// Who holds the lock file fd, as its holder wrote it ("NAME PID\n"); "" when it has not yet, or
// when the process it names is gone (the words of an earlier holder).
std::string HolderOf(int fd) {
  char text[128];
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return "";
  text[n] = 0;
  std::string name;
  const char* p = text;
  while (*p && (std::isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '_' || *p == '.')) name += *p++;
  if (name.empty() || *p != ' ') return "";
  char* end = nullptr;
  const long pid = std::strtol(p + 1, &end, 10);
  if (pid <= 0 || end == p + 1 || *end != '\n') return "";
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return "";
  return name + " (process " + std::to_string(pid) + ")";
}

}  // namespace

CPortFolderLock::CPortFolderLock(std::string strProgram) : m_strProgram(std::move(strProgram)) {}

CPortFolderLock::~CPortFolderLock() {
  for (const int fd : m_vecFds) close(fd);
}

bool CPortFolderLock::Holds(int fd) const {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  for (const int held : m_vecFds) {
    struct stat h {};
    if (fstat(held, &h) == 0 && h.st_dev == st.st_dev && h.st_ino == st.st_ino) return true;
  }
  return false;
}

bool CPortFolderLock::Take(const std::string& strDir, std::string& strHolder) {
  strHolder.clear();
  const std::string path = strDir + "/" + kFileName;
  bool writable = true;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Another user's lock file can still be locked for reading.
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    writable = false;
  }
  if (fd < 0) return true;
  if (Holds(fd)) {
    close(fd);
    return true;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) {
      strHolder = HolderOf(fd);
      if (strHolder.empty()) strHolder = "another vexo program";
    }
    close(fd);
    return err != EWOULDBLOCK;  // a file system without locks holds nothing back
  }
  // Said at once, so a process that finds the folder held names this one. A lock file left
  // unnamed (a failed write) still holds: that process then says "another vexo program".
  if (writable && ftruncate(fd, 0) == 0) {
    const std::string text = m_strProgram + " " + std::to_string(getpid()) + "\n";
    const ssize_t written = pwrite(fd, text.data(), text.size(), 0);
    (void)written;
  }
  m_vecFds.push_back(fd);
  return true;
}
