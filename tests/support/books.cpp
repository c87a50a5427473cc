// check_books: the rules of the books read back from a whole shop, worked with
// the checker's own arithmetic so that a fault of the ledger's cannot hide itself.
#include "support/books.hpp"

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "database/database.hpp"
#include "ledger/ledger.hpp"

namespace velmora::testing {

namespace {

using ledger::FUTURE_GRACE_SECONDS;
using ledger::MAX_AMOUNT;
using ledger::MAX_ID;
using ledger::MAX_TIME;
using ledger::MIN_TIME;
using Int = std::int64_t;
using Opt = std::optional<std::int64_t>;
using Wide = __int128;

constexpr std::size_t kSpeltOut = 8;  // faults of one kind written out before the rest are counted

// Builds the text digit by digit, as std::to_string has no overload for a 128-bit integer. Zero is
// answered first, since the loop would yield no digits for it.
std::string wide_text(Wide value) {
    if (value == 0) return "0";
    const bool negative = value < 0;
    std::string digits;
    while (value != 0) {
        // The remainder of a negative number is zero or negative in C++, so each digit is turned
        // positive on its own; negating the whole value instead would overflow at the lowest one.
        // For -42 the digits come as 2 and then 4, and the sign is put in front at the end.
        int digit = static_cast<int>(value % 10);
        digits.insert(digits.begin(), static_cast<char>('0' + (negative ? -digit : digit)));
        value /= 10;
    }
    return negative ? "-" + digits : digits;
}

// NULL is spelt out so that a missing value in a message cannot be taken for 0.
std::string opt_text(const Opt& value) { return value ? std::to_string(*value) : "NULL"; }

// Every amount, quantity and time column with its bounds: the column must hold an
// integer between them, or NULL where `nullable`.
struct Bound {
    std::string_view rule;
    std::string_view table;
    std::string_view column;
    // Both ends are allowed values; a row is a fault when it lies below low or above high.
    Int low, high;
    bool nullable = false;
    // Pasted into the WHERE clause as it stands, so it must be an SQL condition on the table's own
    // columns. The default 1 holds for all rows and also tells bounds() to leave the condition out
    // of the message.
    std::string_view only = "1";  // the rows the bound applies to
};

// Stands for no lower limit. A count may lower the stock by whatever the column can hold, so for
// kind='adjust' just the upper limit and the integer type are checked.
constexpr Int kMin = std::numeric_limits<Int>::min();

// bounds() makes one query of each row here, so a column missing from the list is not checked by
// it. A column whose limits depend on the row takes one entry per condition, as
// stock_movements.quantity does: a sale of 3 must be stored as -3, a purchase of 3 as 3.
constexpr Bound kBounds[] = {
    {"rule 1", "accounts", "opening_balance", -MAX_AMOUNT, MAX_AMOUNT},
    {"rule 1", "parties", "opening_balance", -MAX_AMOUNT, MAX_AMOUNT},
    {"rule 1", "products", "sale_price", 0, MAX_AMOUNT},
    {"rule 1", "products", "buy_price", 0, MAX_AMOUNT},
    {"rule 1", "products", "own_buy_price", 0, MAX_AMOUNT},
    {"rule 2", "products", "low_stock", 0, MAX_AMOUNT},
    {"rule 1", "invoices", "items_amount", 0, MAX_AMOUNT},
    {"rule 1", "invoices", "discount_amount", 0, MAX_AMOUNT},
    {"rule 1", "invoices", "total_amount", 0, MAX_AMOUNT},
    {"rule 2", "invoice_items", "quantity", 1, MAX_AMOUNT},
    {"rule 1", "invoice_items", "unit_price", 0, MAX_AMOUNT},
    {"rule 1", "invoice_items", "unit_cost", 0, MAX_AMOUNT},
    {"rule 1", "invoice_items", "total_amount", 0, MAX_AMOUNT},
    // A sale takes stock out, a purchase brings it in; a count sets stock to at
    // most MAX_AMOUNT from whatever it was.
    {"rule 2", "stock_movements", "quantity", -MAX_AMOUNT, -1, false, "kind='sale'"},
    {"rule 2", "stock_movements", "quantity", 1, MAX_AMOUNT, false, "kind='purchase'"},
    {"rule 2", "stock_movements", "quantity", kMin, MAX_AMOUNT, false, "kind='adjust'"},
    {"rule 1", "transactions", "amount", 1, MAX_AMOUNT},
    {"rule 1", "cheques", "amount", 1, MAX_AMOUNT},
    {"rule 10", "accounts", "id", 1, MAX_ID},
    {"rule 10", "categories", "id", 1, MAX_ID},
    {"rule 10", "parties", "id", 1, MAX_ID},
    {"rule 10", "products", "id", 1, MAX_ID},
    {"rule 10", "invoices", "id", 1, MAX_ID},
    {"rule 10", "invoices", "number", 1, MAX_ID},
    {"rule 10", "invoice_items", "id", 1, MAX_ID},
    {"rule 10", "stock_movements", "id", 1, MAX_ID},
    {"rule 10", "cheques", "id", 1, MAX_ID},
    {"rule 10", "transactions", "id", 1, MAX_ID},
    {"rule 10", "backup_history", "id", 1, MAX_ID},
    {"rule 10", "backup_history", "created_at", MIN_TIME, MAX_TIME},
    {"rule 10", "accounts", "created_at", MIN_TIME, MAX_TIME},
    {"rule 10", "parties", "created_at", MIN_TIME, MAX_TIME},
    {"rule 10", "products", "created_at", MIN_TIME, MAX_TIME},
    {"rule 10", "invoices", "at", MIN_TIME, MAX_TIME},
    {"rule 10", "invoices", "created_at", MIN_TIME, MAX_TIME},
    {"rule 10", "invoices", "cancelled_at", MIN_TIME, MAX_TIME, true},
    {"rule 10", "stock_movements", "at", MIN_TIME, MAX_TIME},
    {"rule 10", "transactions", "at", MIN_TIME, MAX_TIME},
    {"rule 10", "transactions", "created_at", MIN_TIME, MAX_TIME},
    {"rule 10", "cheques", "due_at", MIN_TIME, MAX_TIME},
    {"rule 10", "cheques", "settled_at", MIN_TIME, MAX_TIME, true},
    {"rule 10", "cheques", "created_at", MIN_TIME, MAX_TIME},
};

// Every column that names a row of another table.
struct Reference {
    // The names are pasted into SQL. The column may hold NULL, which references() passes over, and
    // its value is matched against the id of the parent.
    std::string_view table;
    std::string_view column;
    std::string_view parent;
};

constexpr Reference kReferences[] = {
    {"invoices", "party_id", "parties"},           {"invoice_items", "invoice_id", "invoices"},
    {"invoice_items", "product_id", "products"},   {"stock_movements", "product_id", "products"},
    {"stock_movements", "invoice_id", "invoices"}, {"cheques", "party_id", "parties"},
    {"cheques", "category_id", "categories"},      {"transactions", "account_id", "accounts"},
    {"transactions", "to_account_id", "accounts"}, {"transactions", "category_id", "categories"},
    {"transactions", "party_id", "parties"},       {"transactions", "invoice_id", "invoices"},
    {"transactions", "cheque_id", "cheques"},      {"product_images", "product_id", "products"},
};

// One invoice as its row states it, beside what other tables say about it. read_invoices() fills
// the stored columns; the sums start at zero and grow while lines() and money_rows() read their
// tables, to be compared once those passes are over.
struct Invoice {
    std::string kind, status;
    Opt party, cancelled_at;
    Int at = 0, items = 0, discount = 0, total = 0, created_at = 0;
    // Wide sums, because the values added are checked for their bounds but still used when they
    // break them; a shop with absurd amounts then gets a fault with the right sum instead of an
    // overflow.
    Wide line_sum = 0, paid = 0;
    Int lines = 0;
};

// One cheque as stored. Party, category and settled_at keep NULL apart from a value, since
// money_rows() compares the first two with those of the clearing row, where two NULLs count as
// equal.
struct Cheque {
    std::string kind, status;
    Opt party, category, settled_at;
    Int amount = 0;
    Int rows = 0;  // money rows written by its clearing
};

// The running sum of one account, party or product. read_holders() opens it and later passes add a
// term for the rows that touch it, so its figures are final once cheque_rows() has run.
struct Holder {
    Wide balance = 0;  // worked out here from the rows
    bool active = true;
    Wide turnover = 0;  // every term of the balance counted positive
    // Turnover bounds the size of each partial sum, whatever order the terms are added in. Terms
    // of 500, -300 and -200 leave a balance of 0 but a turnover of 1000.
    void add(Wide term) {
        balance += term;
        turnover += term < 0 ? -term : term;
    }
};

using RowReader = std::function<Status(const db::Statement&)>;

// Reads the shop pass by pass into maps keyed by row id and compares what the tables say about one
// another. Early passes fill the maps, later ones add to them, and the last ones judge the totals.
// A row naming a missing one is skipped where it would be looked up, as references() reports it.
class Books {
public:
    // Keeps a reference, so the connection must outlive the object.
    explicit Books(db::Connection& connection) : c_(connection) {}

