// The downloader against the HTTP range double: large files through cut and stalled answers,
// servers without ranges, redirect chains, error statuses, Basic authorization, throttling,
// tiny files, resumes from a state file, index blocks fetched early, names kept in Caches.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "media/downloader/BlockMap.h"
#include "media/downloader/DownLoad.h"
#include "media/downloader/DownloadFileName.h"
#include "media/downloader/DownloaderTestSupport.h"
#include "media/downloader/MatroskaHeads.h"
#include "ui/Paths.h"

namespace {

using namespace downloader;
using dltest::kBlock;
using vexo_double::HttpRangeFaults;

class DownloaderTest : public dltest::DownloaderTest {};

TEST_F(DownloaderTest, HundredMiBThroughCutAndStalledAnswersIsByteIdentical) {
  const uint64_t size = 100ull << 20;
  ServeGenerated("/films/big.bin", size, 11);
  WriteSettings("connection_timeout = 1\nreconnect_delay = 2\nnum_connections = 4\n");
  HttpRangeFaults f;
  f.closeMidBody = 3;
  f.closeAfter = 100000;
  f.stall = 2;
  f.stallAfter = 50000;
  m_server.SetFaults(f);
  ASSERT_EQ(Fetch({"-q", m_server.Url("/films/big.bin")}), kDownLoadEnded);
  EXPECT_EQ(DownLoadLastReady(), 1);
  EXPECT_TRUE(MatchesPattern(Caches("big.bin"), size, 11));
  EXPECT_FALSE(dltest::Exists(Caches("big.bin.st")));
  EXPECT_EQ(GetDownloadFileSizePercent(), 100.0f);
  EXPECT_EQ(GetFileSize(), static_cast<int64_t>(size));
  // Every block was asked for; the cut and stalled ones again from where they stopped.
  const std::vector<int64_t> asked = BlocksAsked();
  EXPECT_EQ(std::set<int64_t>(asked.begin(), asked.end()).size(), size / kBlock);
  EXPECT_GE(asked.size(), size / kBlock + 3);  // a fault may also hit the probe's answer
  const HttpRangeFaults left = m_server.Faults();
  EXPECT_EQ(left.closeMidBody, 0);
  EXPECT_EQ(left.stall, 0);
}

TEST_F(DownloaderTest, ServerWithoutRanges) {
  const uint64_t size = 3 * kBlock + 123;
  ServeGenerated("/f.bin", size, 2);
  WriteSettings("connection_timeout = 2\nnum_connections = 4\n");
  HttpRangeFaults f;
  f.rangesOff = true;
  f.closeMidBody = 2;  // the probe's and the first transfer's answers are cut: the whole file is asked again
  f.closeAfter = 300000;
  m_server.SetFaults(f);
  ASSERT_EQ(Fetch({"-q", m_server.Url("/f.bin")}), kDownLoadEnded);
  EXPECT_EQ(DownLoadLastReady(), 1);
  EXPECT_TRUE(MatchesPattern(Caches("f.bin"), size, 2));
  EXPECT_FALSE(dltest::Exists(Caches("f.bin.st")));
  const std::vector<vexo_double::HttpRangeRequest> log = m_server.Log();
  ASSERT_EQ(log.size(), 3u);  // the probe, the cut answer, the whole file
  EXPECT_FALSE(log[1].hasRange);
  EXPECT_FALSE(log[2].hasRange);
  EXPECT_EQ(log[2].bodySent, size);
}

TEST_F(DownloaderTest, ServerWithoutRangesThatNeverFinishesFailsClearly) {
  ServeGenerated("/f.bin", 2 * kBlock, 2);
  HttpRangeFaults f;
  f.rangesOff = true;
  f.closeMidBody = 100;
  f.closeAfter = 1000;
  m_server.SetFaults(f);
  ASSERT_EQ(Fetch({"-q", m_server.Url("/f.bin")}), kDownLoadEnded);
  EXPECT_EQ(DownLoadLastReady(), -1);
  EXPECT_NE(DownLoadLastMessage().find("cannot resume"), std::string::npos);
  // The output stays marked incomplete: a later run does not take it for a finished file.
  EXPECT_TRUE(dltest::Exists(Caches("f.bin.st")));
  m_server.SetFaults(HttpRangeFaults());
  ASSERT_EQ(Fetch({"-q", m_server.Url("/f.bin")}), kDownLoadEnded);
  EXPECT_TRUE(MatchesPattern(Caches("f.bin"), 2 * kBlock, 2));
}

TEST_F(DownloaderTest, RedirectChains) {
  ServeGenerated("/d/e/film.mkv", kBlock + 10, 3);
  for (int kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(kind);
    HttpRangeFaults f;
    f.redirects = 4;
    f.redirectKind = kind;
    m_server.SetFaults(f);
    unlink(Caches("film.mkv").c_str());
    ASSERT_EQ(Fetch({"-q", m_server.Url("/d/e/film.mkv")}), kDownLoadEnded);
    EXPECT_TRUE(MatchesPattern(Caches("film.mkv"), kBlock + 10, 3));
  }
  HttpRangeFaults f;
  f.redirects = 5;
  m_server.SetFaults(f);
  unlink(Caches("film.mkv").c_str());
  EXPECT_EQ(Fetch({"-q", m_server.Url("/d/e/film.mkv")}), kDownLoadError);
  EXPECT_EQ(DownLoadLastMessage(), "Too many redirects.");
  EXPECT_FALSE(dltest::Exists(Caches("film.mkv")));
}

TEST_F(DownloaderTest, ErrorStatusesAndRefusedUrls) {
  ServeGenerated("/f.bin", 1000, 1);
  for (int status : {404, 500}) {
    HttpRangeFaults f;
    f.status = status;
    m_server.SetFaults(f);
    EXPECT_EQ(Fetch({"-q", m_server.Url("/f.bin")}), kDownLoadError);
    EXPECT_EQ(DownLoadLastMessage(), "HTTP/1.1 " + std::to_string(status) + " Fault");
  }
  m_server.SetFaults(HttpRangeFaults());
  EXPECT_EQ(Fetch({"-q", m_server.Url("/missing.bin")}), kDownLoadError);
  EXPECT_EQ(DownLoadLastMessage(), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(Fetch({"-q", "https://127.0.0.1:1/f.bin"}), kDownLoadError);
  EXPECT_NE(DownLoadLastMessage().find("https:// URLs are not supported"), std::string::npos);
  EXPECT_EQ(Fetch({"-q", "ftp://127.0.0.1/f.bin"}), kDownLoadError);
  EXPECT_NE(DownLoadLastMessage().find("ftp:// downloads are not supported"), std::string::npos);
  // Nothing listens on port 1.
  EXPECT_EQ(Fetch({"-q", "http://127.0.0.1:1/f.bin"}), kDownLoadError);
  EXPECT_EQ(DownLoadLastMessage(), "Unable to connect to server 127.0.0.1:1");
  EXPECT_EQ(Fetch({"-q"}), kDownLoadError);
  EXPECT_EQ(Fetch({"-q", "-n", "zero", "http://127.0.0.1/f"}), kDownLoadError);
  EXPECT_EQ(Fetch({"-q", "-S", "http://127.0.0.1/f"}), kDownLoadError);
  EXPECT_EQ(Fetch({"--version"}), kDownLoadEnded);
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(ui::Paths::caches())) files.push_back(e.path().string());
  EXPECT_TRUE(files.empty());
}

TEST_F(DownloaderTest, BasicAuthorizationWithoutCredentialsInMessages) {
  ServeGenerated("/private/f.bin", 2 * kBlock, 4);
  HttpRangeFaults f;
  f.user = "viewer";
  f.password = "s3cr3t-pw";
  m_server.SetFaults(f);
  const std::string url = "http://viewer:s3cr3t-pw@127.0.0.1:" + std::to_string(m_server.Port()) + "/private/f.bin";
  testing::internal::CaptureStderr();
  const int r = Fetch({"-v", "-v", "-n", "2", url});
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_EQ(r, kDownLoadEnded);
  EXPECT_TRUE(MatchesPattern(Caches("f.bin"), 2 * kBlock, 4));
  EXPECT_EQ(said.find("s3cr3t"), std::string::npos) << said;
  EXPECT_NE(said.find("Initialzieing download http://127.0.0.1:"), std::string::npos) << said;
  for (const auto& req : m_server.Log()) EXPECT_EQ(req.status / 100, 2) << req.target;

  unlink(Caches("f.bin").c_str());
  EXPECT_EQ(Fetch({"-q", "http://viewer:wrong@127.0.0.1:" + std::to_string(m_server.Port()) + "/private/f.bin"}),
            kDownLoadError);
  EXPECT_EQ(DownLoadLastMessage(), "HTTP/1.1 401 Unauthorized");
}

TEST_F(DownloaderTest, ThrottledServerAndSpeedLimit) {
  ServeGenerated("/t.bin", 3 * kBlock, 5);
  HttpRangeFaults f;
  f.throttle = 2 << 20;
  m_server.SetFaults(f);
  WriteSettings("num_connections = 2\n");
  ASSERT_EQ(Fetch({"-q", m_server.Url("/t.bin")}), kDownLoadEnded);
  EXPECT_TRUE(MatchesPattern(Caches("t.bin"), 3 * kBlock, 5));
  EXPECT_GT(GetDownloadSpeed(), 0);
  m_server.SetFaults(HttpRangeFaults());
  ASSERT_EQ(Fetch({"-q", "-s", "4000000", "-o", "limited.bin", m_server.Url("/t.bin")}), kDownLoadEnded);
  EXPECT_TRUE(MatchesPattern(Caches("limited.bin"), 3 * kBlock, 5));
}

TEST_F(DownloaderTest, FilesOfZeroAndOneByteAndMoreBytesThanAsked) {
  m_server.AddContent("/empty.bin", vexo_double::BytesContent({}));
  m_server.AddContent("/one.bin", vexo_double::BytesContent({0x42}));
  ASSERT_EQ(Fetch({"-q", m_server.Url("/empty.bin")}), kDownLoadEnded);
  EXPECT_EQ(DownLoadLastReady(), 1);
  ASSERT_TRUE(dltest::Exists(Caches("empty.bin")));
  EXPECT_EQ(std::filesystem::file_size(Caches("empty.bin")), 0u);
  EXPECT_FALSE(dltest::Exists(Caches("empty.bin.st")));
  ASSERT_EQ(Fetch({"-q", m_server.Url("/one.bin")}), kDownLoadEnded);
  EXPECT_EQ(DownLoadLastReady(), 1);
  EXPECT_EQ(mediatest::ReadFileBytes(Caches("one.bin")), mediatest::Bytes{0x42});
  EXPECT_FALSE(dltest::Exists(Caches("one.bin.st")));

  ServeGenerated("/extra.bin", 2 * kBlock + 5, 6);
  HttpRangeFaults f;
  f.extraBytes = 7000;
  m_server.SetFaults(f);
  WriteSettings("num_connections = 3\n");
  ASSERT_EQ(Fetch({"-q", m_server.Url("/extra.bin")}), kDownLoadEnded);
  EXPECT_TRUE(MatchesPattern(Caches("extra.bin"), 2 * kBlock + 5, 6));
}

TEST_F(DownloaderTest, ResumeFromAStateFile) {
  const int64_t size = 10 * kBlock;
  ServeGenerated("/r.bin", static_cast<uint64_t>(size), 8);
  // Blocks 0 and 5 are present and marked; the other blocks hold junk.
  std::vector<uint8_t> out(static_cast<size_t>(size), 0xEE);
  vexo_double::FillPattern(8, 0, out.data(), kBlock);
  vexo_double::FillPattern(8, 5 * kBlock, out.data() + 5 * kBlock, kBlock);
  ASSERT_TRUE(mediatest::WriteFileBytes(Caches("r.bin"), out));
  std::vector<uint8_t> st(12 + 40, 0);
  st[0] = 1;
  st[12] = 1;
  st[12 + 20] = 1;
  ASSERT_TRUE(mediatest::WriteFileBytes(Caches("r.bin.st"), st));
  testing::internal::CaptureStderr();
  ASSERT_EQ(Fetch({m_server.Url("/r.bin")}), kDownLoadEnded);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("nTotalDownLoad = 524288"), std::string::npos) << said;
  EXPECT_TRUE(MatchesPattern(Caches("r.bin"), static_cast<uint64_t>(size), 8));
  const std::vector<int64_t> asked = BlocksAsked();
  EXPECT_EQ(std::set<int64_t>(asked.begin(), asked.end()), (std::set<int64_t>{1, 2, 3, 4, 6, 7, 8, 9}));
  EXPECT_EQ(asked.size(), 8u);
  EXPECT_FALSE(dltest::Exists(Caches("r.bin.st")));
  // Done before: result 3 right after the probe.
  m_server.ClearLog();
  EXPECT_EQ(Fetch({"-q", m_server.Url("/r.bin")}), kDownLoadComplete);
  EXPECT_EQ(m_server.Log().size(), 1u);
}

