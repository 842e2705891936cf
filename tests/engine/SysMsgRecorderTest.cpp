/*
 * Follows CSysMsgRecorder, which remembers message IDs for the current day, through its file and
 * its clock. Tests run on a fake clock held in g_now and a temporary config folder; IDs go in
 * through OnPopSysMsgReceive or a hand-written file and come out through GetRecentSysMsg. Adding
 * 86400 seconds to g_now takes a test to the next day.
 */
#include "engine/core/SysMsgRecorder.h"

#include <gtest/gtest.h>

#include "EngineTestUtil.h"

namespace {

time_t g_now = 0;
time_t FakeNow() { return g_now; }

class SysMsgRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1700000000;  // a fixed day, at noon-ish UTC
    CSysMsgRecorder::SetTimeSourceForTest(&FakeNow);
    rec.SetConfigDir(dir.path());
  }
  // The time source is static, so without this the fake clock would stay in force after the
  // fixture is gone.
  void TearDown() override { CSysMsgRecorder::SetTimeSourceForTest(nullptr); }
  TempDir dir;
  CSysMsgRecorder rec;
};

TEST_F(SysMsgRecorderTest, SameIdTwiceSavesOnce) {
  rec.LoadRecord();
  EXPECT_EQ(rec.OnPopSysMsgReceive(7), 1);
  const std::string saved = ReadText(rec.GetFilePath());
  EXPECT_EQ(rec.OnPopSysMsgReceive(7), 0);
  EXPECT_EQ(ReadText(rec.GetFilePath()), saved);
  EXPECT_NE(saved.find("count=1"), std::string::npos);
}

TEST_F(SysMsgRecorderTest, TodaysFileRestoresOrderYesterdaysLoadsEmpty) {
  rec.LoadRecord();
  rec.OnPopSysMsgReceive(9);
  rec.OnPopSysMsgReceive(3);
  rec.OnPopSysMsgReceive(5);
  CSysMsgRecorder again;
  again.SetConfigDir(dir.path());
  again.LoadRecord();
  std::vector<uint16_t> pops, texts;
  again.GetRecentSysMsg(pops, texts);
  EXPECT_EQ(pops, (std::vector<uint16_t>{9, 3, 5}));

  g_now += 86400;
  CSysMsgRecorder nextDay;
  nextDay.SetConfigDir(dir.path());
  nextDay.LoadRecord();
  // pops still holds 9, 3, 5 from the call above, so an empty result also shows that the list is
  // replaced and not appended to.
  nextDay.GetRecentSysMsg(pops, texts);
  EXPECT_TRUE(pops.empty());
}

TEST_F(SysMsgRecorderTest, DuplicateTextIdsLoadOnceAndIdsAreSixteenBit) {
  std::string today;
  ASSERT_EQ(CSysMsgRecorder::GetCurrentYMD(today), 1);
  WriteText(rec.GetFilePath(),
            "[pop]\nday=" + today + "\ncount=3\n0=65537\n1=1\n\n[text]\nday=" + today + "\ncount=3\n0=4\n1=4\n2=8\n");
  // IDs are cut to 16 bits before duplicates are dropped: 65537 becomes 1, so the 1 that follows
  // it is not listed again.
  rec.LoadRecord();
  std::vector<uint16_t> pops, texts;
  rec.GetRecentSysMsg(pops, texts);
  EXPECT_EQ(pops, (std::vector<uint16_t>{1, 0}));  // 65537 -> 1, missing "2" -> 0
  EXPECT_EQ(texts, (std::vector<uint16_t>{4, 8}));
}

TEST_F(SysMsgRecorderTest, AfterMidnightListsAreEmpty) {
  rec.LoadRecord();
  rec.OnPopSysMsgReceive(11);
  g_now += 86400;
  std::vector<uint16_t> pops, texts;
  // Nothing is reloaded here: the same object has to notice the new day by itself.
  rec.GetRecentSysMsg(pops, texts);
  EXPECT_TRUE(pops.empty());
  EXPECT_TRUE(texts.empty());
}

TEST_F(SysMsgRecorderTest, DamagedOrHugeCountsAreRefused) {
  std::string today;
  CSysMsgRecorder::GetCurrentYMD(today);
  const std::string bad[] = {
      "[pop]\nday=" + today + "\ncount=2000000000\n",
      "[pop]\nday=" + today + "\ncount=-5\n",
      std::string("\x01\x02[pop\n=\n", 9),
  };
  for (const auto& content : bad) {
    WriteText(rec.GetFilePath(), content);
    rec.LoadRecord();
    std::vector<uint16_t> pops, texts;
    rec.GetRecentSysMsg(pops, texts);
    EXPECT_TRUE(pops.empty());
  }
}

}  // namespace