    // The order of the calls matters, as the passes hand their results on through the maps. The
    // object serves a single run: a second one would add lines and payments to invoice sums that
    // are already full.
    std::vector<std::string> run() {
        no_stored_balances();
        bounds();
        references();
        // Holders come before the passes that add terms to them. Those passes drop a term whose
        // holder is not in the map, and a later load would overwrite the sums.
        read_holders();
        read_invoices();
        // Must run before invoice_sums_and_times(), which reads the line count and line sum; the
        // other way round, each invoice would be reported as having no lines.
        lines();
        invoice_sums_and_times();
        invoice_numbers();
        movements();
        // Cheques are loaded ahead of money_rows(), which counts the clearing rows of each;
        // cheque_rows() then holds that count against the status.
        read_cheques();
        money_rows();
        invoice_payments();
        cheque_rows();
        // By now all terms are in: openings, invoices, stock movements, paid money rows and
        // pending cheques.
        balances();
        buy_prices();
        // The remainders go straight into the list, since fault() would change the very counts
        // being walked. With 11 faults of one kind, 8 are written out and this line says 3 more.
        for (const auto& [kind, count] : counts_)
            if (count > kSpeltOut) faults_.push_back(fmt::format("{}: {} more like these", kind, count - kSpeltOut));
        // faults_ is a member, so without the move it would be copied on return. The object is
        // spent afterwards.
        return std::move(faults_);
    }

private:
    // A fault of a rule, the message opening with the table; the first few of each
    // rule and table are spelt out.
    void fault(std::string_view rule, std::string message) {
        // The kind is the rule plus the first word of the message: "invoices 7: has no lines"
        // under rule 7 counts towards "rule 7: invoices". A message that did not open with its
        // table would be counted under a kind of its own.
        auto& count = counts_[fmt::format("{}: {}", rule, message.substr(0, message.find_first_of(" .:")))];
        if (++count <= kSpeltOut) faults_.push_back(fmt::format("{}: {}", rule, message));
    }

    // Runs the query and hands over each row; a query or row that cannot be read is a fault itself.
    void each(std::string_view kind, std::string_view sql, const RowReader& row) {
        // The lambda gives VTRY and VCHECK a function returning Status to leave on failure, so
        // that each() can turn that exit into a fault instead of passing it on to its caller.
        auto done = [&]() -> Status {
            VTRY(db::Statement stmt, c_.prepare(sql));
            for (;;) {
                VTRY(bool more, stmt.step());
                if (!more) return {};
                // A row that cannot be read ends the query. The rows after it are not seen, so
                // later passes may report sums that fall short as well; the "could not read" fault
                // is the one to look at first.
                VCHECK(row(stmt));
            }
        }();
        if (!done) fault(kind, fmt::format("could not read the rows ({}) of: {}", done.error(), sql));
    }

