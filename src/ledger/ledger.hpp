// The ledger: the rules of the books over one SQLite connection. It knows
// nothing of commands, JSON or windows; callers pass the time ("now") in.
//
// What holds everywhere in it:
//  1. Amounts are whole rials in 64 bits. Every amount typed is 0..MAX_AMOUNT
//     (10^15); an opening balance may be negative, within the same bound.
//  2. Quantities and stock are thousandths of a unit (1000 is one). A line's
//     amount is (quantity x unit price + 500) / 1000, worked in 128 bits. No
//     sale, count or cancelled purchase takes a product's stock below zero.
//  3. Balances and stock are never stored: they are summed from the rows, every
//     time, by PARTY_BALANCE_SQL, ACCOUNT_BALANCE_SQL and PRODUCT_STOCK_SQL.
//  4. A party's balance is positive while the party owes the shop (a sale, a
//     payment to the party, a pending issued cheque add to it) and negative
//     while the shop owes the party. An account's balance is the money in it:
//     its opening balance, plus income, receipts and transfers in, less the rest
//     of its paid rows. Unpaid rows and cancelled invoices count nowhere.
//  5. Accounts, parties and products that rows refer to are never deleted:
//     they are hidden with active = 0 and drop out of the lists, while the rows
//     keep them. A change to a money row whose account or party is hidden is
//     refused (kRowAccountDeleted, kRowPartyDeleted).
//  6. A product's buy price is the unit cost of its newest active purchase with
//     a positive cost (a purchase discount spread over the lines) or the price
//     last typed in the product form (own_buy_price), which may stand over a
//     purchase's; with no such purchase, own_buy_price. Saving and cancelling
//     a purchase keep it so.
//  7. A write of more than one row happens in one transaction: it lands whole
//     or not at all. Invoice numbers run per kind; a cancelled invoice keeps
//     its number.
//  8. Times are Unix seconds. A dated entry may lie at most
//     FUTURE_GRACE_SECONDS ahead of now.
//  9. Errors are the Persian sentences the pages show; a failure of the
//     database carries the operation's sentence before the cause.
// 10. What the books may hold is bounded, the same for every save and for a
//     restored backup (which is refused when it holds what no save could
//     write): row ids and invoice numbers run 1..MAX_ID; every time lies in
//     MIN_TIME..MAX_TIME; the turnover of an account, a party or a product
//     (every term of its balance or stock counted positive, its opening balance
//     with them) stays within MAX_TOTAL. So no sum a list adds can overflow,
//     and every id, time and balance reads exactly in the pages.
//
// This header holds the checks every writing rule applies the same way and the
// balance and stock expressions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "database/sqlite.hpp"

