// Query rows written as JSON objects, column by column, in the statement's order.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "commands/json_writer.hpp"
#include "common/result.hpp"
#include "database/sqlite.hpp"

namespace velmora {

// How one column becomes a JSON value: texts and integers must hold their type;
// the optional ones may be NULL (JSON null); a flag is an integer, true when not 0.
enum class Col { Text, OptText, Int, OptInt, Bool };

struct Column {
    const char* key;
    Col kind;
};

// Writes the current row's columns, in order, as keys of the object being written.
Status write_fields(const db::Statement& stmt, std::span<const Column> columns, JsonWriter& out);
// Writes every remaining row as one object in a JSON array.
Status write_rows(db::Statement& stmt, std::span<const Column> columns, JsonWriter& out);
// Runs a query with its values bound and gives all its rows as the text of one JSON array.
Result<std::string> query_rows_json(db::Connection& connection, std::string_view sql,
                                    std::initializer_list<db::Statement::Value> values,
                                    std::span<const Column> columns);

}  // namespace velmora
