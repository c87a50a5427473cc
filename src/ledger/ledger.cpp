// The checks every writing rule shares, the balance and stock expressions, and
// the emptiness check of a file.
#include "ledger/ledger.hpp"

#include <cassert>
#include <map>
#include <mutex>
#include <tuple>

#include <fmt/format.h>

#include "common/text.hpp"

namespace velmora::ledger {

namespace {
// Bounds what the books may hold and derives balances and stock by summing rows on demand. The
// value checks work on numbers alone, while the id, active-row and turnover checks query the
// connection before a caller writes, returning an error text that can be shown as it is. Balance
// and turnover expressions are macros, so the same SQL text is pasted into the queries here and
// exported as string views. Turnover checks also share one process-wide, mutex-guarded table of
// upper bounds, which must be forgotten when a file's books are replaced by other means than
// ordinary saves.
constexpr std::string_view kReadBooksFailed = "خواندن دفتر ناموفق بود";
}  // namespace

std::string negative_text(std::string_view label) { return fmt::format("{} نمیتواند منفی باشد", label); }
std::string too_large_text(std::string_view label) { return fmt::format("{} بیش از اندازه بزرگ است", label); }
std::string missing_text(std::string_view label) { return fmt::format("{} را وارد کنید", label); }

// Zero passes, as does exactly MAX_AMOUNT. The value comes back unchanged on success, so a caller
// can check and assign in one step.
Result<std::int64_t> check_amount(std::int64_t value, std::string_view label) {
    if (value < 0) return fail(negative_text(label));
    if (value > MAX_AMOUNT) return fail(too_large_text(label));
    return value;
}

// Zero and negative input share the "not entered" message, so negative_text is not used here.
Result<std::int64_t> check_required_amount(std::int64_t value, std::string_view label) {
    if (value <= 0) return fail(missing_text(label));
    if (value > MAX_AMOUNT) return fail(too_large_text(label));
    return value;
}

Result<std::int64_t> check_date(std::int64_t at) {
    if (at < MIN_TIME || at > MAX_TIME) return fail(std::string(kDateOutOfRange));
    return at;
}

Result<std::int64_t> check_not_future(std::int64_t at, std::int64_t now) {
    // The range check comes first, so a time past MAX_TIME is reported as invalid rather than as
    // being in the future. With now = 1,000,000 the last accepted time is 1,043,200, and 1,043,201
    // is refused.
    VCHECK(check_date(at));
    // Compared in 128 bits so that a clock near the end of the range cannot overflow.
    if (static_cast<__int128>(at) <= static_cast<__int128>(now) + FUTURE_GRACE_SECONDS) return at;
    return fail(std::string(kFutureDate));
}

namespace {

// A table name cannot be a bound parameter, so each table has its own fixed statement. EXISTS
// yields 0 for a missing id and for a hidden row alike.
std::string_view active_row_sql(ActiveTable table) {
    switch (table) {
        case ActiveTable::Accounts: return "SELECT EXISTS(SELECT 1 FROM accounts WHERE id=?1 AND active=1)";
        case ActiveTable::Parties: return "SELECT EXISTS(SELECT 1 FROM parties WHERE id=?1 AND active=1)";
        case ActiveTable::Products: return "SELECT EXISTS(SELECT 1 FROM products WHERE id=?1 AND active=1)";
    }
    return {};
}

std::string_view largest_id_sql(IdTable table) {
    switch (table) {
        case IdTable::Accounts: return "SELECT COALESCE(MAX(id), 0) FROM accounts";
        case IdTable::Categories: return "SELECT COALESCE(MAX(id), 0) FROM categories";
        case IdTable::Parties: return "SELECT COALESCE(MAX(id), 0) FROM parties";
        case IdTable::Products: return "SELECT COALESCE(MAX(id), 0) FROM products";
        case IdTable::Invoices: return "SELECT COALESCE(MAX(id), 0) FROM invoices";
        case IdTable::InvoiceItems: return "SELECT COALESCE(MAX(id), 0) FROM invoice_items";
        case IdTable::StockMovements: return "SELECT COALESCE(MAX(id), 0) FROM stock_movements";
        case IdTable::Cheques: return "SELECT COALESCE(MAX(id), 0) FROM cheques";
        case IdTable::Transactions: return "SELECT COALESCE(MAX(id), 0) FROM transactions";
        case IdTable::BackupHistory: return "SELECT COALESCE(MAX(id), 0) FROM backup_history";
    }
    return {};
}

}  // namespace

Status ensure_id_room(db::Connection& connection, IdTable table, std::int64_t count) {
    // The caller must keep count in this range, which keeps the subtraction below from going
    // negative or overflowing. The assert disappears in builds with NDEBUG.
    assert(count >= 0 && count <= MAX_ID);
    auto largest = db::query_int64(connection, largest_id_sql(table));
    if (!largest) return fail(format_error_text(kReadBooksFailed, largest.error()));
    // Written as a subtraction so that nothing is added to the largest id. With the largest id at
    // MAX_ID - 1, one more row fits and two are refused; an empty table reads as 0 through
    // COALESCE.
    if (*largest > MAX_ID - count) return fail(std::string(kBooksFull));
    return {};
}

Status ensure_active_row(db::Connection& connection, ActiveTable table, std::int64_t id, std::string_view message) {
    auto exists = db::query_int64(connection, active_row_sql(table), {id});
    // The caller's message serves both outcomes: alone when the row is missing or hidden, and
    // joined with the cause when the query itself fails.
    if (!exists) return fail(format_error_text(message, exists.error()));
    if (*exists == 0) return fail(std::string(message));
    return {};
}

Status ensure_row_refs_active(db::Connection& connection, std::span<const std::optional<std::int64_t>> account_ids,
                              std::optional<std::int64_t> party_id) {
    // Empty references are skipped, since a row need not name an account or party. Accounts are
    // tested before the party, so the account message wins when both are hidden.
    for (const auto& account : account_ids) {
        if (account) VCHECK(ensure_active_row(connection, ActiveTable::Accounts, *account, kRowAccountDeleted));
    }
    if (party_id) VCHECK(ensure_active_row(connection, ActiveTable::Parties, *party_id, kRowPartyDeleted));
    return {};
}

// SUM over no rows is NULL, and NULL would swallow the whole addition, hence each COALESCE.
// Opening 0, a sale of 500, a receipt of 200 and a pending cheque of 100 that is not issued give
// 500 - 200 - 100 = 200.
#define VELMORA_PARTY_BALANCE                                                                           \
    "(p.opening_balance\n"                                                                              \
    "+ COALESCE((SELECT SUM(CASE WHEN i.kind='sale' THEN i.total_amount ELSE -i.total_amount END)\n"    \
    "FROM invoices i WHERE i.party_id=p.id AND i.status='active'), 0)\n"                                \
    "+ COALESCE((SELECT SUM(CASE WHEN t.kind='payment' THEN t.amount ELSE -t.amount END)\n"             \
    "FROM transactions t WHERE t.party_id=p.id AND t.kind IN ('receipt','payment') AND t.paid=1), 0)\n" \
    "+ COALESCE((SELECT SUM(CASE WHEN c.kind='issued' THEN c.amount ELSE -c.amount END)\n"              \
    "FROM cheques c WHERE c.party_id=p.id AND c.status='pending'), 0))"

// The ELSE branch subtracts every kind other than income and receipt, including a transfer at its
// source account; the second sum adds that transfer at its destination. A new kind of incoming
// money would need adding to the IN list, or it would lower the balance.
#define VELMORA_ACCOUNT_BALANCE                                                                           \
    "(a.opening_balance\n"                                                                                \
    "+ COALESCE((SELECT SUM(CASE WHEN t.kind IN ('income','receipt') THEN t.amount ELSE -t.amount END)\n" \
    "FROM transactions t WHERE t.account_id=a.id AND t.paid=1), 0)\n"                                     \
    "+ COALESCE((SELECT SUM(t.amount) FROM transactions t\n"                                              \
    "WHERE t.to_account_id=a.id AND t.kind='transfer' AND t.paid=1), 0))"

#define VELMORA_PRODUCT_STOCK "COALESCE((SELECT SUM(m.quantity) FROM stock_movements m WHERE m.product_id=pr.id), 0)"

// The filters must match those of VELMORA_PARTY_BALANCE, otherwise the bound no longer covers the
// balance. Opening -300, a sale of 500 and a receipt of 500 leave a balance of -300 but a turnover
// of 1300. TOTAL gives 0.0 for no rows, so no COALESCE is needed.
#define VELMORA_PARTY_TURNOVER                                                                       \
    "(ABS(p.opening_balance)\n"                                                                      \
    "+ (SELECT TOTAL(i.total_amount) FROM invoices i WHERE i.party_id=p.id AND i.status='active')\n" \
    "+ (SELECT TOTAL(t.amount) FROM transactions t\n"                                                \
    "WHERE t.party_id=p.id AND t.kind IN ('receipt','payment') AND t.paid=1)\n"                      \
    "+ (SELECT TOTAL(c.amount) FROM cheques c WHERE c.party_id=p.id AND c.status='pending'))"

#define VELMORA_ACCOUNT_TURNOVER                                                            \
    "(ABS(a.opening_balance)\n"                                                             \
    "+ (SELECT TOTAL(t.amount) FROM transactions t WHERE t.account_id=a.id AND t.paid=1)\n" \
    "+ (SELECT TOTAL(t.amount) FROM transactions t\n"                                       \
    "WHERE t.to_account_id=a.id AND t.kind='transfer' AND t.paid=1))"

// ABS is taken per movement, not on the sum: 5000 in and 5000 out leave a stock of 0 but a
// turnover of 10000.
#define VELMORA_PRODUCT_TURNOVER "(SELECT TOTAL(ABS(m.quantity)) FROM stock_movements m WHERE m.product_id=pr.id)"

const std::string_view PARTY_TURNOVER_SQL = VELMORA_PARTY_TURNOVER;
const std::string_view ACCOUNT_TURNOVER_SQL = VELMORA_ACCOUNT_TURNOVER;
const std::string_view PRODUCT_TURNOVER_SQL = VELMORA_PRODUCT_TURNOVER;

// The turnover (a REAL, exact up to 2^53) as an integer, or ?2 + 1 when it is past ?2.
#define TURNOVER_WITHIN(turnover) "CAST(MIN(" turnover ", ?2 + 1) AS INTEGER)"

namespace {

struct TurnoverQuery {
    std::string_view sql;
    std::string_view label;  // "{}" the row's name
};

// Each statement takes the row id as ?1 and the limit as ?2, and returns the name, then the capped
// turnover. ensure_turnover_room reads the columns in that order.
TurnoverQuery turnover_query(TurnoverOf whose) {
    switch (whose) {
        case TurnoverOf::Account:
            return {"SELECT a.name, " TURNOVER_WITHIN(VELMORA_ACCOUNT_TURNOVER) " FROM accounts a WHERE a.id=?1",
                    "جمع گردش حساب «{}»"};
        case TurnoverOf::Party:
            return {"SELECT p.name, " TURNOVER_WITHIN(VELMORA_PARTY_TURNOVER) " FROM parties p WHERE p.id=?1",
                    "جمع گردش طرفحساب «{}»"};
        case TurnoverOf::Product:
            return {"SELECT pr.name, " TURNOVER_WITHIN(VELMORA_PRODUCT_TURNOVER) " FROM products pr WHERE pr.id=?1",
                    "جمع گردش کالای «{}»"};
    }
    return {};
}

// Bounds over turnovers summed by earlier saves of this process, by file,
// kind and row. Summing a busy account's rows takes a while; most saves add to
// a bound far below MAX_TOTAL and need not sum again.
class KnownTurnovers {
public:
    using Key = std::tuple<std::string, TurnoverOf, std::int64_t>;

