// The checks a backup passes before it replaces the live books: its schema
// object by object against the migrations' own, and its values column by column
// against what the core writes.
#include "backup/restore_checks.hpp"

#include <vector>

#include <fmt/format.h>

#include "database/migrations.hpp"
#include "ledger/ledger.hpp"
#include "ledger/products.hpp"

namespace velmora {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A character of a name, keyword or number (any byte of a non-ASCII letter too),
// or a quote: white space beside one may part two tokens (x 'a' is not x'a').
bool is_word(char c) {
    // Plain char may be signed, and a byte of a non-ASCII letter would then be negative and fail
    // the comparison with 0x80.
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || byte == '_' || byte == '$' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z') || c == '\'' || c == '"' || c == '`' || c == '[' || c == ']';
}

// The SQLite statistics tables that ANALYZE adds; the program never makes them.
constexpr std::string_view kStatisticsTables[] = {"sqlite_stat1", "sqlite_stat4"};

using K = ValueKind;

// The choice lists below are pasted between single quotes into SQL by `good_value` without
// escaping, so an entry must not contain a quote. The comparison is exact, letter case included.
constexpr std::string_view kAccountKinds[] = {"cash", "bank"};
constexpr std::string_view kCategoryKinds[] = {"income", "expense"};
constexpr std::string_view kPartyKinds[] = {"customer", "supplier"};
constexpr std::string_view kInvoiceKinds[] = {"sale", "purchase"};
constexpr std::string_view kInvoiceStatuses[] = {"active", "cancelled"};
constexpr std::string_view kMovementKinds[] = {"sale", "purchase", "adjust"};
constexpr std::string_view kChequeKinds[] = {"received", "issued"};
constexpr std::string_view kChequeStatuses[] = {"pending", "cleared", "bounced"};
constexpr std::string_view kTransactionKinds[] = {"income", "expense", "transfer", "receipt", "payment"};

constexpr ColumnRule kSchemaMigrations[] = {{"version", K::Integer}, {"applied_at", K::Time}};
// The `SettingValue` condition also reads the column `key` of the same row, so this kind fits only
// a table that has one.
constexpr ColumnRule kSettings[] = {{"key", K::Text}, {"value", K::SettingValue}};
constexpr ColumnRule kBackupHistory[] = {
    {"id", K::Id}, {"destination", K::Text}, {"created_at", K::Time}, {"success", K::Flag}, {"message", K::Text}};
constexpr ColumnRule kAccounts[] = {{"id", K::Id},
                                    {"name", K::Text},
                                    {"kind", K::Choice, kAccountKinds},
                                    {"opening_balance", K::SignedAmount},
                                    {"note", K::Text},
                                    {"active", K::Flag},
                                    {"created_at", K::Time}};
constexpr ColumnRule kCategories[] = {
    {"id", K::Id}, {"name", K::Text}, {"kind", K::Choice, kCategoryKinds}, {"active", K::Flag}};
constexpr ColumnRule kParties[] = {{"id", K::Id},
                                   {"name", K::Text},
                                   {"phone", K::Text},
                                   {"address", K::Text},
                                   {"note", K::Text},
                                   {"kind", K::Choice, kPartyKinds},
                                   {"opening_balance", K::SignedAmount},
                                   {"active", K::Flag},
                                   {"created_at", K::Time}};
constexpr ColumnRule kProducts[] = {{"id", K::Id},
                                    {"name", K::Text},
                                    {"unit", K::Text},
                                    {"sale_price", K::Amount},
                                    {"buy_price", K::Amount},
                                    {"track_stock", K::Flag},
                                    {"low_stock", K::Amount},
                                    {"active", K::Flag},
                                    {"created_at", K::Time},
                                    {"code", K::Text},
                                    {"own_buy_price", K::Amount}};
constexpr ColumnRule kInvoices[] = {{"id", K::Id},
                                    {"kind", K::Choice, kInvoiceKinds},
                                    {"number", K::Id},
                                    {"party_id", K::OptionalId},
                                    {"at", K::Time},
                                    {"items_amount", K::Amount},
                                    {"discount_amount", K::Amount},
                                    {"total_amount", K::Amount},
                                    {"note", K::Text},
                                    {"status", K::Choice, kInvoiceStatuses},
                                    {"created_at", K::Time},
                                    {"cancelled_at", K::OptionalTime}};
// `product_id` may be NULL, so a line can stand without a product; its title, unit and code are
// columns of its own and must be text even then.
constexpr ColumnRule kInvoiceItems[] = {{"id", K::Id},
                                        {"invoice_id", K::Id},
                                        {"product_id", K::OptionalId},
                                        {"title", K::Text},
                                        {"unit", K::Text},
                                        {"quantity", K::PositiveAmount},
                                        {"unit_price", K::Amount},
                                        {"unit_cost", K::Amount},
                                        {"total_amount", K::Amount},
                                        {"code", K::Text},
                                        {"previous_buy_price", K::OptionalAmount}};
// A movement's quantity carries a sign, and zero is refused, unlike an invoice line's quantity,
// which must be at least 1.
constexpr ColumnRule kStockMovements[] = {{"id", K::Id},
                                          {"product_id", K::Id},
                                          {"quantity", K::StockQuantity},
                                          {"kind", K::Choice, kMovementKinds},
                                          {"invoice_id", K::OptionalId},
                                          {"note", K::Text},
                                          {"at", K::Time}};
constexpr ColumnRule kCheques[] = {{"id", K::Id},
                                   {"kind", K::Choice, kChequeKinds},
                                   {"party_id", K::OptionalId},
                                   {"category_id", K::OptionalId},
                                   {"amount", K::PositiveAmount},
                                   {"due_at", K::Time},
                                   {"number", K::Text},
                                   {"bank", K::Text},
                                   {"note", K::Text},
                                   {"status", K::Choice, kChequeStatuses},
                                   {"settled_at", K::OptionalTime},
                                   {"created_at", K::Time}};
// The `PaidFlag` condition also reads `account_id` of the same row: a transaction marked paid
// needs an account, an unpaid one may leave it NULL.
constexpr ColumnRule kTransactions[] = {{"id", K::Id},
                                        {"kind", K::Choice, kTransactionKinds},
                                        {"at", K::Time},
                                        {"amount", K::PositiveAmount},
                                        {"account_id", K::OptionalId},
                                        {"to_account_id", K::OptionalId},
                                        {"category_id", K::OptionalId},
                                        {"party_id", K::OptionalId},
                                        {"invoice_id", K::OptionalId},
                                        {"cheque_id", K::OptionalId},
                                        {"title", K::Text},
                                        {"note", K::Text},
                                        {"paid", K::PaidFlag},
                                        {"series_id", K::OptionalId},
                                        {"created_at", K::Time}};
// `version` may be 0, which the `Id` kind would refuse.
constexpr ColumnRule kProductImages[] = {{"product_id", K::Id}, {"image", K::Jpeg}, {"version", K::Version}};

// The order decides which fault is reported when a backup has several. A table that the migrations
// add needs an entry here too: without one its values go unchecked, and a broken reference in it
// ends in the "unknown table" error of `first_broken_reference`.
constexpr TableRules kTables[] = {
    {"schema_migrations", kSchemaMigrations},
    {"quorva_settings", kSettings},
    {"backup_history", kBackupHistory},
    {"accounts", kAccounts},
    {"categories", kCategories},
    {"parties", kParties},
    {"products", kProducts},
    {"invoices", kInvoices},
    {"invoice_items", kInvoiceItems},
    {"stock_movements", kStockMovements},
    {"cheques", kCheques},
    {"transactions", kTransactions},
    {"product_images", kProductImages},
};

// A condition that `column` is an integer from `low` to `high`.
std::string integer_between(std::string_view column, std::int64_t low, std::int64_t high) {
    // The type test comes first because SQLite can store a value of another type in a column: 5.0
    // is 'real' and is refused. It also settles NULL: typeof gives 'null', and false AND NULL is
    // false, so the condition stays true or false. Both bounds are included.
    return fmt::format("(typeof({0})='integer' AND {0} BETWEEN {1} AND {2})", column, low, high);
}

// The condition, on the named column, that a good value meets; true or false,
// never NULL. Every text in it comes from the rules above, never from the file.
std::string good_value(const ColumnRule& rule) {
    using ledger::MAX_AMOUNT, ledger::MAX_ID, ledger::MAX_TIME, ledger::MAX_TOTAL, ledger::MIN_TIME;
    const std::string_view column = rule.column;
    switch (rule.kind) {
        case K::Id: return integer_between(column, 1, MAX_ID);
        // NULL makes the first half true, which decides the OR; for other values the range test
        // decides.
        case K::OptionalId: return fmt::format("({} IS NULL OR {})", column, integer_between(column, 1, MAX_ID));
        case K::Integer: return fmt::format("(typeof({0})='integer')", column);
        case K::Version: return integer_between(column, 0, MAX_ID);
        case K::Time: return integer_between(column, MIN_TIME, MAX_TIME);
        case K::OptionalTime:
            return fmt::format("({} IS NULL OR {})", column, integer_between(column, MIN_TIME, MAX_TIME));
        case K::Flag: return integer_between(column, 0, 1);
        case K::PaidFlag:
            // With `paid` = 1 and a NULL account the second half is false and the row is bad; with
            // `paid` = 0 the account doesn't matter.
            return fmt::format("({} AND ({} = 0 OR account_id IS NOT NULL))", integer_between(column, 0, 1), column);
        case K::Amount: return integer_between(column, 0, MAX_AMOUNT);
        case K::OptionalAmount:
            return fmt::format("({} IS NULL OR {})", column, integer_between(column, 0, MAX_AMOUNT));
        case K::PositiveAmount: return integer_between(column, 1, MAX_AMOUNT);
        case K::SignedAmount: return integer_between(column, -MAX_AMOUNT, MAX_AMOUNT);
        case K::StockQuantity:
            return fmt::format("({} AND {} != 0)", integer_between(column, -MAX_TOTAL, MAX_TOTAL), column);
        case K::Text: return fmt::format("(typeof({0})='text')", column);
        case K::Choice: {
            std::string list;
            // Builds a quoted list with commas between the entries: the account kinds give
            // 'cash','bank'.
            for (std::string_view choice : rule.choices) list += fmt::format("{}'{}'", list.empty() ? "" : ",", choice);
            return fmt::format("(typeof({0})='text' AND {0} IN ({1}))", column, list);
        }
        case K::SettingValue:
            // The key picks the test. The failure entry must be valid JSON; its name repeats the
            // value of `kAutoBackupFailureKey`, so the two must change together. The hash must be
            // 64 characters from 0-9 and a-f, and capitals fail because GLOB minds letter case.
            // Values under other keys need only be text. The test sees the backup's own values,
            // since a restore puts this computer's settings in later.
            return fmt::format(
                "(typeof({0})='text' AND CASE key WHEN 'auto_backup_failure' THEN json_valid({0}) "
                "WHEN 'settings_password_hash' THEN length({0})=64 AND {0} NOT GLOB '*[^0-9a-f]*' ELSE 1 END)",
                column);
        case K::Jpeg:
            // On a blob, length and substr count bytes. The three leading bytes are the start of a
            // JPEG, hence the lower bound of 3; nothing after them is looked at.
            return fmt::format("(typeof({0})='blob' AND length({0}) BETWEEN 3 AND {1} AND substr({0},1,3)=x'FFD8FF')",
                               column, ledger::MAX_PRODUCT_IMAGE_BYTES);
    }
    // A kind without a case above gets a false condition, so a rule that uses it refuses every row
    // instead of letting values through unchecked.
    return "0";
}

// One statement a table: the row id of its first row with a bad value and the
// index of that value's column. The names come from the rules above, never from
// the file.
std::string first_bad_row_sql(const TableRules& table) {
    // Builds two views of the same conditions: `which` names the first column that fails,
    // `all_good` filters the rows. For `categories`, a row whose only fault is its kind passes the
    // tests for columns 0 and 1 and answers 2, the index of `kind`.
    std::string which = "CASE";
    std::string all_good;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const std::string good = good_value(table.columns[i]);
        which += fmt::format(" WHEN NOT {} THEN {}", good, i);
        all_good += (i == 0 ? "" : " AND ") + good;
    }
    // No ELSE is needed: the WHERE clause lets through only rows where some condition is false, so
    // a branch matches. This rests on conditions that are never NULL; a NULL one would make NOT
    // yield NULL and hide the row.
    which += " END";
    // Ordering by rowid makes the answer the same on each run, and LIMIT 1 stops at the first
    // fault. A table without a rowid could not be checked by this statement.
    return fmt::format("SELECT rowid, {} FROM {} WHERE NOT ({}) ORDER BY rowid LIMIT 1", which, table.table, all_good);
}

