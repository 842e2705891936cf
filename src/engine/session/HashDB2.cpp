/*
 * Keeps verified block-hash tables and finished-film records in SQLite files, one lock and one
 * connection per table. A public call takes its table's lock and hands the work to that table's
 * class, which binds the values and runs the SQL. What is read back is believed only after a
 * check: a block table must hash to the name it was stored under, and a film record must agree
 * with a fresh stat of the file. init has to come first, since the row methods return false while
 * their database is closed. The service class on top makes opening and closing repeatable.
 */
#include "engine/session/HashDB2.h"

#include <sqlite3.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "crypto/HashText.h"
#include "crypto/SHA1Wrapper.h"
#include "engine/core/EngineServices.h"

namespace {

// Guards init and deinit with a mutex and an open flag, so repeated or concurrent calls open the
// files once and close them once. It holds only a reference: the HASHDB2 must outlive the service.
class CHashLibraryService final : public IEngineHashLibrary {
 public:
  explicit CHashLibraryService(HASHDB2& db) : m_db(db) {}

  bool Open(const std::string& strConfigDir) override {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_bOpen) return true;
    // After a failed init the flag stays false, so a later Open tries again.
    m_bOpen = m_db.init(strConfigDir.c_str());
    return m_bOpen;
  }
  void Close() override {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_bOpen) m_db.deinit();
    m_bOpen = false;
  }

 private:
  HASHDB2& m_db;
  std::mutex m_mutex;
  bool m_bOpen = false;
};

}  // namespace

std::unique_ptr<IEngineHashLibrary> MakeHashLibraryService(HASHDB2& db) {
  return std::make_unique<CHashLibraryService>(db);
}

const char* const HASHDB2::kFile2HashDb = "hlib_index.db";
const char* const HASHDB2::kHash2BlockDb = "hlib_block.db";
const char* const HASHDB2::kHash2PcrcDb = "hlib_pcrc.db";
const char* const HASHDB2::kCreateFile2Hash =
    "CREATE TABLE [file2hash] ([fpath] NVARCHAR(1024)  NULL, [fhash] VARCHAR(48)  NULL, "
    "[fsize] VARCHAR(24)  NULL, [flastmt] TIMESTAMP  NULL, [fcreatet] TIMESTAMP  NULL)";
const char* const HASHDB2::kCreateHash2Block =
    "CREATE TABLE [hash2block] ([fhash] VARCHAR(48)  NULL, [fblock] BLOB  NULL)";
const char* const HASHDB2::kCreateHash2Pcrc =
    "CREATE TABLE [hash2pcrc] ([fhash] VARCHAR(48)  NULL, [fpcrc] BLOB  NULL)";

using BV = CSqliteOperater::BindValue;

// ---- file2hash ------------------------------------------------------------------------

int HASHDB2::HD_FILE2HASH::OnSqliteExecCallback(int argc, char** argv, char** azColName) {
  // The count query is recognised by the name of its single column, so the statement in
  // saveFile2Hash must keep the spelling count(*). Here m_nRows takes the counted value; for data
  // rows it goes up by one per row.
  if (argc == 1 && azColName[0] && std::strcmp(azColName[0], "count(*)") == 0) {
    m_nRows = argv[0] ? std::atoi(argv[0]) : 0;
    return 0;
  }
  ++m_nRows;
  // Cleared first, so a column the query did not select cannot show the text of the row before. A
  // NULL column reads as empty text.
  m_strHash.clear();
  m_strSize.clear();
  m_strLastMT.clear();
  for (int i = 0; i < argc; ++i) {
    const char* v = argv[i] ? argv[i] : "";
    if (!azColName[i]) continue;
    if (!std::strcmp(azColName[i], "fhash")) m_strHash = v;
    else if (!std::strcmp(azColName[i], "fsize")) m_strSize = v;
    else if (!std::strcmp(azColName[i], "flastmt")) m_strLastMT = v;
  }
  return 0;
}

bool HASHDB2::HD_FILE2HASH::saveFile2Hash(const char* pPath, const char* pHash, uint64_t u64Size,
                                          const char* pTimeText) {
  if (!IsDBOpen() || !pPath || !pHash || !pTimeText) return false;
  // The count arrives through OnSqliteExecCallback while the query runs. It is zeroed first so
  // that an earlier query's number cannot pass for this one's.
  m_nRows = 0;
  if (!do_sql_query("select count(*) from file2hash where fpath=?", {BV::Text(pPath)})) return false;
  // The size column holds text, and isFileFinished compares it with the same std::to_string form.
  const std::string size = std::to_string(u64Size);
  // datetime(?) gives back the form that StatFile writes, which lets isFileFinished compare the
  // two times as plain text.
  if (m_nRows == 0)
    return do_sql_query(
        "insert into file2hash (fpath, fhash, fsize, flastmt, fcreatet) values "
        "(?, ?, ?, datetime(?), datetime('now','localtime'))",
        {BV::Text(pPath), BV::Text(pHash), BV::Text(size), BV::Text(pTimeText)});
  // The path is bound last here because its question mark stands in the where clause.
  return do_sql_query(
      "update file2hash set fhash=?, fsize=?, flastmt=datetime(?), "
      "fcreatet=datetime('now','localtime') where fpath=?",
      {BV::Text(pHash), BV::Text(size), BV::Text(pTimeText), BV::Text(pPath)});
}