    // Rule 3: balances and stock are summed, never kept in a column.
    void no_stored_balances() {
        each("rule 3",
             "SELECT m.name, c.name FROM sqlite_schema m, pragma_table_info(m.name) c WHERE m.type='table' "
             "AND c.name IN ('balance', 'stock')",
             [&](const db::Statement& s) -> Status {
                 VTRY(std::string table, s.get_text(0));
                 VTRY(std::string column, s.get_text(1));
                 fault("rule 3", fmt::format("{}.{}: a stored balance or stock", table, column));
                 return {};
             });
    }

    // SQLite picks out the offending rows, so a table in order returns none and each row read is a
    // fault.
    void bounds() {
        for (const Bound& b : kBounds) {
            const std::string key = b.table == "product_images" ? "product_id" : "id";
            // The type is tested beside the range because SQLite can hold a value of another type
            // in an integer column, and it sorts text above all numbers. NULL has the type 'null'
            // and so is a fault too, unless null_ok takes such rows out first.
            const std::string sql = fmt::format(
                "SELECT {key}, CAST({col} AS TEXT), typeof({col}) FROM {table} WHERE ({only}) AND {null_ok} "
                "(typeof({col}) <> 'integer' OR {col} < {low} OR {col} > {high}) ORDER BY {key}",
                fmt::arg("key", key), fmt::arg("col", b.column), fmt::arg("table", b.table), fmt::arg("only", b.only),
                fmt::arg("null_ok", b.nullable ? fmt::format("{} IS NOT NULL AND", b.column) : ""),
                fmt::arg("low", b.low), fmt::arg("high", b.high));
            each(b.rule, sql, [&](const db::Statement& s) -> Status {
                VTRY(Int id, s.get_int64(0));
                // The query casts the value to text so that a real or text value can be read and
                // shown as well; the type printed next to it tells the integer 5 from the text
                // '5'.
                VTRY(std::optional<std::string> value, s.get_optional_text(1));
                VTRY(std::string type, s.get_text(2));
                fault(b.rule, fmt::format("{} {}: {} is {} ({}), expected an integer in {}..{}{}", b.table, id,
                                          b.column, value.value_or("NULL"), type, b.low, b.high,
                                          b.only == "1" ? "" : fmt::format(" where {}", b.only)));
                return {};
            });
        }
    }

    // Rule 5: rows are hidden, never deleted, while anything refers to them.
    void references() {
        // An empty reference passes here; whether it may be empty depends on the kind of row,
        // which checks such as money_row_shape() judge.
        for (const Reference& r : kReferences) {
            // Rows of product_images are named and sorted by their product_id instead of an id.
            const std::string key = r.table == "product_images" ? "product_id" : "id";
            // Looks for the parent row alone and not for its active flag, so a reference to a
            // hidden row passes and one to a deleted row does not.
            const std::string sql = fmt::format(
                "SELECT c.{key}, c.{col} FROM {table} c WHERE c.{col} IS NOT NULL AND NOT EXISTS "
                "(SELECT 1 FROM {parent} p WHERE p.id = c.{col}) ORDER BY c.{key}",
                fmt::arg("key", key), fmt::arg("col", r.column), fmt::arg("table", r.table),
                fmt::arg("parent", r.parent));
            each("rule 5", sql, [&](const db::Statement& s) -> Status {
                VTRY(Int id, s.get_int64(0));
                VTRY(Int missing, s.get_int64(1));
                fault("rule 5",
                      fmt::format("{} {}: {} {} names no row of {}", r.table, id, r.column, missing, r.parent));
                return {};
            });
        }
    }

    void read_holders() {
        // Accounts and parties share these three columns, so one reader fills either map.
        auto holders = [&](std::string_view table, std::map<Int, Holder>& into) {
            each("rule 4", fmt::format("SELECT id, opening_balance, active FROM {}", table),
                 [&](const db::Statement& s) -> Status {
                     VTRY(Int id, s.get_int64(0));
                     VTRY(Int opening, s.get_int64(1));
                     VTRY(Int active, s.get_int64(2));
                     // The opening balance is the first term and counts in the turnover without
                     // its sign: an opening of -300 gives a balance of -300 and a turnover of 300.
                     // It is widened before it is negated, as the lowest 64-bit value has no
                     // positive counterpart in 64 bits.
                     into[id] = Holder{opening, active != 0, opening < 0 ? -Wide{opening} : Wide{opening}};
                     return {};
                 });
        };
        holders("accounts", accounts_);
        holders("parties", parties_);
        // The kinds are kept for category_of_kind(), which money_rows() and cheque_rows() call
        // later.
        each("rule 5", "SELECT id, kind FROM categories", [&](const db::Statement& s) -> Status {
            VTRY(Int id, s.get_int64(0));
            VTRY(categories_[id], s.get_text(1));
            return {};
        });
        each("rule 3", "SELECT id, active FROM products", [&](const db::Statement& s) -> Status {
            VTRY(Int id, s.get_int64(0));
            VTRY(Int active, s.get_int64(1));
            // A product has no opening stock, so its sum starts at 0 and is made of movements
            // alone.
            products_[id] = Holder{0, active != 0};
            return {};
        });
    }

    // Loads without judging; the comparisons wait until the lines and payments have been read.
    void read_invoices() {
        each("rule 2",
             "SELECT id, kind, status, party_id, at, items_amount, discount_amount, total_amount, created_at, "
             "cancelled_at FROM invoices",
             [&](const db::Statement& s) -> Status {
                 VTRY(Int id, s.get_int64(0));
                 Invoice& i = invoices_[id];
                 VTRY(i.kind, s.get_text(1));
                 VTRY(i.status, s.get_text(2));
                 VTRY(i.party, s.get_optional_int64(3));
                 VTRY(i.at, s.get_int64(4));
                 VTRY(i.items, s.get_int64(5));
                 VTRY(i.discount, s.get_int64(6));
                 VTRY(i.total, s.get_int64(7));
                 VTRY(i.created_at, s.get_int64(8));
                 VTRY(i.cancelled_at, s.get_optional_int64(9));
                 return {};
             });
    }