Result<std::optional<BadValue>> first_bad_value_in(db::Connection& connection, const TableRules& table) {
    VTRY(db::Statement stmt, connection.prepare(first_bad_row_sql(table)));
    VTRY(bool row, stmt.step());
    // No row means that the table's values are good. That is an empty optional, kept apart from a
    // failed query, which VTRY hands on as an error.
    if (!row) return std::optional<BadValue>{};
    VTRY(std::optional<std::int64_t> id, stmt.get_optional_int64(0));
    VTRY(std::int64_t index, stmt.get_int64(1));
    // The index comes out of the database as a signed number, so it is checked before it picks a
    // column.
    if (index < 0 || static_cast<std::size_t>(index) >= table.columns.size()) return fail("no such column");
    return std::optional<BadValue>(
        BadValue{table.table, id, std::string(table.columns[static_cast<std::size_t>(index)].column)});
}

// The first reference to a row that is not there, as SQLite's own check finds it.
Result<std::optional<BadValue>> first_broken_reference(db::Connection& connection) {
    // Looks for rows that break a foreign key even where they were written with enforcement off.
    // Its columns are the table, the row id, the referenced table and the key's number within the
    // table; the referenced table is not read here.
    VTRY(db::Statement stmt, connection.prepare("PRAGMA foreign_key_check"));
    VTRY(bool row, stmt.step());
    if (!row) return std::optional<BadValue>{};
    VTRY(std::string table, stmt.get_text(0));
    VTRY(std::optional<std::int64_t> id, stmt.get_optional_int64(1));
    VTRY(std::int64_t key, stmt.get_int64(3));
    stmt = db::Statement();
    for (const TableRules& rules : kTables) {
        if (rules.table != table) continue;
        VTRY(db::Statement column,
             connection.prepare("SELECT \"from\" FROM pragma_foreign_key_list(?1) WHERE id=?2 ORDER BY seq"));
        VCHECK(column.bind_all({rules.table, key}));
        VTRY(bool found, column.step());
        // Stays empty when the lookup finds no key; the broken row is still reported, without a
        // column name.
        std::string name;
        if (found) {
            VTRY(name, column.get_text(0));
        }
        return std::optional<BadValue>(BadValue{rules.table, id, std::move(name)});
    }
    return fail("unknown table " + table);
}

