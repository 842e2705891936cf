#include "port/PortFile.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

class PortFileTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_tmp.Ok()); }
  std::string Path(const char* name) const { return m_tmp / name; }
  void WriteText(const char* name, const std::string& text) const { std::ofstream(Path(name)) << text; }

  testsupport::TempDir m_tmp{"vexo-portfile"};
};

}  // namespace

TEST_F(PortFileTest, OpenModes) {
  WriteText("existing", "hello");
  struct Case {
    const char* name;
    bool bReadOnly, bCreate, bTruncate;
    int want;
    int64_t wantSize;  // after the open, when it succeeds
  };
  const Case cases[] = {
      {"missing", true, true, false, -1, 0},                                            // read-only never creates
      {"missing", false, false, false, -1, 0}, {"missing", false, true, false, 0, 0},   // created empty
      {"existing", true, false, false, 0, 5},  {"existing", false, true, false, 0, 5},  // update keeps the data
      {"existing", false, false, true, 0, 0},                                           // truncated
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " ro=" + std::to_string(c.bReadOnly) + " create=" + std::to_string(c.bCreate) +
                 " trunc=" + std::to_string(c.bTruncate));
    fs::remove(Path("missing"));
    CPortFile f;
    EXPECT_EQ(f.Open(Path(c.name).c_str(), c.bReadOnly, c.bCreate, c.bTruncate), c.want);
    EXPECT_EQ(f.IsValid(), c.want == 0 ? 1 : 0);
    if (c.want == 0) {
      EXPECT_EQ(f.size(), c.wantSize);
    }
    EXPECT_EQ(f.GetPath(), Path(c.name));
  }
  // The create retry is only for a missing file: a directory is refused, not replaced.
  CPortFile d;
  EXPECT_EQ(d.Open(m_tmp.Path().c_str(), false, true, false), -1);
}

TEST_F(PortFileTest, ClosedFileDoesNothing) {
  CPortFile f;
  char buf[4] = {};
  EXPECT_EQ(f.Read(buf, 4), 0u);
  EXPECT_EQ(f.Write(buf, 4), 0u);
  EXPECT_EQ(f.Seek(10, SEEK_SET), 0);
  EXPECT_EQ(f.size(), 0);
  EXPECT_EQ(f.IsValid(), 0);
}

TEST_F(PortFileTest, ReopenAndDirectionChanges) {
  CPortFile f;
  ASSERT_EQ(f.Open(Path("a").c_str(), false, true, false), 0);
  ASSERT_EQ(f.Open(Path("b").c_str(), false, true, false), 0);  // the first stream is closed, not leaked
  ASSERT_EQ(f.Write("0123456789", 10), 10u);
  ASSERT_EQ(f.Seek(2, SEEK_SET), 0);
  ASSERT_EQ(f.Write("ab", 2), 2u);
  char buf[8] = {};
  ASSERT_EQ(f.Read(buf, 3), 3u);  // straight after a write
  EXPECT_EQ(std::string(buf, 3), "456");
  ASSERT_EQ(f.Write("XY", 2), 2u);  // straight after a read
  EXPECT_EQ(f.size(), 10);
  ASSERT_EQ(f.Seek(0, SEEK_SET), 0);
  ASSERT_EQ(f.Read(buf, 8), 8u);
  EXPECT_EQ(std::string(buf, 8), "01ab456X");
}

// Offsets beyond 4 GiB in a sparse file: writes, reads, seeks from every origin, and
// size() that leaves the position alone.
TEST_F(PortFileTest, SparseFileBeyondFourGiB) {
  const int64_t k4G = int64_t{1} << 32;
  const int64_t kFar = 5 * (int64_t{1} << 30) + 123;
  std::vector<char> block(4096);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + 1);

  CPortFile f;
  ASSERT_EQ(f.Open(Path("sparse").c_str(), false, true, true), 0);
  ASSERT_EQ(f.Seek(kFar, SEEK_SET), 0);
  ASSERT_EQ(f.Write(block.data(), block.size()), block.size());
  // Across the 4 GiB boundary.
  ASSERT_EQ(f.Seek(k4G - 10, SEEK_SET), 0);
  ASSERT_EQ(f.Write("abcdefghijklmnopqrst", 20), 20u);
  EXPECT_EQ(f.size(), kFar + 4096);
  ASSERT_EQ(f.Seek(-20, SEEK_CUR), 0);
  char s[20];
  ASSERT_EQ(f.Read(s, 20), 20u);
  EXPECT_EQ(std::string(s, 20), "abcdefghijklmnopqrst");
  EXPECT_EQ(f.size(), kFar + 4096);  // position unchanged: the next read continues at 4 GiB + 10
  char z = 1;
  ASSERT_EQ(f.Read(&z, 1), 1u);
  EXPECT_EQ(z, 0);  // a hole reads as zero
  ASSERT_EQ(f.Seek(kFar - (k4G + 11), SEEK_CUR), 0);
  std::vector<char> got(4096);
  ASSERT_EQ(f.Read(got.data(), got.size()), got.size());
  EXPECT_EQ(got, block);
  ASSERT_EQ(f.Seek(-4096, SEEK_END), 0);
  ASSERT_EQ(f.Read(got.data(), got.size()), got.size());
  EXPECT_EQ(got, block);
  EXPECT_EQ(f.Read(got.data(), 1), 0u);  // at the end
  EXPECT_EQ(f.Seek(-1, SEEK_SET), -1);
  f.Close();

  CPortFile r;
  ASSERT_EQ(r.Open(Path("sparse").c_str(), true, false, false), 0);
  EXPECT_EQ(r.size(), kFar + 4096);
  EXPECT_EQ(r.Write("x", 1), 0u);  // read-only
}