    // Rule 2: a line's amount is (quantity x unit price + 500) / 1000 in 128 bits;
    // rule 6: a purchase line costs its price, the invoice's discount spread over the lines.
    void lines() {
        each("rule 2", "SELECT id, invoice_id, quantity, unit_price, unit_cost, total_amount FROM invoice_items",
             [&](const db::Statement& s) -> Status {
                 VTRY(Int id, s.get_int64(0));
                 VTRY(Int invoice_id, s.get_int64(1));
                 VTRY(Int quantity, s.get_int64(2));
                 VTRY(Int price, s.get_int64(3));
                 VTRY(Int cost, s.get_int64(4));
                 VTRY(Int amount, s.get_int64(5));
                 // Adding 500 rounds halves up: 1500 x 333 = 499500, plus 500 is 500000, which
                 // gives 500. The cast comes before the multiplication, as the product of two
                 // large amounts would not fit in 64 bits.
                 const Wide expected = (static_cast<Wide>(quantity) * price + 500) / 1000;
                 if (expected != amount)
                     fault("rule 2", fmt::format("invoice_items {}: total_amount is {}, expected (quantity {} x "
                                                 "unit_price {} + 500) / 1000 = {}",
                                                 id, amount, quantity, price, wide_text(expected)));
                 auto found = invoices_.find(invoice_id);
                 if (found == invoices_.end()) return {};  // a missing invoice is a fault of rule 5
                 Invoice& invoice = found->second;
                 // The stored amount is summed, not the expected one, so a wrong line whose
                 // invoice agrees with it gives one fault and not two.
                 invoice.line_sum += amount;
                 ++invoice.lines;
                 if (invoice.kind == "purchase") {
                     // The price is scaled by total / items, halves rounded up; both sides are
                     // doubled so that half the divisor stays whole when items is odd. With items
                     // 1000, discount 100 and price 333 this is (2 x 900 x 333 + 1000) / 2000 =
                     // 600400 / 2000 = 300. Without a discount the cost is the price itself, and
                     // the test on items keeps the divisor from being zero.
                     Wide expected_cost = price;
                     if (invoice.discount > 0 && invoice.items > 0)
                         expected_cost = (static_cast<Wide>(2) * invoice.total * price + invoice.items) /
                                         (static_cast<Wide>(2) * invoice.items);
                     if (expected_cost != cost)
                         fault("rule 6", fmt::format("invoice_items {}: unit_cost of a purchase line is {}, expected "
                                                     "{} (unit_price {}, invoice {} total {} of items {})",
                                                     id, cost, wide_text(expected_cost), price, invoice_id,
                                                     invoice.total, invoice.items));
                 }
                 return {};
             });
    }

    void invoice_sums_and_times() {
        for (const auto& [id, i] : invoices_) {
            // An invoice without lines gets this fault alone; its line sum of 0 is not reported as
            // a second one.
            if (i.lines == 0) fault("rule 7", fmt::format("invoices {}: has no lines", id));
            else if (i.line_sum != i.items)
                fault("rule 2", fmt::format("invoices {}: items_amount is {}, expected the sum of its {} lines = {}",
                                            id, i.items, i.lines, wide_text(i.line_sum)));
            // Worked from the stored items_amount and not from the lines, so an items_amount that
            // disagrees with its lines does not by itself cause a fault in the total.
            const Wide net = static_cast<Wide>(i.items) - i.discount;
            if (net != i.total)
                fault("rule 2", fmt::format("invoices {}: total_amount is {}, expected items_amount {} - "
                                            "discount_amount {} = {}",
                                            id, i.total, i.items, i.discount, wide_text(net)));
            // Holds both ways: a cancelled invoice needs its time of cancelling, and one of
            // another status must have none.
            if ((i.status == "cancelled") != i.cancelled_at.has_value())
                fault("rule 7", fmt::format("invoices {}: status {} with cancelled_at {}", id, i.status,
                                            opt_text(i.cancelled_at)));
            // Widened so that adding the grace cannot overflow when created_at is itself out of
            // bounds.
            if (static_cast<Wide>(i.at) > static_cast<Wide>(i.created_at) + FUTURE_GRACE_SECONDS)
                fault("rule 8", fmt::format("invoices {}: at {} lies more than {} s after its writing at {}", id, i.at,
                                            FUTURE_GRACE_SECONDS, i.created_at));
            // A cancelled invoice adds nothing to its party's balance, and one without a party has
            // no balance to add to.
            if (i.status != "active" || !i.party) continue;
            auto party = parties_.find(*i.party);
            // A sale raises what the party owes and a purchase lowers it. A sale of 1000 with a
            // receipt of 400 and a pending received cheque of 600 ends at 1000 - 400 - 600 = 0
            // once money_rows() and cheque_rows() have added their terms.
            if (party != parties_.end()) party->second.add(i.kind == "sale" ? i.total : -Wide{i.total});
        }
    }

    // Rule 7: numbers run 1, 2, ... per kind, a cancelled invoice keeping its own.
    void invoice_numbers() {
        // Grouping gives one fault per repeated number, with the ids of all invoices that share
        // it. The status is not filtered, as a cancelled invoice still holds its number.
        each("rule 7",
             "SELECT kind, number, group_concat(id, ', ') FROM invoices GROUP BY kind, number HAVING count(*) > 1",
             [&](const db::Statement& s) -> Status {
                 VTRY(std::string kind, s.get_text(0));
                 VTRY(Int number, s.get_int64(1));
                 VTRY(std::string ids, s.get_text(2));
                 fault("rule 7",
                       fmt::format("invoices {}: the {} number {} is given more than once", ids, kind, number));
                 return {};
             });
        // Distinct whole numbers that start at 1 and end at their own count leave no room for a
        // gap. 1, 2, 4 are three numbers with a highest of 4, a fault; 1, 2, 2, 3 pass here, as
        // the repeat is reported by the query above.
        each("rule 7",
             "SELECT kind, count(DISTINCT number), min(number), max(number) FROM invoices GROUP BY kind "
             "HAVING min(number) <> 1 OR max(number) <> count(DISTINCT number)",
             [&](const db::Statement& s) -> Status {
                 VTRY(std::string kind, s.get_text(0));
                 VTRY(Int count, s.get_int64(1));
                 VTRY(Int low, s.get_int64(2));
                 VTRY(Int high, s.get_int64(3));
                 fault("rule 7", fmt::format("invoices: the {} numbers run {}..{} over {} numbers, expected 1..{}",
                                             kind, low, high, count, count));
                 return {};
             });
    }