bool HASHDB2::HD_FILE2HASH::loadFile2Hash(const char* pPath, std::string& strHash, std::string& strSize,
                                          std::string& strTime) {
  if (!IsDBOpen() || !pPath) return false;
  m_nRows = 0;
  if (!do_sql_query("select fhash, fsize, flastmt from file2hash where fpath=? limit 1", {BV::Text(pPath)}) ||
      m_nRows == 0)
    return false;
  // Reached only after a row was seen, so on failure the caller's strings keep what they had.
  strHash = m_strHash;
  strSize = m_strSize;
  strTime = m_strLastMT;
  return true;
}

// ---- hash2block -----------------------------------------------------------------------

bool HASHDB2::HD_HASH2BLOCK::saveHash2Block(const char* pHash, const uint8_t* pTable, uint32_t nLen) {
  if (!IsDBOpen() || !pHash || (!pTable && nLen)) return false;
  // SQLite takes blob lengths as int; a larger value would turn negative in the cast below.
  if (nLen > 0x7FFFFFFF) return false;
  // The stored table is read first, so saving an unchanged one writes nothing to the disk.
  sqlite3_stmt* pStmt = Prepare("select fblock from hash2block where fhash=? limit 1", {BV::Text(pHash)});
  if (!pStmt) return false;
  bool found = false, same = false;
  if (sqlite3_step(pStmt) == SQLITE_ROW) {
    found = true;
    // The blob pointer is good only until the statement is finalized, so the comparison is made
    // here. SQLite gives a null pointer for an empty blob, hence the separate case for nLen 0.
    const void* p = sqlite3_column_blob(pStmt, 0);
    const int n = sqlite3_column_bytes(pStmt, 0);
    same = uint32_t(n) == nLen && (nLen == 0 || (p && std::memcmp(p, pTable, nLen) == 0));
  }
  // Ended before the delete and insert, so the open select does not hold its read lock on the
  // table while they write.
  sqlite3_finalize(pStmt);
  if (same) return true;
  if (found && !do_sql_query("delete from hash2block where fhash=?", {BV::Text(pHash)})) return false;
  return do_sql_query("insert into hash2block (fhash, fblock) values (?, ?)",
                      {BV::Text(pHash), BV::Blob(pTable, int(nLen))});
}

bool HASHDB2::HD_HASH2BLOCK::loadHash2Block(const char* pHash, uint8_t* pBuffer, uint32_t& nLen) {
  if (!IsDBOpen() || !pHash || !pBuffer) return false;
  sqlite3_stmt* pStmt = Prepare("select fblock from hash2block where fhash=? limit 1", {BV::Text(pHash)});
  if (!pStmt) return false;
  bool ok = false;
  if (sqlite3_step(pStmt) == SQLITE_ROW) {
    const void* p = sqlite3_column_blob(pStmt, 0);
    const int n = sqlite3_column_bytes(pStmt, 0);
    // nLen is the buffer's capacity on entry and the table's size on success: with 4096 going in
    // and a stored blob of 2000 bytes, it comes back as 2000. A blob that is empty or too big is
    // refused whole, never cut, and nLen stays as it was.
    if (p && n > 0 && uint32_t(n) <= nLen) {
      std::memcpy(pBuffer, p, size_t(n));
      nLen = uint32_t(n);
      ok = true;
    }
  }
  sqlite3_finalize(pStmt);
  return ok;
}

// ---- HASHDB2 --------------------------------------------------------------------------

bool HASHDB2::OpenOrCreate(CSqliteOperater& db, const std::string& strPath, const char* pTable, const char* pCreate) {
  // Remembers whether this call made the file, since only such a file may be deleted again when
  // its table cannot be created.
  const bool bMade = !db.OpenDB(strPath.c_str(), false);
  if (bMade && !db.CreateDB(strPath.c_str())) return false;
  // A file an earlier run made on a full disk can lack its table: it is made now, or no film
  // could ever be recorded in it.
  if (!bMade && db.HasTable(pTable) != 0) return true;
  std::string strError;
  if (!db.do_sql_exec(pCreate, strError)) {
    fprintf(stderr, "hash library: cannot create the table of %s: %s\n", strPath.c_str(), strError.c_str());
    db.CloseDB();
    // A file made just now without its table goes again (the next run makes it anew).
    if (bMade) unlink(strPath.c_str());
    return false;
  }
  return true;
}

