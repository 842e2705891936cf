// Hash library: schema, one row per hash, replacement, size limits, bound paths, and the
// finished-film record.
#include "engine/session/HashDB2.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/session/FileSessionTestUtil.h"

namespace {

class HashDB2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexo_hashdb_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    ASSERT_TRUE(m_db.init(m_dir.c_str()));
  }
  void TearDown() override {
    m_db.deinit();
    std::filesystem::remove_all(m_dir);
  }
  // Rows of a query on one of the files, each row's columns joined by '|'.
  std::vector<std::string> Rows(const char* file, const char* sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((m_dir + "/" + file).c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) row += '|';
        const unsigned char* t = sqlite3_column_text(st, i);
        row += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
      rows.push_back(row);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
  }
  std::string m_dir;
  HASHDB2 m_db;
};

TEST_F(HashDB2Test, SchemaMatchesTheCreationStatements) {
  struct {
    const char* file;
    const char* sql;
  } cases[] = {
      {"hlib_index.db",
       "CREATE TABLE [file2hash] ([fpath] NVARCHAR(1024)  NULL, [fhash] VARCHAR(48)  NULL, "
       "[fsize] VARCHAR(24)  NULL, [flastmt] TIMESTAMP  NULL, [fcreatet] TIMESTAMP  NULL)"},
      {"hlib_block.db", "CREATE TABLE [hash2block] ([fhash] VARCHAR(48)  NULL, [fblock] BLOB  NULL)"},
      {"hlib_pcrc.db", "CREATE TABLE [hash2pcrc] ([fhash] VARCHAR(48)  NULL, [fpcrc] BLOB  NULL)"},
  };
  for (auto& c : cases) {
    auto rows = Rows(c.file, "select sql from sqlite_master where type='table'");
    ASSERT_EQ(rows.size(), 1u) << c.file;
    EXPECT_EQ(rows[0], c.sql) << c.file;
  }
  // Opening again finds the files and keeps them.
  m_db.deinit();
  ASSERT_TRUE(m_db.init(m_dir.c_str()));
  EXPECT_EQ(Rows("hlib_block.db", "select count(*) from sqlite_master").at(0), "1");
}

TEST_F(HashDB2Test, BlockTablesOneRowPerHashVerifiedOnLoad) {
  std::vector<uint8_t> table(60);
  for (size_t i = 0; i < table.size(); ++i) table[i] = uint8_t(i * 7);
  const std::string hash = session_test::TableHashText(table);
  ASSERT_TRUE(m_db.saveHash2Block(hash.c_str(), table.data(), table.size()));
  ASSERT_TRUE(m_db.saveHash2Block(hash.c_str(), table.data(), table.size()));
  EXPECT_EQ(Rows("hlib_block.db", "select count(*) from hash2block").at(0), "1");

  std::vector<uint8_t> out(60);
  uint32_t len = out.size();
  ASSERT_TRUE(m_db.loadHash2Block(hash.c_str(), out.data(), len));
  EXPECT_EQ(len, 60u);
  EXPECT_EQ(out, table);
  // A buffer too short: not loaded.
  len = 40;
  EXPECT_FALSE(m_db.loadHash2Block(hash.c_str(), out.data(), len));

  // A different table under the same hash text replaces the row, and since it does not
  // hash to that text it is never handed out.
  std::vector<uint8_t> other(40, 0x5A);
  ASSERT_TRUE(m_db.saveHash2Block(hash.c_str(), other.data(), other.size()));
  EXPECT_EQ(Rows("hlib_block.db", "select count(*), length(fblock) from hash2block").at(0), "1|40");
  len = out.size();
  EXPECT_FALSE(m_db.loadHash2Block(hash.c_str(), out.data(), len));
  // Unknown hash.
  len = out.size();
  EXPECT_FALSE(m_db.loadHash2Block("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB", out.data(), len));
}