// A finished download run again is complete at once, with its name given by -o or taken from
// the URL: the file is left as it is and only the probe goes out.
TEST_F(DownloaderTest, AFinishedDownloadRunAgainIsCompleteWithOrWithoutAName) {
  ServeGenerated("/again.bin", 3 * kBlock + 11, 12);
  const std::vector<std::vector<std::string>> names = {{}, {"-o", "again.bin"}, {"-o", "named.bin"}};
  for (const std::vector<std::string>& name : names) {
    const std::string output = name.empty() ? "again.bin" : name[1];
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), name.begin(), name.end());
    args.push_back(m_server.Url("/again.bin"));
    ASSERT_EQ(Fetch(args), kDownLoadEnded) << output;
    ASSERT_EQ(DownLoadLastReady(), 1) << output;
    const auto written = std::filesystem::last_write_time(Caches(output));
    m_server.ClearLog();
    EXPECT_EQ(Fetch(args), kDownLoadComplete) << output;
    EXPECT_EQ(m_server.Log().size(), 1u) << output;
    EXPECT_TRUE(MatchesPattern(Caches(output), 3 * kBlock + 11, 12)) << output;
    EXPECT_EQ(std::filesystem::last_write_time(Caches(output)), written) << output;
    EXPECT_FALSE(dltest::Exists(Caches(output + ".st"))) << output;
    unlink(Caches(output).c_str());
  }
}

