#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace wexo {

// A row read from or written to a store: a JSON object keyed by column name,
// with null for SQL NULL. The console serves such records unchanged.
using Record = nlohmann::json;

// How long a connection waits for another connection's lock.
inline constexpr int BUSY_TIMEOUT_MS = 5000;

// Opens a new connection to the store file at path, creating the file
// owner-only (0600) when it does not exist. Statements wait up to 5 s for a
// lock held elsewhere before failing.
SQLite::Database open_store(const std::string& path);

// Opens an existing store file for reading only; throws when it is missing.
SQLite::Database open_store_readonly(const std::string& path);

// The current row of a statement as a Record.
Record row_record(SQLite::Statement& stmt);

// Runs a query and returns every row as a Record.
std::vector<Record> query_records(SQLite::Statement& stmt);

// Binds a JSON scalar (null, bool, integer, real, string) to parameter index.
void bind_json(SQLite::Statement& stmt, int index, const nlohmann::json& value);

// The column names of a table, in table order.
std::vector<std::string> table_columns(SQLite::Database& db, const std::string& table);

// Inserts one record into table, naming exactly the record's keys. A key that
// is not a column of the table throws and writes nothing.
void insert_record(SQLite::Database& db, const std::string& table, const Record& row);

}  // namespace wexo