    // Stock moves with the invoice that moved it, one row per line of a counted
    // product, and stays summed (rules 2, 3, 4 and 7).
    void movements() {
        each("rule 7", "SELECT id, product_id, quantity, kind, invoice_id, at FROM stock_movements",
             [&](const db::Statement& s) -> Status {
                 VTRY(Int id, s.get_int64(0));
                 VTRY(Int product, s.get_int64(1));
                 VTRY(Int quantity, s.get_int64(2));
                 VTRY(std::string kind, s.get_text(3));
                 VTRY(Opt invoice_id, s.get_optional_int64(4));
                 VTRY(Int at, s.get_int64(5));
                 // Added before the checks below can return early, so that the stock worked out
                 // here counts faulty movements too.
                 if (auto found = products_.find(product); found != products_.end()) found->second.add(quantity);
                 // A count stands on its own: it must change the stock and names no invoice. The
                 // other kinds go on to be matched with their invoice.
                 if (kind == "adjust") {
                     if (quantity == 0)
                         fault("rule 2", fmt::format("stock_movements {}: a count that moves nothing", id));
                     if (invoice_id)
                         fault("rule 7", fmt::format("stock_movements {}: a count names invoice {}", id, *invoice_id));
                     return {};
                 }
                 if (!invoice_id) {
                     fault("rule 7", fmt::format("stock_movements {}: a {} movement names no invoice", id, kind));
                     return {};
                 }
                 auto found = invoices_.find(*invoice_id);
                 if (found == invoices_.end()) return {};
                 const Invoice& invoice = found->second;
                 if (invoice.status != "active")
                     fault("rule 4",
                           fmt::format("stock_movements {}: moves stock for cancelled invoice {}", id, *invoice_id));
                 // The movement repeats the kind and time of its invoice, so a difference in
                 // either means the two were not written as one.
                 if (invoice.kind != kind || invoice.at != at)
                     fault("rule 7", fmt::format("stock_movements {}: kind {} at {}, expected those of invoice {} "
                                                 "({} at {})",
                                                 id, kind, at, *invoice_id, invoice.kind, invoice.at));
                 return {};
             });
        // Compares movements with lines per invoice and product: two sale lines of 2000 and 500
        // need two movements summing to -2500. The query starts from the movements, so a product
        // with lines but no movement passes, as one whose stock is not counted has none. A missing
        // line needs its own IS NULL test, because comparing with NULL would not select the row.
        each("rule 7",
             "WITH m AS (SELECT invoice_id, product_id, count(*) AS n, sum(quantity) AS q FROM stock_movements "
             "WHERE invoice_id IS NOT NULL GROUP BY invoice_id, product_id), "
             "l AS (SELECT invoice_id, product_id, count(*) AS n, sum(quantity) AS q FROM invoice_items "
             "WHERE product_id IS NOT NULL GROUP BY invoice_id, product_id) "
             "SELECT m.invoice_id, m.product_id, m.n, m.q, COALESCE(l.n, 0), COALESCE(l.q, 0), i.kind FROM m "
             "JOIN invoices i ON i.id = m.invoice_id LEFT JOIN l ON l.invoice_id = m.invoice_id AND "
             "l.product_id = m.product_id WHERE l.n IS NULL OR l.n <> m.n OR "
             "m.q <> CASE i.kind WHEN 'sale' THEN -l.q ELSE l.q END ORDER BY m.invoice_id, m.product_id",
             [&](const db::Statement& s) -> Status {
                 VTRY(Int invoice_id, s.get_int64(0));
                 VTRY(Int product, s.get_int64(1));
                 VTRY(Int moves, s.get_int64(2));
                 VTRY(Int moved, s.get_int64(3));
                 VTRY(Int lines, s.get_int64(4));
                 VTRY(Int quantity, s.get_int64(5));
                 VTRY(std::string kind, s.get_text(6));
                 fault("rule 7",
                       fmt::format("invoices {}: product {} moves {} in {} rows, expected {}{} in {} rows "
                                   "as on its lines",
                                   invoice_id, product, moved, moves, kind == "sale" ? "-" : "", quantity, lines));
                 return {};
             });
    }

    void read_cheques() {
        each("rule 4", "SELECT id, kind, status, party_id, category_id, amount, settled_at FROM cheques",
             [&](const db::Statement& s) -> Status {
                 VTRY(Int id, s.get_int64(0));
                 // The entry starts with a row count of zero, which money_rows() raises.
                 Cheque& c = cheques_[id];
                 VTRY(c.kind, s.get_text(1));
                 VTRY(c.status, s.get_text(2));
                 VTRY(c.party, s.get_optional_int64(3));
                 VTRY(c.category, s.get_optional_int64(4));
                 VTRY(c.amount, s.get_int64(5));
                 VTRY(c.settled_at, s.get_optional_int64(6));
                 return {};
             });
    }

    // A category of the right kind, or none.
    void category_of_kind(std::string_view table, Int id, const Opt& category, std::string_view kind) {
        // Having no category is fine here, and a category that does not exist is left to
        // references().
        if (!category) return;
        auto found = categories_.find(*category);
        if (found != categories_.end() && found->second != kind)
            fault("rule 5", fmt::format("{} {}: category {} is of kind {}, expected {}", table, id, *category,
                                        found->second, kind));
    }