TEST_F(HashDB2Test, FinishedFilmsWithQuotesInPath) {
  const std::string path = m_dir + "/it's a \"film\"; drop table file2hash;--.mp4";
  { std::ofstream(path) << "0123456789"; }
  const char* hash = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  ASSERT_TRUE(m_db.saveFile2Hash(path.c_str(), hash));
  EXPECT_TRUE(m_db.isFileFinished(path.c_str(), hash, 10));
  EXPECT_FALSE(m_db.isFileFinished(path.c_str(), hash, 11));
  EXPECT_FALSE(m_db.isFileFinished(path.c_str(), "BBCDEFGHIJKLMNOPQRSTUVWXYZ234567", 10));
  // Saving again updates the one row.
  { std::ofstream(path) << "0123456789ab"; }
  ASSERT_TRUE(m_db.saveFile2Hash(path.c_str(), hash));
  auto rows = Rows("hlib_index.db", "select fpath, fhash, fsize from file2hash");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], path + "|" + hash + "|12");
  EXPECT_TRUE(m_db.isFileFinished(path.c_str(), hash, 12));
  // A file that cannot be examined is not recorded.
  EXPECT_FALSE(m_db.saveFile2Hash((m_dir + "/missing").c_str(), hash));
}

// Files an earlier run left without their tables (made on a full disk: empty, or a database
// holding another table only) get their tables when opened, keep what else they hold, and take
// records again.
TEST_F(HashDB2Test, FilesWithoutTheirTablesGetThemWhenOpened) {
  m_db.deinit();
  const char* files[] = {"hlib_index.db", "hlib_block.db", "hlib_pcrc.db"};
  for (const char* f : files) {
    std::filesystem::remove(m_dir + "/" + f);
    std::ofstream(m_dir + "/" + f).flush();  // empty, as the full disk left it
  }
  {  // one of them an SQLite database that holds something else
    std::filesystem::remove(m_dir + "/hlib_block.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((m_dir + "/hlib_block.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "create table other (x); insert into other values (7)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  ASSERT_TRUE(m_db.init(m_dir.c_str()));
  EXPECT_EQ(Rows("hlib_index.db", "select name from sqlite_master where type='table'"),
            std::vector<std::string>{"file2hash"});
  EXPECT_EQ(Rows("hlib_block.db", "select name from sqlite_master where type='table' order by name"),
            (std::vector<std::string>{"hash2block", "other"}));
  EXPECT_EQ(Rows("hlib_block.db", "select x from other"), std::vector<std::string>{"7"});
  EXPECT_EQ(Rows("hlib_pcrc.db", "select name from sqlite_master where type='table'"),
            std::vector<std::string>{"hash2pcrc"});
  // Records go in and come out again.
  std::vector<uint8_t> table(40, 3);
  const std::string hash = session_test::TableHashText(table);
  ASSERT_TRUE(m_db.saveHash2Block(hash.c_str(), table.data(), table.size()));
  std::vector<uint8_t> out(40);
  uint32_t len = out.size();
  EXPECT_TRUE(m_db.loadHash2Block(hash.c_str(), out.data(), len));
  EXPECT_EQ(out, table);
  const std::string path = m_dir + "/film.bin";
  { std::ofstream(path) << "0123456789"; }
  ASSERT_TRUE(m_db.saveFile2Hash(path.c_str(), hash.c_str()));
  EXPECT_TRUE(m_db.isFileFinished(path.c_str(), hash.c_str(), 10));
}

TEST(HashDB2ClosedTest, UnopenedLibraryRefusesEverything) {
  HASHDB2 db;
  uint8_t buf[20];
  uint32_t len = sizeof buf;
  EXPECT_FALSE(db.saveHash2Block("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", buf, 20));
  EXPECT_FALSE(db.loadHash2Block("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", buf, len));
  EXPECT_FALSE(db.init("/nonexistent/dir/for/vexo"));
}

}  // namespace
