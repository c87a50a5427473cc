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

inline constexpr std::string_view kPaymentAmountLabel = "مبلغ پرداخت";
inline constexpr std::string_view kFutureDate = "تاریخ نمیتواند در آینده باشد";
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
// Refuses a time more than FUTURE_GRACE_SECONDS after now.
Result<std::int64_t> check_not_future(std::int64_t at, std::int64_t now);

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

Result<std::int64_t> party_balance(db::Connection& connection, std::int64_t party_id);
Result<std::int64_t> account_balance(db::Connection& connection, std::int64_t account_id);
Result<std::int64_t> product_stock(db::Connection& connection, std::int64_t product_id);

// A quantity in thousandths as text: 1500 -> "1.5", -1 -> "-0.001".
std::string format_quantity(std::int64_t quantity);

// Fails unless the file has no invoices, money rows, cheques, parties or products.
Status require_empty_database(db::Connection& connection);

}  // namespace velmora::ledger