bool HASHDB2::init(const char* pConfigDir) {
  m_strConfigDir = pConfigDir ? pConfigDir : "";
  std::string dir = m_strConfigDir;
  // A null or empty directory leaves bare file names, which open relative to the working
  // directory.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  {
    // Each lock is released before the next is taken, so no two are held together. A failure with
    // this file does not keep the others from being opened.
    CAutoPortLock_PTR lock(&m_csFile2Hash);
    OpenOrCreate(m_file2hash, dir + kFile2HashDb, "file2hash", kCreateFile2Hash);
  }
  {
    CAutoPortLock_PTR lock(&m_csHash2Block);
    OpenOrCreate(m_hash2block, dir + kHash2BlockDb, "hash2block", kCreateHash2Block);
  }
  CAutoPortLock_PTR lock(&m_csHash2Pcrc);
  return OpenOrCreate(m_hash2pcrc, dir + kHash2PcrcDb, "hash2pcrc", kCreateHash2Pcrc);
}

void HASHDB2::deinit() {
  {
    // Taking the table's lock waits for a running save or load to finish before its connection is
    // closed.
    CAutoPortLock_PTR lock(&m_csFile2Hash);
    m_file2hash.CloseDB();
  }
  {
    CAutoPortLock_PTR lock(&m_csHash2Block);
    m_hash2block.CloseDB();
  }
  CAutoPortLock_PTR lock(&m_csHash2Pcrc);
  m_hash2pcrc.CloseDB();
}

bool HASHDB2::saveHash2Block(const char* pHash, const uint8_t* pTable, uint32_t nLen) {
  // Held over the whole compare, delete and insert, so no other call through this class sees the
  // hash without its row.
  CAutoPortLock_PTR lock(&m_csHash2Block);
  return m_hash2block.saveHash2Block(pHash, pTable, nLen);
}

bool HASHDB2::loadHash2Block(const char* pHash, uint8_t* pBuffer, uint32_t& nLen) {
  if (!pHash || !pBuffer) return false;
  {
    // The lock covers the database read alone; the hashing below works on the caller's buffer.
    // When the hash check fails, pBuffer and nLen have already been overwritten.
    CAutoPortLock_PTR lock(&m_csHash2Block);
    if (!m_hash2block.loadHash2Block(pHash, pBuffer, nLen)) return false;
  }
  // A stored table that does not hash to the film's name is never used.
  CSHA1Wrapper sha;
  sha.Add(pBuffer, nLen);
  sha.Finish();
  SHA1_V hash;
  sha.GetHash(hash);
  char text[kHashTextBufLen];
  HashToString(hash, text);
  // Letter case is ignored, and characters of pHash after the first kHashTextLen are not compared.
  return strncasecmp(text, pHash, kHashTextLen) == 0 && std::strlen(pHash) >= kHashTextLen;
}

bool HASHDB2::StatFile(const char* pPath, uint64_t& u64Size, std::string& strTime) {
  struct stat st;
  if (!pPath || stat(pPath, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  u64Size = uint64_t(st.st_size);
  struct tm tmLocal;
  const time_t mt = st.st_mtime;
  // The text is local time in whole seconds, so a record matches only while the same zone rules
  // apply.
  if (!localtime_r(&mt, &tmLocal)) return false;
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmLocal);
  strTime = buf;
  return true;
}

bool HASHDB2::saveFile2Hash(const char* pPath, const char* pHash) {
  uint64_t size = 0;
  std::string time;
  // Size and time are those of the file at this moment, so call this after the last write to the
  // film: a later write changes them and the record no longer matches. The stat runs before the
  // lock is taken, so a slow disk does not hold up other users of the table.
  if (!StatFile(pPath, size, time) || !pHash) return false;
  CAutoPortLock_PTR lock(&m_csFile2Hash);
  return m_file2hash.saveFile2Hash(pPath, pHash, size, time.c_str());
}

bool HASHDB2::isFileFinished(const char* pPath, const char* pHash, uint64_t u64Size) {
  uint64_t size = 0;
  std::string time;
  // A wrong size ends the check without touching the database.
  if (!pHash || !StatFile(pPath, size, time) || size != u64Size) return false;
  std::string strHash, strSize, strTime;
  {
    CAutoPortLock_PTR lock(&m_csFile2Hash);
    if (!m_file2hash.loadFile2Hash(pPath, strHash, strSize, strTime)) return false;
  }
  // All three texts must match exactly, letter case of the hash included. A film recorded at 1000
  // bytes that has grown to 1200 passes the stat check when the caller expects 1200, but fails
  // here on "1000" against "1200".
  return strHash == pHash && strSize == std::to_string(u64Size) && strTime == time;
}
