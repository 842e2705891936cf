// A private folder for one test: made under $TMPDIR (or /tmp) with a unique name, removed with
// everything below it when the object goes.
#pragma once

#include <string>

namespace testsupport {

class TempDir {
 public:
  // Makes <tmp>/<prefix>-XXXXXX; Path() is empty when that failed.
  explicit TempDir(const std::string& prefix = "vexo-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return m_path; }
  bool Ok() const { return !m_path.empty(); }
  // Path() + "/" + name.
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }
  // Removes the folder now (the destructor then has nothing left to do).
  void Remove();

 private:
  std::string m_path;
};

}  // namespace testsupport