namespace velmora::ledger {

inline constexpr std::int64_t MAX_AMOUNT = 1'000'000'000'000'000;  // 10^15, inclusive
inline constexpr std::int64_t FUTURE_GRACE_SECONDS = 43'200;       // 12 hours
// Well inside the 2^53 up to which the pages read numbers exactly, and further
// than any shop can count.
inline constexpr std::int64_t MAX_ID = 1'000'000'000'000'000;
inline constexpr std::int64_t MIN_TIME = -2'208'988'800;   // 1900-01-01 00:00:00 UTC
inline constexpr std::int64_t MAX_TIME = 253'402'300'799;  // 9999-12-31 23:59:59 UTC
// The largest round figure below 2^53.
inline constexpr std::int64_t MAX_TOTAL = 9'000'000'000'000'000;

inline constexpr std::string_view kPaymentAmountLabel = "مبلغ پرداخت";
inline constexpr std::string_view kFutureDate = "تاریخ نمیتواند در آینده باشد";
inline constexpr std::string_view kDateOutOfRange = "تاریخ نامعتبر است";
inline constexpr std::string_view kBooksFull = "دفتر به بیشترین شمار ردیف رسیده است و ردیف تازهای نمیپذیرد";
inline constexpr std::string_view kRowAccountDeleted =
    "حساب این ردیف حذف شده است؛ تغییر آن موجودی حساب حذفشده را عوض میکند";
inline constexpr std::string_view kRowPartyDeleted =
    "طرفحساب این ردیف حذف شده است؛ تغییر آن مانده طرفحساب حذفشده را عوض میکند";

// Field-check templates, "{}" being the field's Persian label.
std::string negative_text(std::string_view label);   // "{} نمیتواند منفی باشد"
std::string too_large_text(std::string_view label);  // "{} بیش از اندازه بزرگ است"
std::string missing_text(std::string_view label);    // "{} را وارد کنید"

// 0..MAX_AMOUNT.
Result<std::int64_t> check_amount(std::int64_t value, std::string_view label);
// 1..MAX_AMOUNT; below 1 counts as not entered ("{} را وارد کنید").
Result<std::int64_t> check_required_amount(std::int64_t value, std::string_view label);
// An opening balance may lie on either side of zero, within MAX_AMOUNT. Written
// without std::abs, which is undefined for the most negative value.
inline bool within_amount_bound(std::int64_t value) { return value >= -MAX_AMOUNT && value <= MAX_AMOUNT; }
// The size of a value within_amount_bound.
inline std::int64_t magnitude(std::int64_t value) { return value < 0 ? -value : value; }
// Refuses a time outside MIN_TIME..MAX_TIME (kDateOutOfRange).
Result<std::int64_t> check_date(std::int64_t at);
// check_date, and refuses a time more than FUTURE_GRACE_SECONDS after now.
Result<std::int64_t> check_not_future(std::int64_t at, std::int64_t now);

// The tables whose rows take new ids; the SQL is chosen from this set.
enum class IdTable {
    Accounts,
    Categories,
    Parties,
    Products,
    Invoices,
    InvoiceItems,
    StockMovements,
    Cheques,
    Transactions,
    BackupHistory
};
// Succeeds when `count` more rows of the table still get ids within MAX_ID
// (SQLite gives a new row the largest id plus one); else kBooksFull.
Status ensure_id_room(db::Connection& connection, IdTable table, std::int64_t count = 1);

// Whose turnover a save adds to.
enum class TurnoverOf { Account, Party, Product };
// Succeeds when the row's turnover, with `adding` more, stays within MAX_TOTAL;
// else "{} بیش از اندازه بزرگ است" for the row's turnover ("جمع گردش حساب «نام»").
// The turnover is read in floating point, which cannot overflow and is exact
// up to 2^53, past MAX_TOTAL.
Status ensure_turnover_room(db::Connection& connection, TurnoverOf whose, std::int64_t id, std::int64_t adding);
// ensure_turnover_room sums a row's turnover once and then keeps, for this
// process, a bound over it that each save raises by what it adds (a change
// that takes away leaves the bound above the truth, and a bound that would
// refuse a save is summed afresh first). Whatever replaces a file's books
// other than the ledger's saves (a restore, the sample shop's build) forgets
// the bounds.
void forget_known_turnovers();

// The tables whose rows carry an `active` flag; the SQL is chosen from this set,
// never built from text.
enum class ActiveTable { Accounts, Parties, Products };

// Succeeds when the row exists with active = 1; else the caller's message.
Status ensure_active_row(db::Connection& connection, ActiveTable table, std::int64_t id, std::string_view message);
// Guards a change to an existing money row against deleted accounts or party.
Status ensure_row_refs_active(db::Connection& connection, std::span<const std::optional<std::int64_t>> account_ids,
                              std::optional<std::int64_t> party_id);

// Scalar expressions over one row aliased p (parties), a (accounts), pr (products).
extern const std::string_view PARTY_BALANCE_SQL;
extern const std::string_view ACCOUNT_BALANCE_SQL;
extern const std::string_view PRODUCT_STOCK_SQL;
// Their turnovers, as REAL: the same terms, each counted positive.
extern const std::string_view PARTY_TURNOVER_SQL;
extern const std::string_view ACCOUNT_TURNOVER_SQL;
extern const std::string_view PRODUCT_TURNOVER_SQL;

Result<std::int64_t> party_balance(db::Connection& connection, std::int64_t party_id);
Result<std::int64_t> account_balance(db::Connection& connection, std::int64_t account_id);
Result<std::int64_t> product_stock(db::Connection& connection, std::int64_t product_id);

// A quantity in thousandths as text: 1500 -> "1.5", -1 -> "-0.001".
std::string format_quantity(std::int64_t quantity);

// Fails unless the file has no invoices, money rows, cheques, parties or products.
Status require_empty_database(db::Connection& connection);

}  // namespace velmora::ledger
