/*
 * Checks file operations and the local usage log against real files in the test's home. The first
 * test builds a small tree with links leading out of it, then measures, lists, moves and removes
 * it. The second sets and clears the backup mark and tries paths that must be refused. The last
 * drives the shared statistics object from before its start to a finished page, then compares its
 * records with the log on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "port/PortTick.h"
#include "ui/FileManager.h"
#include "ui/Paths.h"
#include "ui/UsageStatistics.h"

namespace uitest {
namespace {

using ui::FileManager;

class FileServicesTest : public UiTest {};

TEST_F(FileServicesTest, ListingSizesAndRemovalNeverFollowLinks) {
  const std::string root = ui::Paths::caches() + "/tree";
  ASSERT_TRUE(FileManager::createDirectory(root + "/a/b"));
  ASSERT_TRUE(writeBytes(root + "/one.bin", std::string(100, 'x')));
  ASSERT_TRUE(writeBytes(root + "/a/two.bin", std::string(250, 'y')));
  ASSERT_TRUE(writeBytes(root + "/a/b/three.bin", std::string(7, 'z')));
  // A link to a big outside file counts as nothing and is removed as a link.
  const std::string outside = home_ + "/outside.bin";
  ASSERT_TRUE(writeBytes(outside, std::string(5000, 'o')));
  ASSERT_EQ(symlink(outside.c_str(), (root + "/link").c_str()), 0);
  // This link leads to the home, where outside.bin lies, so a walk that followed it would count
  // that file again.
  ASSERT_EQ(symlink(home_.c_str(), (root + "/loop").c_str()), 0);

  // 100 + 250 + 7 = 357: only the regular files' bytes count, not the 5000 behind the link.
  EXPECT_EQ(FileManager::folderSize(root), 357u);
  EXPECT_EQ(FileManager::folderSize(root + "/one.bin"), 100u);
  EXPECT_EQ(FileManager::folderSize(root + "/missing"), 0u);
  EXPECT_EQ(*FileManager::contentsOfDirectory(root), (std::vector<std::string>{"a", "link", "loop", "one.bin"}));
  // Subpaths are relative to the root and sorted; both links appear by name, with nothing listed
  // below them.
  EXPECT_EQ(*FileManager::subpathsOfDirectory(root),
            (std::vector<std::string>{"a", "a/b", "a/b/three.bin", "a/two.bin", "link", "loop", "one.bin"}));
  EXPECT_FALSE(FileManager::contentsOfDirectory(root + "/one.bin"));
  auto attrs = FileManager::attributes(root + "/link");
  ASSERT_TRUE(attrs);
  EXPECT_TRUE(attrs->isSymlink);

  EXPECT_TRUE(FileManager::isDeletableFile(root + "/one.bin"));
  EXPECT_TRUE(FileManager::moveItem(root + "/one.bin", root + "/moved.bin"));
  EXPECT_FALSE(FileManager::moveItem(root + "/moved.bin", root + "/a/two.bin"));  // no overwrite
  // Removing the tree takes the links away but leaves their targets, so the outside file must
  // still exist.
  EXPECT_TRUE(FileManager::removeItem(root));
  EXPECT_FALSE(FileManager::fileExists(root));
  EXPECT_TRUE(FileManager::fileExists(outside));
  EXPECT_FALSE(FileManager::removeItem(root));
}

TEST_F(FileServicesTest, BackupExclusionMarksItemsInsideTheHomeOnly) {
  const std::string docs = ui::Paths::documents();
  EXPECT_FALSE(FileManager::isExcludedFromBackup(docs));
  EXPECT_TRUE(FileManager::setExcludedFromBackup(docs, true));
  EXPECT_TRUE(FileManager::isExcludedFromBackup(docs));
  EXPECT_TRUE(FileManager::setExcludedFromBackup(docs, false));
  EXPECT_FALSE(FileManager::isExcludedFromBackup(docs));
  // Outside the home or missing: refused, nothing written.
  const std::string outside = "/tmp";
  EXPECT_FALSE(FileManager::setExcludedFromBackup(outside, true));
  EXPECT_FALSE(FileManager::setExcludedFromBackup(docs + "/nothing-here", true));
  // The path starts with the documents folder but climbs out of it, so comparing the beginning of
  // the text would not be enough.
  EXPECT_FALSE(FileManager::setExcludedFromBackup(docs + "/../../..", true));
}

TEST_F(FileServicesTest, UsageEventsGoToALocalLogOneLineEach) {
  auto& stats = ui::UsageStatistics::shared();
  // The statistics object is shared by the process, so it is reset both before and after the test.
  stats.resetForTest();
  stats.logEvent("Tab", "dropped before the start");
  stats.start("0123456789", 0, "vexo-test");
  stats.setAppVersion("1.0");
  // Tabs separate the log's fields and a newline ends a record, so both are turned into spaces in
  // the label.
  stats.logEvent("FindHot", "热门\tkey\nword");
  stats.beginLogPage("Details");
  // The page lasts 2500 ms on the test clock, which the record gives in seconds as "2.5".
  PortTickAdvanceForTest(2500);
  stats.endLogPage("Details");
  // Ending a page that was never begun adds no record.
  stats.endLogPage("NeverBegun");
  const auto records = stats.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].name, "FindHot");
  EXPECT_EQ(records[1].label, "热门 key word");
  EXPECT_EQ(records[2].kind, "page");
  EXPECT_EQ(records[2].label, "2.5");
  const std::string log = readBytes(ui::UsageStatistics::logPath());
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
  EXPECT_NE(log.find("\tevent\tFindHot\t热门 key word\tv1.0\n"), std::string::npos);
  EXPECT_EQ(log.find("0123456789"), std::string::npos);  // the key is not written out
  EXPECT_EQ(fileMode(ui::UsageStatistics::logPath()) & 0777, 0600u);
  stats.resetForTest();
}

}  // namespace
}  // namespace uitest
