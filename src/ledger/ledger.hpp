// Rules every writing command of the books applies the same way, and the
// expressions from which balances and stock are always summed.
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
inline constexpr std::int64_t FUTURE_GRACE_SECONDS = 43'200;        // 12 hours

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