// Sums no save could reach, each a statement answering the first row's id.
struct SumRule {
    std::string_view table;
    std::string sql;
};

// The list is built at the first call and kept, since the limits and the turnover expressions
// don't change while the program runs.
const std::vector<SumRule>& sum_rules() {
    static const std::vector<SumRule> rules = [] {
        // A turnover equal to the bound passes; only a larger one is bad. The invoice rule
        // compares with the row's own total instead: payments of 300 and 250 on an invoice of 500
        // make 550 and are refused, 300 and 200 pass. TOTAL gives 0.0 for an invoice without
        // transactions, where SUM would give NULL, and it can't fail with an integer overflow.
        const std::int64_t bound = ledger::MAX_TOTAL;
        return std::vector<SumRule>{
            {"accounts", fmt::format("SELECT a.id FROM accounts a WHERE {} > {} ORDER BY a.id LIMIT 1",
                                     ledger::ACCOUNT_TURNOVER_SQL, bound)},
            {"parties", fmt::format("SELECT p.id FROM parties p WHERE {} > {} ORDER BY p.id LIMIT 1",
                                    ledger::PARTY_TURNOVER_SQL, bound)},
            {"products", fmt::format("SELECT pr.id FROM products pr WHERE {} > {} ORDER BY pr.id LIMIT 1",
                                     ledger::PRODUCT_TURNOVER_SQL, bound)},
            // An invoice is paid at most its total, when it is saved.
            {"invoices",
             "SELECT i.id FROM invoices i WHERE (SELECT TOTAL(t.amount) FROM transactions t WHERE t.invoice_id=i.id) "
             "> i.total_amount ORDER BY i.id LIMIT 1"},
        };
    }();
    return rules;
}

}  // namespace

