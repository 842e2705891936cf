// One SQLite connection over the C API, the small wrapper the settings database stands on:
// open by path (creating the file), statements with positional "?" values always bound, rows
// read whole, transactions, and a busy time-out so a locked file is waited for, not failed.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;

namespace app {

// NULL, INTEGER, REAL or TEXT.
using SqlValue = std::variant<std::nullptr_t, int64_t, double, std::string>;

// One result row: column names and values in statement order.
class SqlRow {
 public:
  void add(std::string name, SqlValue value);
  // The named column's value, or nullptr when the row has no such column.
  const SqlValue* column(const std::string& name) const;
  // The column as text: TEXT as it is, numbers in decimal; nullopt for NULL or a missing column.
  std::optional<std::string> text(const std::string& name) const;
  // The column as a REAL/INTEGER number; nullopt for NULL, text or a missing column.
  std::optional<double> number(const std::string& name) const;
  int64_t rowId() const;  // the "id" column as an integer, 0 when missing

 private:
  std::vector<std::pair<std::string, SqlValue>> columns_;
};

class SqliteConnection {
 public:
  // Opens (creating when missing) the database at path. busyTimeoutMs: how long a statement
  // waits for another connection's lock before it fails (0: fail at once). Null on failure.
  static std::unique_ptr<SqliteConnection> open(const std::string& path, int busyTimeoutMs);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // Runs one statement that returns no rows, with its "?" values bound in order. False on any
  // failure (the message is kept in lastError()).
  bool executeUpdate(const std::string& sql, std::initializer_list<SqlValue> args = {});
  // Runs one query and returns all its rows; nullopt on failure.
  std::optional<std::vector<SqlRow>> executeQuery(const std::string& sql, std::initializer_list<SqlValue> args = {});

  // "BEGIN IMMEDIATE": takes the write lock up front (waiting up to the busy time-out), so a
  // read-then-write operation cannot meet a lock half way.
  bool beginImmediate() { return executeUpdate("BEGIN IMMEDIATE"); }
  bool commit() { return executeUpdate("COMMIT"); }
  void rollback();
  // Ends the open transaction: commits when ok (answering whether that worked), else rolls
  // back and answers false.
  bool finishTransaction(bool ok);

  int64_t changes() const;
  const std::string& lastError() const { return lastError_; }

 private:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  struct Statement;
  std::unique_ptr<Statement> prepare(const std::string& sql, std::initializer_list<SqlValue> args);

  sqlite3* db_;
  std::string lastError_;
};

}  // namespace app
