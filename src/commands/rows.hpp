// Query rows written as JSON objects, column by column, in the statement's order.
#pragma once

#include <span>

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

}  // namespace velmora
