// One SQLite database file of the engine's hash library: open or create it, and run
// statements whose values are always bound parameters, with a per-row callback.
#pragma once

#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class CSqliteOperater {
 public:
  // A value bound to one '?' of a statement: text, or a blob of bytes.
  struct BindValue {
    bool bBlob = false;
    std::string strText;
    const void* pBlob = nullptr;
    int nBlobLen = 0;
    static BindValue Text(std::string s) {
      BindValue v;
      v.strText = std::move(s);
      return v;
    }
    static BindValue Blob(const void* p, int n) {
      BindValue v;
      v.bBlob = true;
      v.pBlob = p;
      v.nBlobLen = n;
      return v;
    }
  };

  CSqliteOperater();
  virtual ~CSqliteOperater();
  CSqliteOperater(const CSqliteOperater&) = delete;
  CSqliteOperater& operator=(const CSqliteOperater&) = delete;

  // Called for each result row of do_sql_exec / do_sql_query (values may be null).
  virtual int OnSqliteExecCallback(int argc, char** argv, char** azColName) = 0;

  // Closes any open connection. A missing file is created (CreateDB) only when
  // bCreateIfMissing, else false. True when SQLite opened the file.
  bool OpenDB(const char* pPath, bool bCreateIfMissing);
  // Closes any open connection; false when the file exists; else creates and opens it.
  bool CreateDB(const char* pPath);
  void CloseDB();
  bool IsDBOpen() const { return m_pDB != nullptr; }
  // 1 when the open database holds a table of that name, 0 when not, -1 when it cannot be read.
  int HasTable(const char* pName);

  // Runs a statement without parameters (schema statements); rows go to the callback.
  bool do_sql_exec(const char* pSql);
  bool do_sql_exec(const char* pSql, std::string& strError);
  // Runs one statement with its '?' parameters bound in order; rows go to the callback.
  // pChanges (optional) receives the rows changed. False without a connection or on error.
  bool do_sql_query(const char* pSql, const std::vector<BindValue>& values, int* pChanges = nullptr);

 protected:
  // Prepares pSql and binds values; null (with a diagnostic) on failure.
  sqlite3_stmt* Prepare(const char* pSql, const std::vector<BindValue>& values);

  sqlite3* m_pDB;
};
