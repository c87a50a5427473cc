// What a backup must be before it may replace the live books: a schema exactly
// as the migrations make it, and every value as the core itself writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "common/result.hpp"
#include "database/sqlite.hpp"

namespace velmora {

// One schema object: its kind ("table", "virtual table", "index", "view" or
// "trigger"), name, table and normalised definition (empty for the indexes
// SQLite makes for its own constraints).
using SchemaObject = std::tuple<std::string, std::string, std::string, std::string>;

// A definition as a comparison sees it: outside quotes, white space is kept
// only as one space between two words, and letters are in lower case (SQL reads
// neither). The same statement laid out or written another way (other line
// ends, indentation or letter case) reads the same; any other does not.
std::string normalized_sql(std::string_view sql);

// Every object in the file's schema.
Result<std::set<SchemaObject>> schema_objects(db::Connection& connection);

// The objects the migrations make, built afresh in an empty database in memory.
Result<std::set<SchemaObject>> reference_schema();

// True when the file holds only objects the migrations make, by kind, name and
// table (a file of an older schema holds fewer, never others), besides SQLite's
// own statistics tables. A trigger or view would run its own code on later
// reads and writes, so this is asked before any statement runs on the file.
// `reference`: the objects the migrations make (reference_schema).
Result<bool> holds_only_own_objects(db::Connection& connection, const std::set<SchemaObject>& reference);

// What the core keeps in a column, as it writes it, by the ledger's bounds:
enum class ValueKind {
    Id,              // an integer row id or invoice number, 1 to MAX_ID
    OptionalId,      // NULL or an Id
    Integer,         // an integer (schema versions)
    Version,         // an integer 0 to MAX_ID (a picture's version)
    Time,            // an integer MIN_TIME to MAX_TIME
    OptionalTime,    // NULL or a Time
    Flag,            // the integer 0 or 1
    PaidFlag,        // a Flag, 1 only with an account_id
    Amount,          // an integer 0 to MAX_AMOUNT (amounts, prices)
    OptionalAmount,  // NULL or an Amount
    PositiveAmount,  // an integer 1 to MAX_AMOUNT (money rows, cheques, line quantities)
    SignedAmount,    // an integer within MAX_AMOUNT on either side (opening balances)
    StockQuantity,   // a non-zero integer within MAX_TOTAL on either side (a count may move more than a line)
    Text,            // a text
    Choice,          // one of the texts of `choices`, exactly
    SettingValue,    // a text; the note of a failed daily backup is JSON that parses, a pass code's
                     // digest is 64 lower-case hexadecimal digits
    Jpeg,            // a picture as a product's is stored: JPEG bytes, at most MAX_PRODUCT_IMAGE_BYTES
};

struct ColumnRule {
    std::string_view column;
    ValueKind kind;
    std::span<const std::string_view> choices = {};  // for Choice
};

struct TableRules {
    std::string_view table;
    std::span<const ColumnRule> columns;
};

// Every table of the schema with a rule for each of its columns, in the order
// the values are checked.
std::span<const TableRules> value_rules();

// The first value that the core would never have written: in table order, the
// lowest row id, the first column of the rules; then the first reference to a
// row that is not there. None when every value is good.
struct BadValue {
    std::string_view table;
    std::optional<std::int64_t> row;
    std::string column;
};
Result<std::optional<BadValue>> first_bad_value(db::Connection& connection);

// The first row whose sums the lists could not add, or that no save could
// have made: an account, party or product whose turnover passes MAX_TOTAL, an
// invoice paid more than its total. Asked once every value is good.
struct BadSum {
    std::string_view table;
    std::int64_t row = 0;
};
Result<std::optional<BadSum>> first_bad_sum(db::Connection& connection);

}  // namespace velmora
