// Stops and resumes: a vexo-fetch killed mid-download and started again asks only for the
// blocks its state file lacks; the offline front end stops, resumes, answers block queries while
// it runs, and replaces a running download with a new one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <set>

#include "media/downloader/BlockMap.h"
#include "media/downloader/DownLoad.h"
#include "media/downloader/DownloaderTestSupport.h"
#include "media/downloader/OffLineDownLoad.h"

namespace {

using namespace downloader;
using dltest::kBlock;
using vexo_double::HttpRangeFaults;

// Only a flag of exactly 1 counts as a finished block; any other value is treated as not yet
// there.
int Complete(const std::vector<int32_t>& flags) {
  int n = 0;
  for (int32_t f : flags) n += f == 1;
  return n;
}

class StopResumeTest : public dltest::DownloaderTest {};

#ifdef VEXO_FETCH_BIN
// Built only when VEXO_FETCH_BIN is defined, because the test runs that program as a separate
// process.
TEST_F(StopResumeTest, KilledAndRestartedFetchesOnlyTheMissingBlocks) {
  const uint64_t size = 100ull << 20;
  // The division drops a remainder, so the size must be a whole number of blocks; otherwise the
  // state file would hold one flag more than this count.
  const int64_t blocks = static_cast<int64_t>(size) / kBlock;
  ServeGenerated("/k/big.bin", size, 21);
  WriteSettings("num_connections = 4\n");
  HttpRangeFaults slow;
  slow.throttle = 8 << 20;  // 32 MiB/s over four connections: the kill lands mid-way
  m_server.SetFaults(slow);
  const std::string url = m_server.Url("/k/big.bin");
  const std::string st = Caches("big.bin.st");
  {
    mediatest::ChildProcess child;
    ASSERT_TRUE(child.Start({VEXO_FETCH_BIN, "--home", m_home, "--quiet", url}, m_home + "/out1", m_home + "/err1"));
    // Waiting for a third of the blocks leaves finished work to keep and missing work to fetch.
    ASSERT_TRUE(PumpUntil([&] { return Complete(StateFlags(st)) >= blocks / 3; }, 120));
    // SIGKILL cannot be caught, so the program gets no chance to tidy up, and the second run has
    // only what is already on disk.
    child.Signal(SIGKILL);
    child.Stop();
  }
  const std::vector<int32_t> before = StateFlags(st);
  ASSERT_EQ(static_cast<int64_t>(before.size()), blocks);
  // Had the download finished before the kill, nothing would be missing and the comparison below
  // would prove nothing.
  ASSERT_LT(Complete(before), blocks);
  // Emptied between the runs, so that BlocksAsked reports the requests of the second run alone.
  m_server.ClearLog();
  m_server.SetFaults(HttpRangeFaults());
  ASSERT_EQ(mediatest::RunProgram({VEXO_FETCH_BIN, "--home", m_home, "--quiet", url}), 0);
  EXPECT_TRUE(MatchesPattern(Caches("big.bin"), size, 21));
  EXPECT_FALSE(dltest::Exists(st));
  // The second run asked for every block the state file lacked, each once, and for no other.
  const std::vector<int64_t> asked = BlocksAsked();
  std::set<int64_t> missing;
  for (int64_t b = 0; b < blocks; ++b)
    if (before[static_cast<size_t>(b)] != 1) missing.insert(b);
  EXPECT_EQ(std::set<int64_t>(asked.begin(), asked.end()), missing);
  // The sets above hide repeats; equal counts show that no block was asked for twice.
  EXPECT_EQ(asked.size(), missing.size());
}
#endif

TEST_F(StopResumeTest, OfflineFrontEndStopsResumesAndAnswersBlockQueries) {
  // 40 whole blocks and a tail of 77 bytes make 41 flags in the state file.
  const int64_t size = 40 * kBlock + 77;
  ServeGenerated("/o/film.mp4", static_cast<uint64_t>(size), 31);
  WriteSettings("num_connections = 2\n");
  HttpRangeFaults slow;
  slow.throttle = 1 << 20;
  m_server.SetFaults(slow);
  const std::string url = m_server.Url("/o/film.mp4");
  OffLineDownLoad dl;
  ASSERT_EQ(dl.SetURLToDownload(url, "My Film.mp4"), 0);
  int queries = 0;
  ASSERT_TRUE(PumpUntil(
      [&] {
        queries += DoesPacketExist(0, kBlock);  // read on this thread while the download thread writes
        return dl.GetFileCompletePercent() > 20.0f;
      },
      60));
  EXPECT_EQ(dl.GetFileSize(), size);
  EXPECT_EQ(dl.GetFileName(), Caches("My Film.mp4"));
  EXPECT_EQ(dl.GetTaskState(), 0);
  // These 10 bytes lie in the 77-byte tail block, which is not expected this early in the
  // download.
  EXPECT_EQ(DoesPacketExist(size - 10, 10), 0);
  dl.StopDownloadTask();
  // The state file is read only after the download reports that it ended unfinished, as its flags
  // could still change before that.
  ASSERT_TRUE(PumpUntil([] { return DownLoadLastReady() == 0; }, 10));
  EXPECT_EQ(dl.GetTaskState(), 0);
  EXPECT_LT(dl.GetFileCompletePercent(), 100.0f);
  const std::vector<int32_t> before = StateFlags(Caches("My Film.mp4.st"));
  ASSERT_EQ(before.size(), 41u);
  // With no finished block, the later check that none is fetched again would pass without testing
  // anything.
  EXPECT_GT(Complete(before), 0);

  m_server.ClearLog();
  m_server.SetFaults(HttpRangeFaults());
  ASSERT_EQ(dl.SetURLToDownload(url, "My Film.mp4"), 0);
  ASSERT_TRUE(PumpUntil([] { return DownLoadLastReady() == 1; }, 60));
  EXPECT_EQ(dl.GetFileCompletePercent(), 100.0f);
  EXPECT_EQ(dl.GetTaskState(), 0);
  EXPECT_TRUE(MatchesPattern(Caches("My Film.mp4"), static_cast<uint64_t>(size), 31));
  for (int64_t b : BlocksAsked()) EXPECT_NE(before[static_cast<size_t>(b)], 1) << b;
  EXPECT_EQ(DoesPacketExist(0, size), 1);
  // Started again when complete: already there.
  ASSERT_EQ(dl.SetURLToDownload(url, "My Film.mp4"), 0);
  // A download that finishes in its own run leaves the task state at 0; kDownLoadComplete appears
  // when the file was already whole at the start.
  ASSERT_TRUE(PumpUntil([&] { return dl.GetTaskState() == kDownLoadComplete; }, 20));
}

TEST_F(StopResumeTest, ANewOfflineDownloadReplacesTheRunningOne) {
  ServeGenerated("/slow.bin", 30 * kBlock, 41);
  HttpRangeFaults slow;
  slow.throttle = 512 << 10;
  m_server.SetFaults(slow);
  // A second server without the throttle lets the replacement finish quickly while the first
  // download is still slow.
  vexo_double::CHttpRangeDouble other;
  ASSERT_TRUE(other.Start());
  other.AddContent("/fast.bin", vexo_double::GeneratedContent(5 * kBlock + 3, 42));
  OffLineDownLoad dl;
  ASSERT_EQ(dl.SetURLToDownload(m_server.Url("/slow.bin"), ""), 0);
  // 3 percent of 30 blocks is 0.9 of a block, so the first download is really under way when it is
  // replaced.
  ASSERT_TRUE(PumpUntil([&] { return dl.GetFileCompletePercent() > 3.0f; }, 60));
  // No StopDownloadTask comes first: setting a new URL has to end the running download by itself.
  ASSERT_EQ(dl.SetURLToDownload(other.Url("/fast.bin"), "second.bin"), 0);
  ASSERT_TRUE(PumpUntil([] { return DownLoadLastReady() == 1; }, 60));
  EXPECT_EQ(dl.GetFileSize(), 5 * kBlock + 3);
  EXPECT_EQ(dl.GetFileName(), Caches("second.bin"));
  EXPECT_TRUE(MatchesPattern(Caches("second.bin"), 5 * kBlock + 3, 42));
  EXPECT_TRUE(dltest::Exists(Caches("slow.bin.st")));  // the first one stopped, resumable
  other.Stop();
}

}  // namespace
