/*
 * Opens the SQLite stores and moves rows between SQLite and JSON records. row_record and
 * query_records turn result rows into objects keyed by column name. insert_record checks a
 * record's keys against the table's real columns and binds each value through bind_json.
 */
#include "sqlite_db.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace wexo {

SQLite::Database open_store(const std::string& path) {
  // Create the file ourselves so it is owner-only from the first byte: it
  // holds Wi-Fi passphrases and API keys.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // This open only creates a missing file with mode 0600; an existing file keeps its mode. A
  // failure here is ignored, and the database open below reports it.
  if (fd >= 0) ::close(fd);
  // BUSY_TIMEOUT_MS makes SQLite wait for a lock held by another connection instead of failing at
  // once.
  SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, BUSY_TIMEOUT_MS);
  return db;
}

SQLite::Database open_store_readonly(const std::string& path) {
  // Without OPEN_CREATE, a missing file makes the constructor throw.
  return SQLite::Database(path, SQLite::OPEN_READONLY, BUSY_TIMEOUT_MS);
}

Record row_record(SQLite::Statement& stmt) {
  Record row = Record::object();
  for (int i = 0; i < stmt.getColumnCount(); ++i) {
    SQLite::Column col = stmt.getColumn(i);
    const char* name = col.getName();
    // Each value's stored type in that row decides the JSON type, not the column's declared type.
    // Text and blobs both become strings.
    switch (col.getType()) {
      case SQLITE_INTEGER: row[name] = col.getInt64(); break;
      case SQLITE_FLOAT: row[name] = col.getDouble(); break;
      case SQLITE_NULL: row[name] = nullptr; break;
      default: row[name] = col.getString(); break;
    }
  }
  return row;
}

std::vector<Record> query_records(SQLite::Statement& stmt) {
  std::vector<Record> rows;
  while (stmt.executeStep()) rows.push_back(row_record(stmt));
  return rows;
}

void bind_json(SQLite::Statement& stmt, int index, const nlohmann::json& value) {
  // A JSON null binds as NULL and booleans as 1 or 0. Integers bind as int64, other numbers as
  // double, strings as text, and arrays and objects throw.
  if (value.is_null()) stmt.bind(index);
  else if (value.is_boolean()) stmt.bind(index, value.get<bool>() ? 1 : 0);
  else if (value.is_number_integer()) stmt.bind(index, value.get<int64_t>());
  else if (value.is_number()) stmt.bind(index, value.get<double>());
  else if (value.is_string()) stmt.bind(index, value.get<std::string>());
  else throw std::invalid_argument("cannot store a structured value in a column");
}

std::vector<std::string> table_columns(SQLite::Database& db, const std::string& table) {
  SQLite::Statement stmt(db, "SELECT name FROM pragma_table_info(?)");
  stmt.bind(1, table);
  std::vector<std::string> names;
  while (stmt.executeStep()) names.push_back(stmt.getColumn(0).getString());
  return names;
}

void insert_record(SQLite::Database& db, const std::string& table, const Record& row) {
  std::vector<std::string> columns = table_columns(db, table);
  std::string names, marks;
  for (const auto& [key, value] : row.items()) {
    // Keys are checked against the real column names before being quoted into the SQL, so only
    // existing column names reach the statement text.
    if (std::find(columns.begin(), columns.end(), key) == columns.end())
      throw std::invalid_argument("table " + table + " has no column named " + key);
    names += (names.empty() ? "\"" : ", \"") + key + "\"";
    marks += marks.empty() ? "?" : ", ?";
  }
  // An empty record inserts one row of column defaults.
  std::string sql = names.empty() ? "INSERT INTO \"" + table + "\" DEFAULT VALUES"
                                  : "INSERT INTO \"" + table + "\" (" + names + ") VALUES (" + marks + ")";
  SQLite::Statement stmt(db, sql);
  int i = 1;
  // items() visits the keys in the same order both times, so the i-th placeholder gets the i-th
  // value.
  for (const auto& [key, value] : row.items()) bind_json(stmt, i++, value);
  stmt.exec();
}

}  // namespace wexo