    // The shape of each money row by its kind, and its part in the balances (rule 4).
    void money_rows() {
        each(
            "rule 4",
            "SELECT id, kind, at, amount, account_id, to_account_id, category_id, party_id, invoice_id, cheque_id, "
            "paid, series_id, created_at FROM transactions",
            [&](const db::Statement& s) -> Status {
                VTRY(Int id, s.get_int64(0));
                VTRY(std::string kind, s.get_text(1));
                VTRY(Int at, s.get_int64(2));
                VTRY(Int amount, s.get_int64(3));
                VTRY(Opt account, s.get_optional_int64(4));
                VTRY(Opt to_account, s.get_optional_int64(5));
                VTRY(Opt category, s.get_optional_int64(6));
                VTRY(Opt party, s.get_optional_int64(7));
                VTRY(Opt invoice_id, s.get_optional_int64(8));
                VTRY(Opt cheque_id, s.get_optional_int64(9));
                VTRY(Int paid, s.get_int64(10));
                VTRY(Opt series, s.get_optional_int64(11));
                VTRY(Int created_at, s.get_int64(12));
                // The shape check reports and goes on, so a misshapen row still takes part in the
                // sums below.
                money_row_shape(id, kind, account, to_account, category, party, invoice_id, cheque_id, paid, series);
                if (invoice_id) {
                    if (auto found = invoices_.find(*invoice_id); found != invoices_.end()) {
                        Invoice& invoice = found->second;
                        // An invoice may be paid in several rows, so the sum is judged by
                        // invoice_payments() after all rows have been read.
                        invoice.paid += amount;
                        const std::string_view expected = invoice.kind == "sale" ? "receipt" : "payment";
                        if (invoice.status != "active")
                            fault("rule 4", fmt::format("transactions {}: pays cancelled invoice {}", id, *invoice_id));
                        // Optionals compare by presence as well as by value, so an invoice without
                        // a party needs a payment without one.
                        if (kind != expected || party != invoice.party || at != invoice.at || cheque_id)
                            fault("rule 7", fmt::format("transactions {}: a payment of invoice {} with kind {}, "
                                                        "party {}, at {}, cheque {}; expected {}, party {}, at {}, "
                                                        "no cheque",
                                                        id, *invoice_id, kind, opt_text(party), at, opt_text(cheque_id),
                                                        expected, opt_text(invoice.party), invoice.at));
                    }
                }
                if (cheque_id) {
                    if (auto found = cheques_.find(*cheque_id); found != cheques_.end()) {
                        const Cheque& cheque = found->second;
                        // Counted whether or not the row matches the cheque, so that cheque_rows()
                        // sees how many rows name it.
                        ++found->second.rows;
                        // A cheque with a party clears as a receipt or payment, which moves the
                        // party's balance; one without clears as income or expense, which may
                        // carry a category.
                        const std::string_view expected = cheque.kind == "received"
                                                              ? (cheque.party ? "receipt" : "income")
                                                              : (cheque.party ? "payment" : "expense");
                        // A pending cheque should have no settled_at, and a time differs from an
                        // empty optional, so a money row written for such a cheque is a fault here
                        // as well as in cheque_rows().
                        if (kind != expected || amount != cheque.amount || party != cheque.party ||
                            category != cheque.category || Opt{at} != cheque.settled_at || paid != 1)
                            fault("rule 7",
                                  fmt::format("transactions {}: the clearing of cheque {} with kind {}, "
                                              "amount {}, party {}, category {}, at {}, paid {}; expected "
                                              "{}, {}, {}, {}, {}, 1",
                                              id, *cheque_id, kind, amount, opt_text(party), opt_text(category), at,
                                              paid, expected, cheque.amount, opt_text(cheque.party),
                                              opt_text(cheque.category), opt_text(cheque.settled_at)));
                    }
                }
                // Rows of an invoice or a cheque are never edited, so their time still
                // stands as it was written.
                if ((invoice_id || cheque_id) &&
                    static_cast<Wide>(at) > static_cast<Wide>(created_at) + FUTURE_GRACE_SECONDS)
                    fault("rule 8", fmt::format("transactions {}: at {} lies more than {} s after its writing at {}",
                                                id, at, FUTURE_GRACE_SECONDS, created_at));
                // An unpaid expense has moved no money yet, so it stops before the balances.
                if (paid != 1) return {};
                // The remaining kinds take money out of the account, the sending side of a
                // transfer included: a transfer of 500 adds -500 here and 500 to the receiving
                // account below.
                const bool in = kind == "income" || kind == "receipt";
                if (account) {
                    if (auto found = accounts_.find(*account); found != accounts_.end())
                        found->second.add(in ? Wide{amount} : -Wide{amount});
                }
                // The kind is tested too, so that a receiving account on another kind of row,
                // already reported by money_row_shape(), adds nothing.
                if (to_account && kind == "transfer") {
                    if (auto found = accounts_.find(*to_account); found != accounts_.end()) found->second.add(amount);
                }
                // The sign is opposite to the account's: a receipt of 400 adds 400 to the account
                // and takes 400 off what the party owes.
                if (party && (kind == "receipt" || kind == "payment")) {
                    if (auto found = parties_.find(*party); found != parties_.end())
                        found->second.add(kind == "payment" ? Wide{amount} : -Wide{amount});
                }
                return {};
            });
    }

