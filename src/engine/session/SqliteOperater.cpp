/*
 * Owns a single SQLite connection and runs statements on it. OpenDB and CreateDB replace the
 * connection held in m_pDB, and the other calls fail while it is null. Rows reach the derived
 * class's OnSqliteExecCallback by two routes: sqlite3_exec through ExecThunk, or the stepping loop
 * over a statement from Prepare. Whoever calls Prepare must finalize the result, because
 * sqlite3_close refuses to close a connection with live statements.
 */
#include "engine/session/SqliteOperater.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>

CSqliteOperater::CSqliteOperater() : m_pDB(nullptr) {}

CSqliteOperater::~CSqliteOperater() { CloseDB(); }

void CSqliteOperater::CloseDB() {
  if (m_pDB) {
    sqlite3_close(m_pDB);
    m_pDB = nullptr;
  }
}

bool CSqliteOperater::OpenDB(const char* pPath, bool bCreateIfMissing) {
  CloseDB();
  if (!pPath || !*pPath) return false;
  struct stat st;
  if (stat(pPath, &st) != 0) return bCreateIfMissing ? CreateDB(pPath) : false;
  // Paths are UTF-8 on this platform already, as SQLite expects.
  if (sqlite3_open_v2(pPath, &m_pDB, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    fprintf(stderr, "hash library: cannot open %s: %s\n", pPath, m_pDB ? sqlite3_errmsg(m_pDB) : "out of memory");
    // SQLite usually hands back a handle even when opening fails, so it has to be closed, and only
    // after its message has been printed.
    CloseDB();
    return false;
  }
  // A statement that meets another connection's lock retries for up to 2000 ms before it fails as
  // busy.
  sqlite3_busy_timeout(m_pDB, 2000);
  return true;
}

bool CSqliteOperater::CreateDB(const char* pPath) {
  CloseDB();
  if (!pPath || !*pPath) return false;
  struct stat st;
  // SQLITE_OPEN_CREATE would quietly open an existing file, so existence is checked first.
  if (stat(pPath, &st) == 0) return false;
  if (sqlite3_open_v2(pPath, &m_pDB, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    fprintf(stderr, "hash library: cannot create %s: %s\n", pPath, m_pDB ? sqlite3_errmsg(m_pDB) : "out of memory");
    CloseDB();
    return false;
  }
  sqlite3_busy_timeout(m_pDB, 2000);
  return true;
}

namespace {
int ExecThunk(void* pArg, int argc, char** argv, char** azColName) {
  static_cast<CSqliteOperater*>(pArg)->OnSqliteExecCallback(argc, argv, azColName);
  // A non-zero value would make sqlite3_exec abort; the callback's own result is therefore dropped
  // and each row is delivered.
  return 0;
}
}  // namespace

bool CSqliteOperater::do_sql_exec(const char* pSql) {
  std::string strError;
  return do_sql_exec(pSql, strError);
}

bool CSqliteOperater::do_sql_exec(const char* pSql, std::string& strError) {
  if (!m_pDB || !pSql) return false;
  char* pErr = nullptr;
  if (sqlite3_exec(m_pDB, pSql, ExecThunk, this, &pErr) != SQLITE_OK) {
    // The message is copied before sqlite3_free releases it.
    strError = pErr ? pErr : sqlite3_errmsg(m_pDB);
    sqlite3_free(pErr);
    return false;
  }
  return true;
}

sqlite3_stmt* CSqliteOperater::Prepare(const char* pSql, const std::vector<BindValue>& values) {
  if (!m_pDB || !pSql) return nullptr;
  sqlite3_stmt* pStmt = nullptr;
  if (sqlite3_prepare_v2(m_pDB, pSql, -1, &pStmt, nullptr) != SQLITE_OK) {
    fprintf(stderr, "hash library: cannot prepare a statement: %s\n", sqlite3_errmsg(m_pDB));
    return nullptr;
  }
  for (size_t i = 0; i < values.size(); ++i) {
    const BindValue& v = values[i];
    // SQLite numbers parameters from 1, so values[0] goes to the first '?'.
    const int idx = int(i) + 1;
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the values may be destroyed
    // before the statement is stepped.
    const int rc = v.bBlob ? sqlite3_bind_blob(pStmt, idx, v.pBlob, v.nBlobLen, SQLITE_TRANSIENT)
                           : sqlite3_bind_text(pStmt, idx, v.strText.c_str(), int(v.strText.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) {
      fprintf(stderr, "hash library: cannot bind value %d: %s\n", idx, sqlite3_errmsg(m_pDB));
      sqlite3_finalize(pStmt);
      return nullptr;
    }
  }
  return pStmt;
}

int CSqliteOperater::HasTable(const char* pName) {
  sqlite3_stmt* pStmt = Prepare("select count(*) from sqlite_master where type='table' and name=?",
                                {BindValue::Text(pName ? pName : "")});
  if (!pStmt) return -1;
  const int rc = sqlite3_step(pStmt);
  const int n = rc == SQLITE_ROW ? sqlite3_column_int(pStmt, 0) : -1;
  sqlite3_finalize(pStmt);
  return n < 0 ? -1 : (n > 0 ? 1 : 0);
}

bool CSqliteOperater::do_sql_query(const char* pSql, const std::vector<BindValue>& values, int* pChanges) {
  sqlite3_stmt* pStmt = Prepare(pSql, values);
  if (!pStmt) return false;
  int rc;
  while ((rc = sqlite3_step(pStmt)) == SQLITE_ROW) {
    const int n = sqlite3_column_count(pStmt);
    std::vector<char*> argv(n), names(n);
    for (int i = 0; i < n; ++i) {
      // These pointers last only until the next step or the finalize, so the callback must copy
      // what it keeps. A NULL column arrives as a null pointer.
      argv[i] = reinterpret_cast<char*>(const_cast<unsigned char*>(sqlite3_column_text(pStmt, i)));
      names[i] = const_cast<char*>(sqlite3_column_name(pStmt, i));
    }
    OnSqliteExecCallback(n, argv.data(), names.data());
  }
  const bool ok = rc == SQLITE_DONE;
  if (!ok) fprintf(stderr, "hash library: statement failed: %s\n", sqlite3_errmsg(m_pDB));
  // SQLite counts only insert, update and delete here; the figure says nothing about a select.
  if (ok && pChanges) *pChanges = sqlite3_changes(m_pDB);
  sqlite3_finalize(pStmt);
  return ok;
}