// Runs the rules in list order and stops at the first that finds a row. `check_working_copy` calls
// it only after `first_bad_value` found nothing, so the amounts being added are by then known to
// be integers within their limits.
Result<std::optional<BadSum>> first_bad_sum(db::Connection& connection) {
    for (const SumRule& rule : sum_rules()) {
        VTRY(db::Statement stmt, connection.prepare(rule.sql));
        VTRY(bool row, stmt.step());
        if (!row) continue;
        VTRY(std::int64_t id, stmt.get_int64(0));
        return std::optional<BadSum>(BadSum{rule.table, id});
    }
    return std::optional<BadSum>{};
}

// Brings SQL text to one form so that spacing and letter case outside quotes don't count as a
// difference. `CREATE TABLE  "A b" ( x  INT )` becomes `create table "A b"(x int)`: the quoted
// name keeps its capital and its space, and the spaces beside the parentheses go.
std::string normalized_sql(std::string_view sql) {
    std::string out;
    out.reserve(sql.size());
    char closing = 0;  // the character that ends the quote or name being read
    bool space = false;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (closing != 0) {
            out += c;
            // A doubled quote stands for itself and does not end the text.
            if (c == closing) {
                // In 'it''s' the second quote is followed by another, so both are copied and
                // reading goes on inside the text. A name in square brackets has no such doubling
                // in SQLite: the first ] ends it.
                if (closing != ']' && i + 1 < sql.size() && sql[i + 1] == closing) {
                    // Steps over the second quote as well; otherwise the next round would take it
                    // for the end of the text.
                    out += sql[++i];
                } else {
                    closing = 0;
                }
            }
            continue;
        }
        if (is_space(c)) {
            // Only noted here and written when a later character needs it, so a run of white space
            // counts as one and white space at the end disappears.
            space = true;
            continue;
        }
        // White space only ever parts two words; elsewhere it says nothing.
        if (space && !out.empty() && is_word(out.back()) && is_word(c)) out += ' ';
        space = false;
        // Only ASCII letters are lowered, and only outside quotes, so defaults of 'Cash' and
        // 'cash' remain different.
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (c == '\'' || c == '"' || c == '`') closing = c;
        if (c == '[') closing = ']';
    }
    return out;
}