    // Tests the rules one by one without stopping, so a single row can give several faults. The
    // message carries the related columns, since a rule often concerns two of them together.
    void money_row_shape(Int id, std::string_view kind, const Opt& account, const Opt& to_account, const Opt& category,
                         const Opt& party, const Opt& invoice_id, const Opt& cheque_id, Int paid, const Opt& series) {
        auto wrong = [&](std::string_view what) {
            fault("rule 4", fmt::format("transactions {}: a {} row {} (account {}, to_account {}, category {}, "
                                        "party {}, invoice {}, paid {})",
                                        id, kind, what, opt_text(account), opt_text(to_account), opt_text(category),
                                        opt_text(party), opt_text(invoice_id), paid));
        };
        if (paid != 0 && paid != 1) wrong("is neither paid nor unpaid");
        // This test and the two after it tie the account to the payment: an unpaid row must be an
        // expense without an account, and a paid one must name the account the money moved
        // through.
        if (paid == 0 && kind != "expense") wrong("is unpaid; only an expense waits to be paid");
        if (paid == 0 && account) wrong("is unpaid yet names an account");
        if (paid == 1 && !account) wrong("is paid from no account");
        if (kind == "transfer") {
            // A missing receiving account is caught first; the comparison then catches a transfer
            // from an account to itself.
            if (!to_account || to_account == account) wrong("does not move money to another account");
            if (category || party || invoice_id || cheque_id) wrong("names more than its two accounts");
        } else if (to_account) {
            wrong("names a receiving account");
        }
        if (kind == "income" || kind == "expense") {
            // A cheque is not excluded here, because one without a party clears as income or
            // expense.
            if (party || invoice_id) wrong("names a party or an invoice");
            category_of_kind("transactions", id, category, kind);
        }
        if (kind == "receipt" || kind == "payment") {
            if (category) wrong("names a category");
            // An invoice may stand in for the party, since an invoice can have none; money_rows()
            // checks that the row and its invoice agree on it.
            if (!party && !invoice_id) wrong("names no party");
        }
        // The series may be as high as the row's own id and no higher: row 12 may carry series 12
        // or 7, but not 13.
        if (series && (kind != "expense" || *series > id)) wrong(fmt::format("belongs to series {}", *series));
        if (invoice_id && cheque_id) wrong("names both an invoice and a cheque");
    }

    // An invoice is paid at most in full, and only a party may owe what is left.
    void invoice_payments() {
        for (const auto& [id, i] : invoices_) {
            // Payments naming a cancelled invoice were already reported by money_rows(), so their
            // sum is not judged again.
            if (i.status != "active") continue;
            // With a total of 1000, 1200 paid is a fault in any case, while 700 paid is one just
            // when there is no party, as nobody then owes the other 300.
            if (i.paid > i.total)
                fault("rule 4", fmt::format("invoices {}: paid {} of a total of {}", id, wide_text(i.paid), i.total));
            else if (i.paid < i.total && !i.party)
                fault("rule 4", fmt::format("invoices {}: {} of {} left unpaid with no party to owe it", id,
                                            wide_text(i.total - i.paid), i.total));
        }
    }

    void cheque_rows() {
        for (const auto& [id, c] : cheques_) {
            // Any status but pending counts as settled, so settled_at must hold a time exactly
            // when the cheque is no longer pending.
            const bool settled = c.status != "pending";
            if (settled != c.settled_at.has_value())
                fault("rule 7",
                      fmt::format("cheques {}: status {} with settled_at {}", id, c.status, opt_text(c.settled_at)));
            // Clearing moves the money once. A pending cheque, or one settled in another way, has
            // moved none, and a second row would count the amount twice.
            const Int expected_rows = c.status == "cleared" ? 1 : 0;
            if (c.rows != expected_rows)
                fault("rule 7", fmt::format("cheques {}: status {} with {} money rows, expected {}", id, c.status,
                                            c.rows, expected_rows));
            // The two exclude each other because a party's cheque clears as a receipt or payment,
            // and money_row_shape() allows no category on those.
            if (c.party && c.category)
                fault("rule 5",
                      fmt::format("cheques {}: names both party {} and category {}", id, *c.party, *c.category));
            category_of_kind("cheques", id, c.category, c.kind == "received" ? "income" : "expense");
            if (c.status != "pending" || !c.party) continue;
            // A pending cheque counts in the party's balance as if already paid. Once cleared, its
            // money row brings the same amount with the same sign, so clearing leaves the balance
            // unchanged: a received cheque of 600 takes off 600 either way. One settled without
            // clearing stops counting.
            if (auto found = parties_.find(*c.party); found != parties_.end())
                found->second.add(c.kind == "issued" ? Wide{c.amount} : -Wide{c.amount});
        }
    }

    // Rules 3 to 5: the ledger's balance and stock expressions give what the rows
    // sum to; a hidden account or party keeps a balance of zero (nothing of it may
    // change once it is hidden), and stock never falls below zero.
    void compare(std::string_view what, std::string_view sql, const std::map<Int, Holder>& worked) {
        each("rule 4", sql, [&](const db::Statement& s) -> Status {
            VTRY(Int id, s.get_int64(0));
            VTRY(Int summed, s.get_int64(1));
            auto found = worked.find(id);
            // A row unknown to the map is passed over, as a failed load has been reported by
            // read_holders().
            if (found == worked.end()) return {};
            if (found->second.balance != summed)
                fault("rule 4", fmt::format("{} {}: the ledger sums {}, the rows add up to {}", what, id, summed,
                                            wide_text(found->second.balance)));
            return {};
        });
    }

    void balances() {
        // Each ledger expression is pasted into a query over its own table and evaluated per row
        // under the alias given here, so an alias cannot be renamed without looking at the
        // expression.
        compare("accounts", fmt::format("SELECT a.id, {} FROM accounts a", ledger::ACCOUNT_BALANCE_SQL), accounts_);
        compare("parties", fmt::format("SELECT p.id, {} FROM parties p", ledger::PARTY_BALANCE_SQL), parties_);
        compare("products", fmt::format("SELECT pr.id, {} FROM products pr", ledger::PRODUCT_STOCK_SQL), products_);
        for (const auto& [id, a] : accounts_)
            if (!a.active && a.balance != 0)
                fault("rule 5", fmt::format("accounts {}: hidden with a balance of {}", id, wide_text(a.balance)));
        for (const auto& [id, p] : parties_)
            if (!p.active && p.balance != 0)
                fault("rule 5", fmt::format("parties {}: hidden with a balance of {}", id, wide_text(p.balance)));
        // A fault even when other terms bring the party's balance to zero, because a cheque that
        // settles without clearing would drop out of that balance again. The party is looked for
        // before at(), which throws when it is missing.
        for (const auto& [id, c] : cheques_)
            if (c.status == "pending" && c.party && parties_.contains(*c.party) && !parties_.at(*c.party).active)
                fault("rule 5", fmt::format("cheques {}: pending for hidden party {}", id, *c.party));
        for (const auto& [id, p] : products_)
            if (p.balance < 0)
                fault("rule 2", fmt::format("products {}: stock {} below zero", id, wide_text(p.balance)));
        // Large terms that cancel out do not show in the balance, yet a sum could pass MAX_TOTAL
        // on its way through them; the turnover caps each partial sum. The list holds pointers so
        // that the maps are not copied.
        for (const auto& [what, holders] :
             {std::pair{"accounts", &accounts_}, std::pair{"parties", &parties_}, std::pair{"products", &products_}})
            for (const auto& [id, h] : *holders)
                if (h.turnover > ledger::MAX_TOTAL)
                    fault("rule 10", fmt::format("{} {}: turnover {}, expected at most {}", what, id,
                                                 wide_text(h.turnover), ledger::MAX_TOTAL));
    }

