// The output lock of a download.
#include "media/downloader/OutputLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace downloader {

namespace {

// The process id a lock file holds; 0 when it holds none.
int ReadHolder(int fd) {
  char text[24] = {0};
  const ssize_t n = pread(fd, text, sizeof(text) - 1, 0);
  if (n <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return pid > 0 && pid <= 0x3fffffff && (*end == '\n' || *end == 0) ? static_cast<int>(pid) : 0;
}

}  // namespace

std::string output_lock_path(const std::string& output) { return output + ".lock"; }

OutputLock::Result OutputLock::Take(const std::string& output) {
  Release();
  m_holder = 0;
  m_error.clear();
  const std::string path = output_lock_path(output);
  // A holder that lets go removes the file while it still holds the lock: a lock won on a file
  // no longer at the path is no lock, and the path is opened again.
  for (;;) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      m_error = path + ": " + std::strerror(errno);
      return kFailed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (err == EWOULDBLOCK) m_holder = ReadHolder(fd);
      else m_error = path + ": " + std::strerror(err);
      close(fd);
      return err == EWOULDBLOCK ? kHeld : kFailed;
    }
    struct stat locked, named;
    if (fstat(fd, &locked) == 0 && stat(path.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
        locked.st_ino == named.st_ino) {
      m_fd = fd;
      m_path = path;
      break;
    }
    close(fd);
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(m_fd, 0) == 0) {
    const ssize_t n = pwrite(m_fd, pid.data(), pid.size(), 0);
    (void)n;  // the id is for the refusal's words only
  }
  return kTaken;
}

void OutputLock::Release() {
  if (m_fd < 0) return;
  unlink(m_path.c_str());
  close(m_fd);
  m_fd = -1;
  m_path.clear();
}

}  // namespace downloader