// A file at the output's name without a state file is a finished download only when it has the
// size the server gives. A shorter or longer file, another URL's finished download, a download
// from before the server's file changed size, a folder: each is refused, named with both sizes
// and left as it is, whether the name came from -o or from the URL. Only the probe goes out.
TEST_F(DownloaderTest, AFileOfTheOutputsNameIsFinishedOnlyAtTheServersSize) {
  const int64_t size = 3 * kBlock + 5;
  ServeGenerated("/f/film.bin", static_cast<uint64_t>(size), 51);
  const std::string url = m_server.Url("/f/film.bin");
  struct Case {
    const char* what;
    std::vector<std::string> name;  // -o and its value, or none
    int64_t present;                // bytes of the file there; -1: a folder
  };
  const Case cases[] = {
      {"a shorter file of the URL's name", {}, kBlock},
      {"-o: another URL's finished download", {"-o", "film.bin"}, 2 * kBlock + 1},
      {"-o another name: a longer file", {"-o", "mine.bin"}, size + 1},
      {"a folder of the URL's name", {}, -1},
      {"-o: a folder", {"-o", "mine.bin"}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string output = Caches(c.name.empty() ? "film.bin" : c.name[1]);
    if (c.present < 0) {
      ASSERT_TRUE(std::filesystem::create_directory(output));
    } else {
      std::vector<uint8_t> bytes(static_cast<size_t>(c.present));
      vexo_double::FillPattern(52, 0, bytes.data(), bytes.size());
      ASSERT_TRUE(mediatest::WriteFileBytes(output, bytes));
    }
    const auto written = std::filesystem::last_write_time(output);
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.name.begin(), c.name.end());
    args.push_back(url);
    m_server.ClearLog();
    EXPECT_EQ(Fetch(args), kDownLoadError);
    const std::string said = DownLoadLastMessage();
    EXPECT_EQ(said.rfind("No state file, cannot resume! " + output, 0), 0u) << said;
    if (c.present >= 0) {
      EXPECT_NE(said.find(" holds " + std::to_string(c.present) + " bytes, the server's file " + std::to_string(size) +
                          " bytes"),
                std::string::npos)
          << said;
      EXPECT_TRUE(MatchesPattern(output, static_cast<uint64_t>(c.present), 52));
    } else {
      EXPECT_NE(said.find(" is not a file"), std::string::npos) << said;
      EXPECT_TRUE(std::filesystem::is_empty(output));
    }
    EXPECT_EQ(std::filesystem::last_write_time(output), written);
    EXPECT_EQ(m_server.Log().size(), 1u);
    EXPECT_FALSE(dltest::Exists(output + ".st"));
    EXPECT_FALSE(dltest::Exists(output + ".lock"));
    std::filesystem::remove(output);
  }
  // Finished, then the server's file grows: the old copy is not this download any more.
  ASSERT_EQ(Fetch({"-q", url}), kDownLoadEnded);
  ASSERT_EQ(DownLoadLastReady(), 1);
  ServeGenerated("/f/film.bin", static_cast<uint64_t>(size + kBlock), 53);
  EXPECT_EQ(Fetch({"-q", url}), kDownLoadError);
  EXPECT_NE(DownLoadLastMessage().find(" holds " + std::to_string(size) + " bytes, the server's file " +
                                       std::to_string(size + kBlock) + " bytes"),
            std::string::npos)
      << DownLoadLastMessage();
  EXPECT_TRUE(MatchesPattern(Caches("film.bin"), static_cast<uint64_t>(size), 51));
}

