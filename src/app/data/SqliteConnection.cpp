/*
 * Wraps one SQLite handle so that callers deal in SqlValue and SqlRow instead of C pointers.
 * executeUpdate and executeQuery both go through prepare, which compiles the SQL and binds its
 * values, then step the statement to its end and finalize it on return. Failures there leave a
 * message in lastError_, which success does not clear, so read it only after a failed call. The
 * transaction helpers are built on executeUpdate.
 */
#include "app/data/SqliteConnection.h"

#include <sqlite3.h>

#include <cassert>
#include <cstdio>

namespace app {

void SqlRow::add(std::string name, SqlValue value) { columns_.emplace_back(std::move(name), std::move(value)); }

// The name must match exactly, including case. If a join yields two columns with the same name,
// the first one is returned.
const SqlValue* SqlRow::column(const std::string& name) const {
  for (const auto& [n, v] : columns_) {
    if (n == name) return &v;
  }
  return nullptr;
}

std::optional<std::string> SqlRow::text(const std::string& name) const {
  const SqlValue* v = column(name);
  if (!v) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(v)) return *s;
  if (const auto* i = std::get_if<int64_t>(v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(v)) {
    char buf[64];
    // Seventeen significant digits let a double survive the trip through text and back; 0.1
    // therefore comes out as "0.10000000000000001".
    std::snprintf(buf, sizeof buf, "%.17g", *d);
    return std::string(buf);
  }
  return std::nullopt;
}

std::optional<double> SqlRow::number(const std::string& name) const {
  const SqlValue* v = column(name);
  if (!v) return std::nullopt;
  if (const auto* d = std::get_if<double>(v)) return *d;
  // Integers beyond 2^53 in magnitude may be rounded by this conversion.
  if (const auto* i = std::get_if<int64_t>(v)) return static_cast<double>(*i);
  return std::nullopt;
}

int64_t SqlRow::rowId() const {
  const SqlValue* v = column("id");
  if (const auto* i = v ? std::get_if<int64_t>(v) : nullptr) return *i;
  return 0;
}

// Owns a compiled statement, so each early return finalizes it. Finalizing a null pointer does
// nothing, which covers a failed prepare.
struct SqliteConnection::Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

std::unique_ptr<SqliteConnection> SqliteConnection::open(const std::string& path, int busyTimeoutMs) {
  sqlite3* db = nullptr;
  // NOMUTEX leaves out SQLite's own locking of the connection, so callers must not use one
  // SqliteConnection from two threads at the same time.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "app: cannot open %s: %s\n", path.c_str(), db ? sqlite3_errmsg(db) : "out of memory");
    // SQLite can hand back a handle even when opening fails, and it must still be closed. Closing
    // null is harmless.
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, busyTimeoutMs > 0 ? busyTimeoutMs : 0);
  sqlite3_extended_result_codes(db, 1);
  return std::unique_ptr<SqliteConnection>(new SqliteConnection(db));
}

SqliteConnection::~SqliteConnection() {
  // Every statement is finalized before its call returns, so close cannot be refused.
  const int rc = sqlite3_close(db_);
  assert(rc == SQLITE_OK && "sqlite3_close(db_) == SQLITE_OK");
  (void)rc;
}

std::unique_ptr<SqliteConnection::Statement> SqliteConnection::prepare(const std::string& sql,
                                                                       std::initializer_list<SqlValue> args) {
  auto st = std::make_unique<Statement>();
  // Only the first statement in sql is compiled, so pass one statement per call.
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st->stmt, nullptr) != SQLITE_OK ||
      !st->stmt) {
    lastError_ = sqlite3_errmsg(db_);
    return nullptr;
  }
  // SQLite treats an unbound parameter as NULL. This check turns a forgotten value into an error
  // instead of a silently stored NULL.
  if (sqlite3_bind_parameter_count(st->stmt) != static_cast<int>(args.size())) {
    lastError_ = "wrong number of values for: " + sql;
    return nullptr;
  }
  // Parameter positions start at 1, not 0.
  int i = 1;
  for (const SqlValue& a : args) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(a)) {
      rc = sqlite3_bind_null(st->stmt, i);
    } else if (const auto* n = std::get_if<int64_t>(&a)) {
      rc = sqlite3_bind_int64(st->stmt, i, *n);
    } else if (const auto* d = std::get_if<double>(&a)) {
      rc = sqlite3_bind_double(st->stmt, i, *d);
    } else {
      const std::string& s = std::get<std::string>(a);
      // The explicit size keeps embedded zero bytes, and SQLITE_TRANSIENT makes SQLite take its
      // own copy, so the binding does not depend on the lifetime of args.
      rc = sqlite3_bind_text64(st->stmt, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) {
      lastError_ = sqlite3_errmsg(db_);
      return nullptr;
    }
    ++i;
  }
  return st;
}

bool SqliteConnection::executeUpdate(const std::string& sql, std::initializer_list<SqlValue> args) {
  auto st = prepare(sql, args);
  if (!st) return false;
  int rc;
  // Any rows are stepped over and dropped, because the statement has finished only when
  // SQLITE_DONE arrives.
  while ((rc = sqlite3_step(st->stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    lastError_ = sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

std::optional<std::vector<SqlRow>> SqliteConnection::executeQuery(const std::string& sql,
                                                                  std::initializer_list<SqlValue> args) {
  auto st = prepare(sql, args);
  if (!st) return std::nullopt;
  std::vector<SqlRow> rows;
  const int n = sqlite3_column_count(st->stmt);
  int rc;
  while ((rc = sqlite3_step(st->stmt)) == SQLITE_ROW) {
    SqlRow row;
    for (int c = 0; c < n; ++c) {
      const char* name = sqlite3_column_name(st->stmt, c);
      SqlValue v = nullptr;
      switch (sqlite3_column_type(st->stmt, c)) {
        case SQLITE_INTEGER: v = static_cast<int64_t>(sqlite3_column_int64(st->stmt, c)); break;
        case SQLITE_FLOAT: v = sqlite3_column_double(st->stmt, c); break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
          const auto* p = static_cast<const char*>(sqlite3_column_blob(st->stmt, c));
          const int len = sqlite3_column_bytes(st->stmt, c);
          // SQLite returns a null pointer for a zero-length blob, which becomes an empty string
          // here. NULL columns take the default branch and keep nullptr.
          v = std::string(p ? p : "", p ? static_cast<size_t>(len) : 0);
          break;
        }
        default: break;
      }
      row.add(name ? name : "", std::move(v));
    }
    rows.push_back(std::move(row));
  }
  // An error midway discards the rows already gathered, so a caller never mistakes a partial
  // result for a whole one.
  if (rc != SQLITE_DONE) {
    lastError_ = sqlite3_errmsg(db_);
    return std::nullopt;
  }
  return rows;
}

void SqliteConnection::rollback() {
  // Autocommit is off only inside a transaction. Some errors make SQLite roll back by itself, and
  // a second ROLLBACK would then fail and replace the original message in lastError_.
  if (!sqlite3_get_autocommit(db_)) executeUpdate("ROLLBACK");
}

bool SqliteConnection::finishTransaction(bool ok) {
  // A COMMIT that fails, for instance because the file is busy, can leave the transaction open, so
  // that case falls through to the rollback too.
  if (ok && commit()) return true;
  rollback();
  return false;
}

// Counts rows from the latest INSERT, UPDATE or DELETE; a COMMIT in between does not reset it.
int64_t SqliteConnection::changes() const { return sqlite3_changes64(db_); }

}  // namespace app
