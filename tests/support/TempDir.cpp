/*
 * Ties a uniquely named folder to an object's lifetime; an empty m_path means there is nothing to
 * remove.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace testsupport {

TempDir::TempDir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  std::string pattern = base + "/" + prefix + "-XXXXXX";
  // mkdtemp writes the unique name over the X characters, so it needs a writable, terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data())) m_path = buf.data();
}

TempDir::~TempDir() { Remove(); }

void TempDir::Remove() {
  if (m_path.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
  m_path.clear();
}

}  // namespace testsupport
