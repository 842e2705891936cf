// Folders, cache sizes and cleaning, cache paths built from feed data, the temporary clean-up
// and the disk figures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>

#include "AppTestSupport.h"
#include "app/data/AppFolders.h"
#include "app/data/DiskSpace.h"
#include "app/data/TempCleanup.h"
#include "app/toolbox/TextFormats.h"
#include "ui/Bundle.h"
#include "ui/Paths.h"
#include "ui/Semaphore.h"
#include "ui/UserDefaults.h"

namespace fs = std::filesystem;
using app::AppFolders;
using app::TempCleanup;

namespace {

// Builds small file trees under the test's home folder, runs the app's folder, clean-up and disk
// functions on them, and checks both the texts they return and what is left on disk. The helpers
// turn short relative names into full paths, write filler files of an exact size, and look for
// entries without following links. Steps within a test build on each other: later expectations
// count on files that earlier steps created, removed or spared, so their order matters.
class FoldersTest : public apptest::AppTest {
 protected:
  std::string caches(const std::string& rel = "") const { return ui::Paths::caches() + (rel.empty() ? "" : "/" + rel); }
  // No separator is added here, unlike in caches(), so ui::Paths::tmp() has to end with a slash
  // for rel to name an entry inside it.
  std::string tmp(const std::string& rel = "") const { return ui::Paths::tmp() + rel; }
  // A failed ASSERT returns from this helper only; the calling test is marked as failed but
  // carries on.
  void file(const std::string& path, size_t bytes) {
    ASSERT_TRUE(ui::Paths::createFolder(fs::path(path).parent_path().string()));
    ASSERT_TRUE(uitest::writeBytes(path, std::string(bytes, 'x')));
  }
  // Looks at the link itself, so a link counts as present even when its target is gone. With the
  // error code, a missing path yields false instead of throwing.
  static bool exists(const std::string& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
  }
};

TEST_F(FoldersTest, CacheFoldersSizesAndCleaning) {
  EXPECT_EQ(AppFolders::sandboxPath(), home_ + "/Documents");
  EXPECT_EQ(AppFolders::cachePath(), home_ + "/Library/Caches");
  AppFolders::createCacheImageDir();
  AppFolders::createCacheXMLDir();
  // A leftover is planted first, so that the emptiness check below proves createTheHotDir()
  // removes old content.
  file(caches("TheHotDir/strip0"), 10);
  AppFolders::createTheHotDir();  // every start-up begins with an empty hot folder
  EXPECT_TRUE(fs::is_directory(caches("TheHotDir")));
  EXPECT_TRUE(fs::is_empty(caches("TheHotDir")));

  // Only a lower-case .xml: it does not count, but cleaning deletes it.
  file(caches("CacheXMLDir/1.xml"), 5000);
  EXPECT_EQ(AppFolders::cacheFileSize(), "0B");
  file(caches("CacheImageDir/1_thumbnail.png"), 1024);
  file(caches("CacheImageDir/note.txt"), 7);
  file(caches("CacheXMLDir/1.XML"), 512);
  // 1024 + 512 = 1536 bytes, which is 1.5KB; counting the 5000 bytes of 1.xml as well would give
  // about 6.4KB.
  EXPECT_EQ(AppFolders::cacheFileSize(), "1.5KB");
  ui::UserDefaults::standard().set("TheHotIndexPath3", true);
  AppFolders::cleanCacheDir();
  EXPECT_FALSE(exists(caches("CacheXMLDir/1.xml")));
  EXPECT_FALSE(exists(caches("CacheXMLDir/1.XML")));
  EXPECT_FALSE(exists(caches("CacheImageDir/1_thumbnail.png")));
  EXPECT_TRUE(exists(caches("CacheImageDir/note.txt")));
  // Cleaning must leave all six flags stored as false, not merely absent. The ASSERT also guards
  // the dereference after it.
  for (int i = 0; i <= 5; ++i) {
    const ui::Value v = ui::UserDefaults::standard().object("TheHotIndexPath" + std::to_string(i));
    ASSERT_NE(v.boolean(), nullptr) << i;
    EXPECT_FALSE(*v.boolean()) << i;
  }

  // A link into another folder is neither counted nor followed.
  file(home_ + "/outside/keep.png", 2048);
  ASSERT_EQ(symlink((home_ + "/outside/keep.png").c_str(), caches("CacheImageDir/link.png").c_str()), 0);
  // note.txt still lies in the folder with its 7 bytes, so 0B shows that it is not counted either.
  // Following the link would add 2048 bytes.
  EXPECT_EQ(AppFolders::cacheFileSize(), "0B");
  AppFolders::cleanCacheDir();
  EXPECT_TRUE(exists(home_ + "/outside/keep.png"));

  // The URL-loading cache file.
  EXPECT_EQ(AppFolders::cacheSize(), "0.0 KB");
  file(caches(ui::Bundle::main().identifier() + "/Cache.db"), 2048);
  // 2048 / 1024 gives 2.0, written without a space, whereas the text for a missing file has one.
  EXPECT_EQ(AppFolders::cacheSize(), "2.0KB");
  AppFolders::deleteCacheFile();
  EXPECT_EQ(AppFolders::cacheSize(), "0.0 KB");
}

TEST_F(FoldersTest, PathsFromFeedDataTakeOnlyIdsAndHashes) {
  EXPECT_EQ(AppFolders::thumbnailPath("123456"), caches("CacheImageDir/123456_thumbnail.png"));
  EXPECT_EQ(AppFolders::detailFeedCachePath("999"), caches("CacheXMLDir/999.XML"));
  EXPECT_EQ(AppFolders::recommendFeedCachePath("999"), caches("CacheXMLDir/999_recommend.XML"));
  EXPECT_EQ(AppFolders::commentFeedCachePath("999"), caches("CacheXMLDir/999_comment.XML"));
  // A refused id gives an empty path. The last one is all digits but 21 long, so digits alone are
  // not enough.
  for (const char* bad : {"", "../../Documents/configData", "12/34", "12a", "-1", " 12", "123456789012345678901"}) {
    EXPECT_EQ(AppFolders::thumbnailPath(bad), "") << bad;
    EXPECT_EQ(AppFolders::detailFeedCachePath(bad), "") << bad;
  }
  EXPECT_EQ(AppFolders::catalogueFeedCachePath("videoCategory.xml"), caches("CacheXMLDir/videoCategory.xml"));
  for (const char* bad : {"", "..", ".hidden", "a/b.xml", "a b.xml"}) {
    EXPECT_EQ(AppFolders::catalogueFeedCachePath(bad), "") << bad;
    EXPECT_EQ(AppFolders::hotArchivePath(bad), "") << bad;
  }

  const std::string hash = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  file(caches(hash + ".mkv"), 10);
  file(caches(hash + ".mkv.inpart"), 10);
  file(caches(hash + ".mkv.zrrec"), 10);
  file(caches("BBCDEFGHIJKLMNOPQRSTUVWXYZ234567.mp4"), 10);
  file(caches("CacheXMLDir/1.XML"), 10);
  // "A" is a real prefix of the files above and must still match nothing. The others have 31
  // characters, a 1 outside the letters and 2 to 7, path characters, or a trailing slash after a
  // full hash.
  for (const char* bad : {"", "A", "ABCDEFGHIJKLMNOPQRSTUVWXYZ23456", "ABCDEFGHIJKLMNOPQRSTUVWXYZ234561",
                          "../../../../../../../../../../..", "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567/"})
    EXPECT_FALSE(AppFolders::removeCacheEntriesWithPrefix(bad)) << bad;
  EXPECT_TRUE(exists(caches(hash + ".mkv")));
  EXPECT_TRUE(AppFolders::removeCacheEntriesWithPrefix(hash));
  EXPECT_FALSE(exists(caches(hash + ".mkv")));
  EXPECT_FALSE(exists(caches(hash + ".mkv.inpart")));
  EXPECT_FALSE(exists(caches(hash + ".mkv.zrrec")));
  EXPECT_TRUE(exists(caches("BBCDEFGHIJKLMNOPQRSTUVWXYZ234567.mp4")));
  EXPECT_TRUE(exists(caches("CacheXMLDir/1.XML")));
}

TEST_F(FoldersTest, TemporaryCleanUpTouchesOnlyOurScratchFiles) {
  file(caches("a.localstorage"), 1);
  file(caches("b.LocalStorage"), 1);
  // A folder with the matching ending, which must survive because only files of that name are
  // removed.
  ASSERT_TRUE(ui::Paths::createFolder(caches("dir.localstorage")));
  file(caches("keep.db"), 1);
  file(tmp("scratch.bin"), 1);
  ASSERT_TRUE(ui::Paths::createFolder(tmp("folder")));
  file(tmp("mp4Documents/0.mp4"), 1);
  file(tmp("mp4Documents/sub/1.mp4"), 1);
  file(tmp("MediaCache/part1"), 1048576);
  // Links out of our folders: the link goes, its target stays.
  file(home_ + "/outside/precious", 1);
  ASSERT_EQ(symlink((home_ + "/outside").c_str(), tmp("mp4Documents/out").c_str()), 0);
  ASSERT_EQ(symlink((home_ + "/outside/precious").c_str(), tmp("link").c_str()), 0);

  ui::Semaphore done;
  TempCleanup::deleteTmpFileWhenPastLimit([&] { done.signal(); });
  // The clean-up reports through its callback, so nothing may be checked before the signal. The
  // callback also holds done by reference, which must therefore outlive it.
  ASSERT_TRUE(done.wait(30));
  EXPECT_FALSE(exists(caches("a.localstorage")));
  EXPECT_FALSE(exists(caches("b.LocalStorage")));
  EXPECT_TRUE(exists(caches("dir.localstorage")));
  EXPECT_TRUE(exists(caches("keep.db")));
  EXPECT_FALSE(exists(tmp("scratch.bin")));
  EXPECT_FALSE(exists(tmp("link")));
  EXPECT_TRUE(exists(tmp("folder")));
  // The nested folder and the link are gone too, but mp4Documents itself remains.
  EXPECT_TRUE(fs::is_empty(tmp("mp4Documents")));
  EXPECT_TRUE(exists(home_ + "/outside/precious"));
  // Exactly 1 MiB of media cache stays; one byte more and it is emptied.
  EXPECT_TRUE(exists(tmp("MediaCache/part1")));
  file(tmp("MediaCache/part2"), 1);
  // With part2 the cache holds 1048577 bytes. run() is called directly, and its results are
  // checked without waiting.
  TempCleanup::run();
  EXPECT_TRUE(exists(tmp("MediaCache")));
  EXPECT_TRUE(fs::is_empty(tmp("MediaCache")));
}

TEST_F(FoldersTest, DiskFiguresOfTheDocumentsFileSystem) {
  struct statvfs st {};
  ASSERT_EQ(statvfs(ui::Paths::documents().c_str(), &st), 0);
  const app::DiskFigures f = app::DiskSpace::documentsFigures();
  // f_blocks counts units of f_frsize, not f_bsize. The total is compared exactly, while free
  // space gets a 64 MiB margin because other processes may write between the two readings.
  EXPECT_DOUBLE_EQ(f.totalBytes, static_cast<double>(st.f_frsize) * static_cast<double>(st.f_blocks));
  // What this user may write, not the superuser's reserve.
  EXPECT_NEAR(f.freeBytes, static_cast<double>(st.f_frsize) * static_cast<double>(st.f_bavail), 64.0 * 1048576);
  // Despite the name, the result is a fraction from 0 to 1, not a figure up to 100.
  const float share = app::DiskSpace::freePercent();
  EXPECT_GT(share, 0.0f);
  EXPECT_LE(share, 1.0f);
  // The pair is total, then free: 4 GiB - 1 GiB leaves 3.0GB used.
  EXPECT_EQ(app::DiskSpace::usedAndFreeText({4.0 * 1073741824, 1.0 * 1073741824}), "已用:3.0GB/剩余:1.0GB");
  EXPECT_EQ(app::DiskSpace::usedAndFreeText({0, 0}), "已用:0B/剩余:0B");
  // A path that does not exist yields a zero total.
  EXPECT_EQ(app::DiskSpace::figuresFor(home_ + "/missing").totalBytes, 0.0);

  EXPECT_FALSE(AppFolders::addSkipBackupAttributeToItemAtURL(home_ + "/missing"));
  EXPECT_TRUE(AppFolders::addSkipBackupAttributeToItemAtURL(ui::Paths::documents()));
}

}  // namespace