// Returns a set, so the order in which objects were created doesn't affect a comparison.
Result<std::set<SchemaObject>> schema_objects(db::Connection& connection) {
    // SQLite lists a virtual table with type 'table'. Giving it a kind of its own lets
    // `holds_only_own_objects`, which ignores the SQL text, tell it from an ordinary table of the
    // same name. COALESCE is for the indexes SQLite makes itself for UNIQUE and PRIMARY KEY, whose
    // SQL is NULL.
    VTRY(db::Statement stmt,
         connection.prepare("SELECT CASE WHEN type='table' AND sql LIKE 'CREATE VIRTUAL TABLE%' THEN 'virtual table' "
                            "ELSE type END, name, tbl_name, COALESCE(sql, '') FROM sqlite_master"));
    std::set<SchemaObject> objects;
    for (;;) {
        VTRY(bool row, stmt.step());
        if (!row) break;
        VTRY(std::string kind, stmt.get_text(0));
        VTRY(std::string name, stmt.get_text(1));
        VTRY(std::string table, stmt.get_text(2));
        VTRY(std::string sql, stmt.get_text(3));
        objects.emplace(std::move(kind), std::move(name), std::move(table), normalized_sql(sql));
    }
    return objects;
}

// Runs the real migrations on an empty in-memory database, so the expected schema follows them
// without a second list to maintain. The database goes with its connection when the function
// returns.
Result<std::set<SchemaObject>> reference_schema() {
    VTRY(db::Connection reference, db::open_raw(":memory:"));
    VCHECK(run_migrations(reference));
    return schema_objects(reference);
}

// Compares kind, name and table but not the SQL text, because the restore calls it before
// migrating, when an older backup may still define its tables differently. Objects that are absent
// are accepted for the same reason; only extra ones are refused. The full comparison, SQL
// included, comes after the migration in `check_working_copy`.
Result<bool> holds_only_own_objects(db::Connection& connection, const std::set<SchemaObject>& reference) {
    using Named = std::tuple<std::string, std::string, std::string>;
    std::set<Named> own;
    for (const auto& [kind, name, table, sql] : reference) own.emplace(kind, name, table);
    // The statistics tables are let through here because `prepare_working_copy` drops them before
    // the exact comparison, which would refuse them.
    for (std::string_view statistics : kStatisticsTables)
        own.emplace("table", std::string(statistics), std::string(statistics));
    VTRY(std::set<SchemaObject> found, schema_objects(connection));
    for (const auto& [kind, name, table, sql] : found)
        if (!own.contains(Named{kind, name, table})) return false;
    return true;
}

// The span points at a constant with static storage, so it stays valid after the call.
std::span<const TableRules> value_rules() { return kTables; }

// The statements name the columns of the rules, so the schema must already match:
// `check_working_copy` calls this only when it equals the reference. An empty optional means that
// neither a bad value nor a broken reference was found.
Result<std::optional<BadValue>> first_bad_value(db::Connection& connection) {
    for (const TableRules& table : kTables) {
        VTRY(std::optional<BadValue> bad, first_bad_value_in(connection, table));
        if (bad) return bad;
    }
    // References come last, so a value that breaks a column rule is reported as such before any
    // missing row it may point to.
    return first_broken_reference(connection);
}

}  // namespace velmora
