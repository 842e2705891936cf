// Folders held by this process through a lock file in each (an advisory lock the system drops
// with the process): two programs on one engine home would write the same records and films.
#pragma once

#include <string>
#include <vector>

class CPortFolderLock {
 public:
  // strProgram names this process to another that finds one of its folders held ("vexo-peer").
  explicit CPortFolderLock(std::string strProgram);
  ~CPortFolderLock();  // gives every folder back
  CPortFolderLock(const CPortFolderLock&) = delete;
  CPortFolderLock& operator=(const CPortFolderLock&) = delete;

  // Takes the existing folder strDir. True when it is taken now or held by this object already,
  // and when no lock file can be made there (a read-only folder is refused later for what it
  // is). False when another process holds it: strHolder then names that process ("vexo-peer
  // (process 1234)", or "another vexo program" when it has not said who it is yet).
  bool Take(const std::string& strDir, std::string& strHolder);

  // The lock file's name in each folder.
  static constexpr const char* kFileName = ".vexo.lock";

 private:
  std::string m_strProgram;
  std::vector<int> m_vecFds;  // the lock files held
  // True when fd is a lock file this object holds already (the same folder under another name).
  bool Holds(int fd) const;
};
