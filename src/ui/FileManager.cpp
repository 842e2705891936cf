/*
 * Answers questions about files, changes them, and marks paths as excluded from backup. Most
 * methods first call attributes(), which looks at a symbolic link itself, while fileExists()
 * follows it. The backup mark is an extended attribute, with a text list of paths in the
 * preferences folder for places where the attribute cannot be set. A mutex guards that list;
 * readList() and writeList() do not take it, so their callers must hold it across the whole read
 * and write.
 */
#include "ui/FileManager.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "ui/AtomicFile.h"
#include "ui/Paths.h"

namespace ui {

namespace fs = std::filesystem;

namespace {

std::mutex gListMutex;

std::string exclusionListPath() { return Paths::preferences() + "/backup-exclusions"; }

std::vector<std::string> readList() {
  std::vector<std::string> out;
  const auto data = AtomicFile::read(exclusionListPath(), 4u << 20);
  if (!data) return out;
  std::string line;
  for (uint8_t b : *data) {
    if (b == '\n') {
      // Blank lines are skipped, so an empty key, which normal() gives on failure, never matches
      // an entry.
      if (!line.empty()) out.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(b);
    }
  }
  // Keeps a last line that has no newline after it.
  if (!line.empty()) out.push_back(line);
  return out;
}

bool writeList(const std::vector<std::string>& list) {
  std::string text;
  for (const auto& p : list) text += p + "\n";
  if (!Paths::createFolder(Paths::preferences())) return false;
  return AtomicFile::write(exclusionListPath(), text, 0600);
}

// The absolute, lexically normal form (the list's key).
std::string normal(const std::string& path) {
  // Different spellings of a path must meet in one key: "/h/a/../b" becomes "/h/b". Symbolic links
  // are not resolved.
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec);
  if (ec) return std::string();
  return p.lexically_normal().string();
}

}  // namespace

// A link whose target is gone counts as missing here, though attributes() still finds it.
// isDirectory is written only when the result is true.
bool FileManager::fileExists(const std::string& path, bool* isDirectory) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
  return true;
}

std::optional<FileAttributes> FileManager::attributes(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return std::nullopt;
  FileAttributes a;
  a.isDirectory = S_ISDIR(st.st_mode);
  a.isSymlink = S_ISLNK(st.st_mode);
  a.isRegular = S_ISREG(st.st_mode);
  a.size = a.isRegular ? static_cast<uint64_t>(st.st_size) : 0;
  // Whole seconds plus the nanoseconds as a fraction: 5 s and 500000000 ns give 5.5.
  a.modified.secondsSince1970 = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
  return a;
}

std::optional<std::vector<std::string>> FileManager::contentsOfDirectory(const std::string& path) {
  std::error_code ec;
  fs::directory_iterator it(path, fs::directory_options::none, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    out.push_back(it->path().filename().string());
  }
  // Directory iteration has no set order, so sorting gives callers a repeatable one.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::vector<std::string>> FileManager::subpathsOfDirectory(const std::string& path) {
  std::error_code ec;
  fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> out;
  const fs::path root(path);
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Listed relative to the folder asked for: under "/a", the file "/a/b/c.txt" is given as
    // "b/c.txt".
    out.push_back(it->path().lexically_relative(root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

uint64_t FileManager::folderSize(const std::string& path) {
  const auto top = attributes(path);
  if (!top) return 0;
  if (!top->isDirectory) return top->size;
  uint64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    // Only regular files add to the sum. lstat does not follow links, so a link's target is not
    // counted through it.
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += static_cast<uint64_t>(st.st_size);
  }
  return total;
}

bool FileManager::createDirectory(const std::string& path, bool withIntermediates) {
  if (path.empty()) return false;
  std::error_code ec;
  if (withIntermediates) {
    fs::create_directories(path, ec);
  } else {
    fs::create_directory(path, ec);
  }
  bool dir = false;
  // An existing folder is no error for the calls above and so counts as success; the check makes
  // sure that a folder really stands at the path.
  return !ec && fileExists(path, &dir) && dir;
}

bool FileManager::removeItem(const std::string& path) {
  if (path.empty() || !attributes(path)) return false;
  std::error_code ec;
  fs::remove_all(path, ec);  // does not follow symbolic links
  // Looks again with attributes(), so a dangling link left behind would still be noticed.
  return !ec && !attributes(path);
}

bool FileManager::moveItem(const std::string& from, const std::string& to) {
  // An occupied destination is refused, because a rename can replace a file that is already there.
  if (from.empty() || to.empty() || !attributes(from) || attributes(to)) return false;
  std::error_code ec;
  fs::rename(from, to, ec);
  // A rename cannot cross file systems, and there is no fallback to copying, so such a move gives
  // false.
  return !ec;
}

bool FileManager::isDeletableFile(const std::string& path) {
  if (!attributes(path)) return false;
  const std::string parent = fs::path(path).parent_path().string();
  // Deleting an entry needs write and search permission on its parent folder, not on the file. A
  // bare name such as "a.txt" has an empty parent, which means the working directory.
  return ::access(parent.empty() ? "." : parent.c_str(), W_OK | X_OK) == 0;
}

bool FileManager::setExcludedFromBackup(const std::string& path, bool excluded) {
  if (!attributes(path) || !Paths::isInsideHome(path)) return false;
  int rc =
      excluded ? ::setxattr(path.c_str(), kBackupAttribute, "1", 1, 0) : ::removexattr(path.c_str(), kBackupAttribute);
  // ENODATA means there was no attribute to remove, which is the state asked for.
  if (!excluded && rc != 0 && errno == ENODATA) rc = 0;
  const bool xattrWorked = rc == 0;
  // The list covers file systems without extended attributes and stays in step otherwise.
  std::lock_guard<std::mutex> lock(gListMutex);
  const std::string key = normal(path);
  std::vector<std::string> list = readList();
  const bool listed = std::find(list.begin(), list.end(), key) != list.end();
  // The list gains an entry only when the attribute could not be set; a path already listed is not
  // added twice.
  if (excluded && !xattrWorked && !listed) {
    list.push_back(key);
    return writeList(list);
  }
  if (!excluded && listed) {
    list.erase(std::remove(list.begin(), list.end(), key), list.end());
    // The entry goes even if removing the attribute failed, but the result is true only when both
    // marks are gone.
    return writeList(list) && xattrWorked;
  }
  return xattrWorked || (excluded && listed);
}

bool FileManager::isExcludedFromBackup(const std::string& path) {
  if (!attributes(path)) return false;
  char value[4] = {0};
  const ssize_t n = ::getxattr(path.c_str(), kBackupAttribute, value, sizeof value);
  // Exactly the one byte "1" counts, as setExcludedFromBackup() writes it. Otherwise, errors
  // included, the list decides.
  if (n == 1 && value[0] == '1') return true;
  std::lock_guard<std::mutex> lock(gListMutex);
  const std::vector<std::string> list = readList();
  return std::find(list.begin(), list.end(), normal(path)) != list.end();
}

}  // namespace ui