    // Raises the bound by `adding` when it stays within MAX_TOTAL.
    bool add_within(const Key& key, std::int64_t adding) {
        std::lock_guard lock(mutex_);
        auto found = bounds_.find(key);
        // False means only that the bound cannot settle the matter, not that the save is refused.
        // A bound of 8.9 x 10^15 with 2 x 10^14 to add fails here, though a fresh sum may turn out
        // lower and pass.
        if (found == bounds_.end() || found->second > MAX_TOTAL - adding) return false;
        found->second += adding;
        return true;
    }
    void set(const Key& key, std::int64_t bound) {
        std::lock_guard lock(mutex_);
        // Dropping every bound costs only new sums later, and keeps the map from growing without
        // limit.
        if (bounds_.size() >= kMaxKept) bounds_.clear();
        bounds_[key] = bound;
    }
    void forget() {
        std::lock_guard lock(mutex_);
        bounds_.clear();
    }

private:
    static constexpr std::size_t kMaxKept = 100'000;
    std::mutex mutex_;
    std::map<Key, std::int64_t> bounds_;
};

// One instance serves all connections of the process; the file name in the key keeps their books
// apart.
KnownTurnovers& known_turnovers() {
    static KnownTurnovers known;
    return known;
}

}  // namespace

void forget_known_turnovers() { known_turnovers().forget(); }

Status ensure_turnover_room(db::Connection& connection, TurnoverOf whose, std::int64_t id, std::int64_t adding) {
    assert(adding >= 0);
    // MAX_TOTAL - adding then becomes -1, which any turnover from zero up exceeds, both in the
    // kept bounds and in the fresh sum.
    if (adding > MAX_TOTAL) adding = MAX_TOTAL + 1;  // refused below, whatever the sum
    const std::string file = connection.file_name();
    const KnownTurnovers::Key key{file, whose, id};
    // Databases without a file name would all share one key, so they skip the kept bounds here and
    // at the end, and are summed each time.
    if (!file.empty() && known_turnovers().add_within(key, adding)) return {};

    const TurnoverQuery query = turnover_query(whose);
    struct Read {
        std::string name;
        std::int64_t turnover = 0;  // MAX_TOTAL + 1 for any past it
    };
    // The lambda gathers every early return of the database calls, so one place below adds the
    // sentence to the cause. An empty optional means no such row, which is distinct from a failed
    // read.
    auto read = [&]() -> Result<std::optional<Read>> {
        VTRY(db::Statement stmt, connection.prepare(query.sql));
        VCHECK(stmt.bind_all({id, MAX_TOTAL}));
        VTRY(bool row, stmt.step());
        if (!row) return std::optional<Read>{};
        Read found;
        VTRY(found.name, stmt.get_text(0));
        VTRY(found.turnover, stmt.get_int64(1));
        return std::optional<Read>(std::move(found));
    }();
    if (!read) return fail(format_error_text(kReadBooksFailed, read.error()));
    if (!*read) return {};  // a missing row is the caller's to report
    const Read& found = **read;
    if (found.turnover > MAX_TOTAL - adding)
        return fail(too_large_text(fmt::format(fmt::runtime(query.label), found.name)));
    // The bound already includes the amount about to be saved. If that save is later rolled back,
    // the bound is merely too high, which leads to a fresh sum rather than a wrong refusal.
    if (!file.empty()) known_turnovers().set(key, found.turnover + adding);
    return {};
}

const std::string_view PARTY_BALANCE_SQL = VELMORA_PARTY_BALANCE;
const std::string_view ACCOUNT_BALANCE_SQL = VELMORA_ACCOUNT_BALANCE;
const std::string_view PRODUCT_STOCK_SQL = VELMORA_PRODUCT_STOCK;

Result<std::int64_t> party_balance(db::Connection& connection, std::int64_t party_id) {
    auto value =
        db::query_int64(connection, "SELECT " VELMORA_PARTY_BALANCE " FROM parties p WHERE p.id=?1", {party_id});
    if (!value) return fail(format_error_text("خواندن مانده طرفحساب ناموفق بود", value.error()));
    return value;
}

Result<std::int64_t> account_balance(db::Connection& connection, std::int64_t account_id) {
    auto value =
        db::query_int64(connection, "SELECT " VELMORA_ACCOUNT_BALANCE " FROM accounts a WHERE a.id=?1", {account_id});
    if (!value) return fail(format_error_text("خواندن موجودی حساب ناموفق بود", value.error()));
    return value;
}

// Stock is the sum of signed movements, in thousandths, so a product with no movements reads 0.
Result<std::int64_t> product_stock(db::Connection& connection, std::int64_t product_id) {
    auto value =
        db::query_int64(connection, "SELECT " VELMORA_PRODUCT_STOCK " FROM products pr WHERE pr.id=?1", {product_id});
    if (!value) return fail(format_error_text("خواندن موجودی کالا ناموفق بود", value.error()));
    return value;
}

std::string format_quantity(std::int64_t quantity) {
    std::int64_t whole = quantity / 1000;  // truncates toward zero
    std::int64_t rest = quantity - whole * 1000;
    if (rest == 0) return fmt::format("{}", whole);
    std::int64_t magnitude = rest < 0 ? -rest : rest;  // |rest| < 1000, no overflow
    // Padding to three digits keeps the place value: 1050 leaves 50, becomes "050", is trimmed to
    // "05" and prints as 1.05. The trimming stops before the text is empty because rest is not
    // zero.
    std::string digits = fmt::format("{:03}", magnitude);
    while (digits.back() == '0') digits.pop_back();
    // A whole part of 0 carries no sign, so -1 needs the minus added to give -0.001, while -1500
    // already gets it from the whole part -1.
    const char* sign = (quantity < 0 && whole == 0) ? "-" : "";
    return fmt::format("{}{}.{}", sign, whole, digits);
}

// Accounts and categories are not counted, so a file holding only those still passes as empty.
Status require_empty_database(db::Connection& connection) {
    auto count = db::query_int64(connection,
                                 "SELECT (SELECT COUNT(*) FROM invoices) + (SELECT COUNT(*) FROM transactions)\n"
                                 "+ (SELECT COUNT(*) FROM cheques) + (SELECT COUNT(*) FROM parties) + (SELECT "
                                 "COUNT(*) FROM products)");
    if (!count) return fail(format_error_text("could not read the database", count.error()));
    if (*count > 0) return fail("the database already has records; demo data is only loaded into an empty one");
    return {};
}

}  // namespace velmora::ledger
