#include "port/PortFolderLock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/TempDir.h"

namespace {

class PortFolderLockTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_tmp.Ok()); }
  std::string LockFile() const { return m_tmp / CPortFolderLock::kFileName; }

  testsupport::TempDir m_tmp{"vexo-folderlock"};
};

// A process that holds the folder until told to end: its number, and the pipe that ends it.
struct HOLDER {
  pid_t pid = -1;
  int endFd = -1;
};

HOLDER HoldInChild(const std::string& dir, const char* program) {
  int ready[2], end[2];
  if (pipe(ready) != 0 || pipe(end) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    close(end[1]);  // the parent's closing of its end is the word to end
    CPortFolderLock lock(program);
    std::string holder;
    const char ok = lock.Take(dir, holder) ? 1 : 0;
    (void)!write(ready[1], &ok, 1);
    char c;
    (void)!read(end[0], &c, 1);
    _exit(0);
  }
  close(ready[1]);
  close(end[0]);
  char ok = 0;
  if (read(ready[0], &ok, 1) != 1 || !ok) ok = 0;
  close(ready[0]);
  return {ok ? pid : -1, end[1]};
}

void End(HOLDER& h) {
  close(h.endFd);
  int status = 0;
  waitpid(h.pid, &status, 0);
}

}  // namespace

TEST_F(PortFolderLockTest, AFolderHeldByAnotherProcessIsRefusedNamingItUntilItEnds) {
  HOLDER h = HoldInChild(m_tmp.Path(), "vexo-peer");
  ASSERT_GT(h.pid, 0);
  CPortFolderLock lock("vexo");
  std::string holder;
  EXPECT_FALSE(lock.Take(m_tmp.Path(), holder));
  EXPECT_EQ(holder, "vexo-peer (process " + std::to_string(h.pid) + ")");
  End(h);
  // The system drops the lock with the process: the folder is free, and this one says so now.
  EXPECT_TRUE(lock.Take(m_tmp.Path(), holder));
  EXPECT_EQ(holder, "");
  std::string text;
  std::getline(std::ifstream(LockFile()), text);
  EXPECT_EQ(text, "vexo " + std::to_string(getpid()));
}

TEST_F(PortFolderLockTest, OneFolderUnderTwoNamesIsHeldOnceAndAnotherHolderInTheProcessIsRefused) {
  const std::string link = m_tmp / "link";
  std::filesystem::create_directory(m_tmp / "real");
  std::filesystem::create_directory_symlink(m_tmp / "real", link);
  CPortFolderLock lock("vexo-peer");
  std::string holder;
  EXPECT_TRUE(lock.Take(m_tmp / "real", holder));
  EXPECT_TRUE(lock.Take(link, holder)) << "the same folder again (a --config equal to --cache)";
  CPortFolderLock other("vexo");
  EXPECT_FALSE(other.Take(link, holder));
  EXPECT_EQ(holder, "vexo-peer (process " + std::to_string(getpid()) + ")");
}

TEST_F(PortFolderLockTest, WordsLeftByAProcessThatIsGoneNameNoOne) {
  // A holder that has not said who it is yet, or whose file still holds an earlier holder's
  // words: the process those name is gone.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  CPortFolderLock lock("vexo-peer");
  std::string holder;
  ASSERT_TRUE(lock.Take(m_tmp.Path(), holder));
  for (const std::string& words :
       {"vexo " + std::to_string(gone) + "\n", std::string(), std::string("vexo\n"), std::string("../x 1\n")}) {
    std::ofstream(LockFile(), std::ios::trunc) << words;
    CPortFolderLock other("vexo");
    EXPECT_FALSE(other.Take(m_tmp.Path(), holder)) << words;
    EXPECT_EQ(holder, "another vexo program") << words;
  }
}
