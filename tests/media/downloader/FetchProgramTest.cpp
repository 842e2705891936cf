// vexo-fetch as a program against the HTTP range double: what a run says and the status it ends
// with when the cache holds a file of the output's name, when another run is fetching into the
// same output, when the cache's file system has too little room at the start or fills during
// the transfer (a tmpfs of the test's own over the cache folder), and when --home is empty.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "media/downloader/BlockMap.h"
#include "media/downloader/DownloaderTestSupport.h"
#include "ui/Paths.h"

#ifdef VEXO_FETCH_BIN

namespace {

using dltest::kBlock;
using vexo_double::HttpRangeFaults;

class FetchProgramTest : public dltest::DownloaderTest {
 protected:
  void TearDown() override {
    if (m_mounted) ::umount2(ui::Paths::caches().c_str(), MNT_DETACH);
    DownloaderTest::TearDown();
  }

  struct Ended {
    int status = -1;
    std::string out;
    std::vector<std::string> lines;  // the non-empty lines of standard error
  };

  // Starts vexo-fetch --home <the test's home> --quiet ARGS; its output goes to files named by tag.
  void Start(mediatest::ChildProcess& child, const std::string& tag, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {VEXO_FETCH_BIN, "--home", m_home, "--quiet"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(child.Start(argv, m_home + "/" + tag + ".out", m_home + "/" + tag + ".err"));
  }
  // Waits for a child started with tag to end (two minutes at most).
  Ended Finish(mediatest::ChildProcess& child, const std::string& tag) {
    Ended e;
    EXPECT_TRUE(child.WaitExit(120000)) << tag << " did not end";
    e.status = child.Stop();
    e.out = testsupport::ReadFileText(m_home + "/" + tag + ".out");
    std::string err = testsupport::ReadFileText(m_home + "/" + tag + ".err");
    for (char& c : err)
      if (c == '\r') c = '\n';
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
      if (line.find_first_not_of(" \t") != std::string::npos) e.lines.push_back(line);
    return e;
  }
  Ended Run(const std::string& tag, const std::vector<std::string>& args) {
    mediatest::ChildProcess child;
    Start(child, tag, args);
    return Finish(child, tag);
  }

  // A tmpfs of this size over the cache folder; false when this process may not mount one.
  bool MountCaches(const std::string& size) {
    if (::mount("tmpfs", ui::Paths::caches().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) != 0) {
      m_mountError = std::strerror(errno);
      return false;
    }
    m_mounted = true;
    return true;
  }
  // Another program takes every page left in the cache's file system.
  void FillCaches() {
    const int fd = ::open(Caches("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    off_t at = 0;
    for (off_t step = 1 << 20; step >= 4096; step /= 2)
      while (::fallocate(fd, 0, at, step) == 0) at += step;
    ::close(fd);
  }
  std::set<std::string> CacheNames() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(ui::Paths::caches()))
      names.insert(e.path().filename().string());
    return names;
  }

  bool m_mounted = false;
  std::string m_mountError;
};

#define SAYS(e, text)                                                      \
  do {                                                                     \
    ASSERT_EQ((e).lines.size(), 1u) << testing::PrintToString((e).lines);  \
    EXPECT_NE((e).lines[0].find(text), std::string::npos) << (e).lines[0]; \
  } while (0)

// A file of the output's name that is not the server's file (another size), with or without -o:
// status 1, one line naming the file and both sizes; the file is left as it is.
TEST_F(FetchProgramTest, AFileOfTheOutputsNameOfAnotherSizeIsRefusedWithBothSizes) {
  const int64_t size = 3 * kBlock + 5;
  ServeGenerated("/d/film.bin", static_cast<uint64_t>(size), 71);
  for (const std::vector<std::string>& name :
       {std::vector<std::string>{}, std::vector<std::string>{"-o", "same.bin"}}) {
    const std::string output = Caches(name.empty() ? "film.bin" : name[1]);
    SCOPED_TRACE(output);
    std::vector<uint8_t> other(kBlock);
    vexo_double::FillPattern(72, 0, other.data(), other.size());
    ASSERT_TRUE(mediatest::WriteFileBytes(output, other));
    std::vector<std::string> args = name;
    args.push_back(m_server.Url("/d/film.bin"));
    const Ended e = Run("mismatch", args);
    EXPECT_EQ(e.status, 1);
    SAYS(e, "vexo-fetch: " + output + " is there without its state file and holds 262144 bytes (256.00 KB), not the " +
                std::to_string(size) + " bytes (768.00 KB) of this URL's file");
    EXPECT_NE(e.lines[0].find("No state file, cannot resume!"), std::string::npos);
    EXPECT_EQ(e.out, "");
    EXPECT_TRUE(MatchesPattern(output, kBlock, 72));
    EXPECT_EQ(CacheNames().size(), 1u);
    unlink(output.c_str());
  }
}

// A state file that cannot be read is named with the reason (status 1), not taken for a full
// disk; the output stays as it is.
TEST_F(FetchProgramTest, AnUnreadableStateFileIsNamedNotTakenForNoRoom) {
  ServeGenerated("/u.bin", 2 * kBlock, 78);
  ASSERT_TRUE(mediatest::WriteFileBytes(Caches("u.bin"), std::vector<uint8_t>(kBlock, 0xEE)));
  ASSERT_TRUE(mediatest::WriteFileBytes(Caches("u.bin.st"), {1, 0, 0, 0, 9}));
  const Ended e = Run("unreadable", {m_server.Url("/u.bin")});
  EXPECT_EQ(e.status, 1);
  SAYS(e, "vexo-fetch: cannot read the state file " + Caches("u.bin.st") +
              " (it holds 5 bytes, less than its 12-byte header)");
  EXPECT_EQ(mediatest::ReadFileBytes(Caches("u.bin")), std::vector<uint8_t>(kBlock, 0xEE));
}

// Two runs into one output at once, from two URLs: the second is refused with status 2 and one
// line while the first holds the output (stalled by the server), and the first then ends with
// its own film whole.
TEST_F(FetchProgramTest, ASecondRunIntoAnOutputAnotherRunHoldsIsRefused) {
  ServeGenerated("/a/film.bin", 6 * kBlock + 7, 73);
  ServeGenerated("/b/film.bin", 4 * kBlock + 3, 74);
  HttpRangeFaults stalled;
  stalled.stall = 1000000;  // every body stops after its first 4 KiB until the faults go
  stalled.stallAfter = 4096;
  m_server.SetFaults(stalled);
  mediatest::ChildProcess first;
  Start(first, "first", {"-o", "same.bin", m_server.Url("/a/film.bin")});
  ASSERT_TRUE(PumpUntil([&] { return dltest::Exists(Caches("same.bin.st")); }, 60));
  const Ended second = Run("second", {"-o", "same.bin", m_server.Url("/b/film.bin")});
  EXPECT_EQ(second.status, 2);
  SAYS(second, "vexo-fetch: " + Caches("same.bin") + " is being fetched by another run (process " +
                   std::to_string(first.Pid()) + ")");
  EXPECT_EQ(second.out, "");
  m_server.SetFaults(HttpRangeFaults());
  const Ended e = Finish(first, "first");
  EXPECT_EQ(e.status, 0) << testing::PrintToString(e.lines);
  EXPECT_EQ(e.out, Caches("same.bin") + "\n");
  EXPECT_TRUE(MatchesPattern(Caches("same.bin"), 6 * kBlock + 7, 73));
  EXPECT_EQ(CacheNames(), std::set<std::string>{"same.bin"});
}

// Too little room in the cache's file system at the start: status 6, one line naming the folder
// and both sizes, nothing written.
TEST_F(FetchProgramTest, TooLittleRoomAtTheStartNamesTheFolderAndTheSizes) {
  if (!MountCaches("1m"))
    GTEST_SKIP() << "mounting a tmpfs needs root in a mount namespace of its own: " << m_mountError;
  ServeGenerated("/big.bin", 3 << 20, 75);
  const Ended e = Run("room", {m_server.Url("/big.bin")});
  EXPECT_EQ(e.status, 6);
  SAYS(e, "vexo-fetch: not enough free space in " + ui::Paths::caches() + ": the file needs 3145728 bytes (3.00 MB), ");
  // The tmpfs's megabyte, less the page the run's lock file takes while it measures.
  std::smatch free;
  ASSERT_TRUE(std::regex_search(e.lines[0], free, std::regex(", ([0-9]+) bytes \\([0-9.]+ [KM]B\\) are free$")))
      << e.lines[0];
  EXPECT_GE(std::stoll(free[1]), 1048576 - 8192);
  EXPECT_LE(std::stoll(free[1]), 1048576);
  EXPECT_TRUE(CacheNames().empty());
}

// The cache's file system fills while the film arrives: status 6 and one line naming the folder
// and the sizes (not a failed transfer); once there is room again a second run fetches only the
// blocks the first did not finish, and the film is whole.
TEST_F(FetchProgramTest, ACacheThatFillsDuringTheTransferEndsAsNoRoomAndResumes) {
  if (!MountCaches("8m"))
    GTEST_SKIP() << "mounting a tmpfs needs root in a mount namespace of its own: " << m_mountError;
  const int64_t size = 24 * kBlock;
  ServeGenerated("/fill.bin", static_cast<uint64_t>(size), 76);
  HttpRangeFaults stalled;
  stalled.stall = 1000000;
  stalled.stallAfter = 65536;
  m_server.SetFaults(stalled);
  mediatest::ChildProcess child;
  Start(child, "fill", {m_server.Url("/fill.bin")});
  // The output is there (the state file is made first): then another program takes the room.
  ASSERT_TRUE(PumpUntil([&] { return dltest::Exists(Caches("fill.bin")); }, 60));
  FillCaches();
  m_server.SetFaults(HttpRangeFaults());
  const Ended e = Finish(child, "fill");
  EXPECT_EQ(e.status, 6);
  SAYS(e, "vexo-fetch: no room left in " + ui::Paths::caches() + " (No space left on device) after ");
  // What is free when the line is written: the failed write's pages may have been given back by
  // then (648 KiB once, under the thread checker), so the figure is read, not fixed at 0.
  EXPECT_TRUE(std::regex_search(e.lines[0], std::regex(" of 6291456 bytes \\(6\\.00 MB\\); [0-9]+ bytes( \\([0-9.]+ [KM]B\\))? free: ")))
      << e.lines[0];
  const std::vector<int32_t> before = StateFlags(Caches("fill.bin.st"));
  ASSERT_EQ(before.size(), 24u);

  ASSERT_EQ(unlink(Caches("filler").c_str()), 0);
  m_server.ClearLog();
  const Ended again = Run("again", {m_server.Url("/fill.bin")});
  EXPECT_EQ(again.status, 0) << testing::PrintToString(again.lines);
  EXPECT_TRUE(MatchesPattern(Caches("fill.bin"), static_cast<uint64_t>(size), 76));
  for (int64_t b : BlocksAsked()) EXPECT_NE(before[static_cast<size_t>(b)], 1) << b;
  EXPECT_EQ(CacheNames(), std::set<std::string>{"fill.bin"});
}

// An empty --home is refused (status 2, one line) instead of fetching into the default home.
TEST_F(FetchProgramTest, AnEmptyHomeIsRefused) {
  ServeGenerated("/h.bin", 1000, 77);
  const std::string user = m_home + "/user";
  ASSERT_TRUE(std::filesystem::create_directory(user));
  // The child's default home is under HOME.
  struct Env {
    const char* name;
    bool had;
    std::string value;
  } env[] = {{"HOME", false, ""}, {"VEXO_HOME", false, ""}};
  for (Env& v : env)
    if (const char* now = std::getenv(v.name)) v.had = true, v.value = now;
  setenv("HOME", user.c_str(), 1);
  unsetenv("VEXO_HOME");
  mediatest::ChildProcess child;
  const bool started = child.Start({VEXO_FETCH_BIN, "--home", "", "--quiet", m_server.Url("/h.bin")},
                                   m_home + "/home.out", m_home + "/home.err");
  for (const Env& v : env) {
    if (v.had) setenv(v.name, v.value.c_str(), 1);
    else unsetenv(v.name);
  }
  ASSERT_TRUE(started);
  const Ended e = Finish(child, "home");
  EXPECT_EQ(e.status, 2);
  SAYS(e, "vexo-fetch: --home needs a folder, not ''");
  EXPECT_TRUE(std::filesystem::is_empty(user));
  EXPECT_TRUE(m_server.Log().empty());
}

}  // namespace

#endif