// While another download holds an output (its lock file beside the output, locked), a second
// one into that output is refused before it writes anything, naming the holder; a lock file
// whose holder is gone is taken over, and removed when the download ends.
TEST_F(DownloaderTest, AnOutputHeldByAnotherDownloadIsRefused) {
  ServeGenerated("/h/film.bin", 2 * kBlock + 9, 54);
  const std::string output = Caches("held.bin");
  const int holder = ::open((output + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(::write(holder, "4242\n", 5), 5);
  m_server.ClearLog();
  EXPECT_EQ(Fetch({"-q", "-o", "held.bin", m_server.Url("/h/film.bin")}), kDownLoadError);
  EXPECT_EQ(DownLoadLastMessage(), "Another download is writing " + output + " (process 4242).");
  EXPECT_FALSE(dltest::Exists(output));
  EXPECT_FALSE(dltest::Exists(output + ".st"));
  EXPECT_TRUE(dltest::Exists(output + ".lock"));
  EXPECT_EQ(m_server.Log().size(), 1u);  // the probe
  ::close(holder);                       // the holder is gone, its lock file stays
  ASSERT_EQ(Fetch({"-q", "-o", "held.bin", m_server.Url("/h/film.bin")}), kDownLoadEnded);
  EXPECT_EQ(DownLoadLastReady(), 1);
  EXPECT_TRUE(MatchesPattern(output, 2 * kBlock + 9, 54));
  EXPECT_FALSE(dltest::Exists(output + ".lock"));
}

// A state file shorter than its header cannot be read: the refusal names it and why, and the
// output stays as it is.
TEST_F(DownloaderTest, AnUnreadableStateFileIsNamed) {
  ServeGenerated("/u.bin", 2 * kBlock, 55);
  ASSERT_TRUE(mediatest::WriteFileBytes(Caches("u.bin"), std::vector<uint8_t>(kBlock, 0xEE)));
  ASSERT_TRUE(mediatest::WriteFileBytes(Caches("u.bin.st"), {1, 0, 0, 0, 9}));
  EXPECT_EQ(Fetch({"-q", m_server.Url("/u.bin")}), kDownLoadNoSpace);
  EXPECT_EQ(DownLoadLastMessage(),
            "Cannot read the state file " + Caches("u.bin.st") + ": it holds 5 bytes, less than its 12-byte header.");
  EXPECT_EQ(mediatest::ReadFileBytes(Caches("u.bin")), std::vector<uint8_t>(kBlock, 0xEE));
  EXPECT_FALSE(dltest::Exists(Caches("u.bin.lock")));
}

TEST_F(DownloaderTest, EveryBlockMarkedAndMismatchedStateFiles) {
  const int64_t size = 3 * kBlock;
  ServeGenerated("/m.bin", static_cast<uint64_t>(size), 9);
  std::vector<uint8_t> out(static_cast<size_t>(size));
  vexo_double::FillPattern(9, 0, out.data(), out.size());
  ASSERT_TRUE(mediatest::WriteFileBytes(Caches("m.bin"), out));
  ASSERT_TRUE(mediatest::WriteFileBytes(Caches("m.bin.st"),
                                        {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
  ASSERT_EQ(Fetch({"-q", m_server.Url("/m.bin")}), kDownLoadEnded);
  EXPECT_EQ(DownLoadLastReady(), 1);
  EXPECT_TRUE(BlocksAsked().empty());
  EXPECT_FALSE(dltest::Exists(Caches("m.bin.st")));
  // A state file of another size (five flags for three blocks) is not trusted.
  std::vector<uint8_t> junk(static_cast<size_t>(size), 0);
  ASSERT_TRUE(mediatest::WriteFileBytes(Caches("m.bin"), junk));
  std::vector<uint8_t> st(12 + 20, 0);
  for (int b = 0; b < 5; ++b) st[12 + 4 * b] = 1;
  ASSERT_TRUE(mediatest::WriteFileBytes(Caches("m.bin.st"), st));
  m_server.ClearLog();
  ASSERT_EQ(Fetch({"-q", m_server.Url("/m.bin")}), kDownLoadEnded);
  EXPECT_TRUE(MatchesPattern(Caches("m.bin"), static_cast<uint64_t>(size), 9));
  EXPECT_EQ(BlocksAsked().size(), 3u);
}

TEST_F(DownloaderTest, MatroskaCueBlockIsFetchedRightAfterTheHead) {
  // 16 blocks; the SeekHead names the cues in block 13.
  const size_t total = 16 * kBlock;
  size_t seekHead = 0;
  dltest::MatroskaHead(0, 8, &seekHead);
  std::vector<uint8_t> film(total);
  vexo_double::FillPattern(12, 0, film.data(), film.size());
  const std::vector<uint8_t> head = dltest::MatroskaHead(13 * kBlock + 300 - seekHead, 8, nullptr);
  std::copy(head.begin(), head.end(), film.begin());
  m_server.AddContent("/film.mkv", vexo_double::BytesContent(film));
  ASSERT_EQ(Fetch({"-q", m_server.Url("/film.mkv")}), kDownLoadEnded);
  EXPECT_EQ(mediatest::ReadFileBytes(Caches("film.mkv")), film);
  const std::vector<int64_t> asked = BlocksAsked();
  ASSERT_GE(asked.size(), 3u);
  EXPECT_EQ(asked[0], 0);
  EXPECT_EQ(asked[1], 13);
  EXPECT_EQ(asked[2], 14);
}

TEST_F(DownloaderTest, FileChangedOnTheServerEndsTheDownload) {
  ServeGenerated("/c.bin", 8 * kBlock, 13);
  HttpRangeFaults slow;
  slow.throttle = 1 << 20;
  m_server.SetFaults(slow);
  int result = -1;
  std::thread t([&] { result = Fetch({"-q", m_server.Url("/c.bin")}); });
  ASSERT_TRUE(PumpUntil([&] { return m_server.Log().size() >= 3; }, 30));  // the probe and two blocks asked
  ServeGenerated("/c.bin", 8 * kBlock + 1, 14);                            // another version of the file
  t.join();
  EXPECT_EQ(result, kDownLoadEnded);
  EXPECT_EQ(DownLoadLastReady(), -1);
  EXPECT_NE(DownLoadLastMessage().find("The file changed on the server."), std::string::npos);
  EXPECT_TRUE(dltest::Exists(Caches("c.bin.st")));
}

TEST_F(DownloaderTest, NoFreeSpaceWritesNothing) {
  ServeGenerated("/huge.bin", 1ull << 49, 1);
  EXPECT_EQ(Fetch({"-q", m_server.Url("/huge.bin")}), kDownLoadNoSpace);
  EXPECT_EQ(
      DownLoadLastMessage().rfind(
          "Not enough free space in " + ui::Paths::caches() + ": " + std::to_string(1ull << 49) + " bytes needed, ", 0),
      0u)
      << DownLoadLastMessage();
  EXPECT_FALSE(dltest::Exists(Caches("huge.bin")));
  EXPECT_FALSE(dltest::Exists(Caches("huge.bin.st")));
  EXPECT_FALSE(dltest::Exists(Caches("huge.bin.lock")));
}

TEST_F(DownloaderTest, OutputNamesStayInTheCachesFolder) {
  ServeGenerated("/d/..%2F..%2Fevil.bin", 100, 1);
  ServeGenerated("/d/plain.bin", 100, 1);
  ASSERT_EQ(Fetch({"-q", m_server.Url("/d/..%2F..%2Fevil.bin")}), kDownLoadEnded);
  EXPECT_TRUE(MatchesPattern(Caches("evil.bin"), 100, 1));
  EXPECT_FALSE(dltest::Exists(m_home + "/Library/evil.bin"));
  struct Case {
    const char* chosen;
    const char* lands;
  };
  const Case cases[] = {
      {"../../x.mkv", ".._.._x.mkv"}, {"..", "plain.bin"}, {"a\nb.mp4", "a_b.mp4"}, {"/etc/passwd", "_etc_passwd"}};
  for (const Case& k : cases) {
    // The name the my-videos lists look for is the name the output gets.
    EXPECT_EQ(HttpDownloadOutputPath(ui::Paths::caches(), k.chosen, m_server.Url("/d/plain.bin")), Caches(k.lands));
    SetChosenFileName(k.chosen);
    ASSERT_EQ(Fetch({"-q", m_server.Url("/d/plain.bin")}), kDownLoadEnded) << k.chosen;
    EXPECT_TRUE(MatchesPattern(Caches(k.lands), 100, 1)) << k.chosen;
    unlink(Caches(k.lands).c_str());
  }
  SetChosenFileName("");
  ASSERT_EQ(Fetch({"-q", "-o", "../../out.bin", m_server.Url("/d/plain.bin")}), kDownLoadEnded);
  EXPECT_TRUE(MatchesPattern(Caches("out.bin"), 100, 1));
}

TEST_F(DownloaderTest, ProxyFromTheEnvironmentOrTheSettings) {
  ServeGenerated("/p/f.bin", 1000, 3);
  // Nothing listens at the URL's own address: only the proxy (the double, which takes
  // proxy-form requests) can answer.
  const std::string url = "http://localhost:1/p/f.bin";
  EXPECT_EQ(Fetch({"-q", url}), kDownLoadError);
  // The environment's proxy, with no settings file asking for it.
  setenv("http_proxy", m_server.Url("").c_str(), 1);
  ASSERT_EQ(Fetch({"-q", url}), kDownLoadEnded);
  unsetenv("http_proxy");
  EXPECT_TRUE(MatchesPattern(Caches("f.bin"), 1000, 3));
  ASSERT_FALSE(m_server.Log().empty());
  EXPECT_EQ(m_server.Log().back().target, "http://localhost:1/p/f.bin");
  unlink(Caches("f.bin").c_str());
  WriteSettings("http_proxy = " + m_server.Url("") + "\n");
  ASSERT_EQ(Fetch({"-q", url}), kDownLoadEnded);
  EXPECT_TRUE(MatchesPattern(Caches("f.bin"), 1000, 3));
  ASSERT_FALSE(m_server.Log().empty());
  EXPECT_EQ(m_server.Log().back().target, "http://localhost:1/p/f.bin");
  // -N (no proxy) and no_proxy bypass it again.
  unlink(Caches("f.bin").c_str());
  EXPECT_EQ(Fetch({"-q", "-N", url}), kDownLoadError);
  WriteSettings("http_proxy = " + m_server.Url("") + "\nno_proxy = localhost\n");
  EXPECT_EQ(Fetch({"-q", url}), kDownLoadError);
}

}  // namespace