    // Rule 6: the buy price is the cost of the newest active purchase with a cost,
    // or the price typed in the product form; with no such purchase, the typed one.
    void buy_prices() {
        // Lines are ranked per product by invoice time, then invoice id, then line id, so
        // purchases at the same moment still have one newest. The rank is tested in the ON clause:
        // in a WHERE clause it would drop the products without a purchase, which must come through
        // with NULLs.
        each("rule 6",
             "SELECT pr.id, pr.buy_price, pr.own_buy_price, n.invoice_id, n.id, n.unit_cost FROM products pr "
             "LEFT JOIN (SELECT x.product_id, x.invoice_id, x.id, x.unit_cost, row_number() OVER (PARTITION BY "
             "x.product_id ORDER BY i.at DESC, i.id DESC, x.id DESC) AS newest FROM invoice_items x JOIN invoices i "
             "ON i.id = x.invoice_id WHERE i.kind = 'purchase' AND i.status = 'active' AND x.unit_cost > 0 AND "
             "x.product_id IS NOT NULL) n ON n.product_id = pr.id AND n.newest = 1 ORDER BY pr.id",
             [&](const db::Statement& s) -> Status {
                 VTRY(Int id, s.get_int64(0));
                 VTRY(Int buy, s.get_int64(1));
                 VTRY(Int own, s.get_int64(2));
                 VTRY(Opt invoice_id, s.get_optional_int64(3));
                 VTRY(Opt line, s.get_optional_int64(4));
                 VTRY(Opt cost, s.get_optional_int64(5));
                 // Either price is accepted, as nothing read here tells whether the purchase or
                 // the typing came last. With a newest cost of 900 and a typed price of 850, a
                 // buy_price of 900 or 850 passes and 870 is a fault.
                 if (buy == own || (cost && buy == *cost)) return {};
                 // The invoice and line ids come from the same joined row as the cost, so they
                 // hold a value whenever the cost does.
                 if (cost)
                     fault("rule 6",
                           fmt::format("products {}: buy_price is {}, expected the unit_cost {} of its newest "
                                       "purchase (invoice {}, line {}) or own_buy_price {}",
                                       id, buy, *cost, *invoice_id, *line, own));
                 else
                     fault("rule 6", fmt::format("products {}: buy_price is {} with no purchase, expected "
                                                 "own_buy_price {}",
                                                 id, buy, own));
                 return {};
             });
    }

    db::Connection& c_;
    // Keyed by rule and table, as in "rule 2: invoices", and counting all faults of that kind,
    // those not written out included.
    std::map<std::string, std::size_t, std::less<>> counts_;
    std::vector<std::string> faults_;
    // Ordered maps, so the loops over them report faults by rising id and the same shop gives the
    // same list on each run.
    std::map<Int, Holder> accounts_, parties_, products_;  // products_: balance is the stock
    std::map<Int, std::string> categories_;
    std::map<Int, Invoice> invoices_;
    std::map<Int, Cheque> cheques_;
};

}  // namespace

// A new Books for each call, so the counts and sums start empty.
std::vector<std::string> check_books(db::Connection& connection) { return Books(connection).run(); }

// Recognises a shop by its schema and answers false for a file that cannot be opened or queried,
// so a caller need not know what the file is.
bool is_shop(const std::filesystem::path& path) {
    std::error_code error;
    // With the error_code overload a missing or unreadable path gives false instead of an
    // exception.
    if (!std::filesystem::is_regular_file(path, error)) return false;
    auto connection = db::open_read_only(path.string(), std::chrono::milliseconds(1000));
    if (!connection) return false;
    auto tables = db::query_int64(*connection,
                                  "SELECT count(*) FROM sqlite_schema WHERE type='table' AND name IN ('accounts', "
                                  "'categories', 'parties', 'products', 'invoices', 'invoice_items', "
                                  "'stock_movements', 'cheques', 'transactions', 'product_images')");
    // The number must equal the count of names in the query; adding a name without raising it
    // would turn away each file that has all the tables.
    if (!tables || *tables != 10) return false;
    // The tables alone are not enough. Books reads products.own_buy_price, so a shop without that
    // column would give faults about unreadable rows instead of its books.
    auto migrated = db::query_int64(
        *connection, "SELECT count(*) FROM pragma_table_info('products') WHERE name IN ('code', 'own_buy_price')");
    return migrated && *migrated == 2;
}

// A file that is not a shop passes without a word, while a shop that cannot be opened again for
// the check is a failure.
void expect_books_kept(const std::filesystem::path& path) {
    if (!is_shop(path)) return;
    auto connection = db::open_read_only(path.string(), std::chrono::milliseconds(5000));
    if (!connection) {
        ADD_FAILURE() << "checking the books of " << path << ": " << connection.error();
        return;
    }
    // ADD_FAILURE does not stop the test, so each fault in the list is reported as a failure of
    // its own.
    for (const std::string& fault : check_books(*connection)) ADD_FAILURE() << path.filename() << ": " << fault;
}

}  // namespace velmora::testing
