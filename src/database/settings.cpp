// Reads and writes the text keys of `quorva_settings`, and the shop's details
// gathered from them.
#include "database/settings.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace velmora {

namespace {

// Keeps a missing row (none) apart from a stored empty text. A value that is not text, NULL
// included, is a failure from get_text. The error is the bare cause; the callers put their own
// sentence before it.
Result<std::optional<std::string>> read_value(db::Connection& connection, std::string_view key) {
    VTRY(db::Statement stmt, connection.prepare("SELECT value FROM quorva_settings WHERE key=?1"));
    VCHECK(stmt.bind_all({key}));
    VTRY(bool row, stmt.step());
    if (!row) return std::optional<std::string>{};
    VTRY(std::string value, stmt.get_text(0));
    return std::optional<std::string>(std::move(value));
}

// Reads the stored shop name; none when there is no row.
Result<std::optional<std::string>> read_stored_name(db::Connection& connection) {
    // Like read_value, this hands back the bare cause, because read_quorva_data reports it while
    // read_shop_title drops it.
    VTRY(db::Statement stmt, connection.prepare("SELECT value FROM quorva_settings WHERE key='quorva_name'"));
    VTRY(bool row, stmt.step());
    if (!row) return std::optional<std::string>{};
    VTRY(std::string value, stmt.get_text(0));
    return std::optional<std::string>(std::move(value));
}

}  // namespace

Result<std::optional<std::string>> get_setting(db::Connection& connection, std::string_view key) {
    auto value = read_value(connection, key);
    if (!value) return fail(format_error_text("خواندن تنظیمات ناموفق بود", value.error()));
    return value;
}

// After this call a missing row and a stored empty text look the same; use get_setting where the
// difference matters.
Result<std::string> get_setting_or_empty(db::Connection& connection, std::string_view key) {
    auto value = read_value(connection, key);
    if (!value) return fail(format_error_text("خواندن مشخصات فاکتور ناموفق بود", value.error()));
    return value->value_or(std::string());
}

// Opens no transaction of its own: the write joins one the caller has begun, as in
// store_invoice_details, and otherwise commits by itself.
Status set_setting(db::Connection& connection, std::string_view key, std::string_view value, std::string_view failed) {
    auto written = [&]() -> Result<std::int64_t> {
        VTRY(db::Statement stmt, connection.prepare("INSERT INTO quorva_settings(key, value) VALUES (?1, ?2) "
                                                    "ON CONFLICT(key) DO UPDATE SET value=excluded.value"));
        return stmt.execute({key, value});
    }();
    if (!written) return fail(format_error_text(failed, written.error()));
    return {};
}

// All values come from one connection, and the first read that fails ends the whole call, so a
// partly filled result is never returned.
Result<QuorvaData> read_quorva_data(const Database& database) {
    VTRY(db::Connection connection, open_active(database));
    QuorvaData data;
    VTRY(data.shop_phone, get_setting_or_empty(connection, kShopPhoneKey));
    VTRY(data.shop_address, get_setting_or_empty(connection, kShopAddressKey));
    VTRY(data.invoice_note, get_setting_or_empty(connection, kInvoiceNoteKey));
    // A missing, empty or blank name becomes kDefaultShopName. Trimming serves only that test.
    auto name = read_stored_name(connection);
    if (!name) return fail(format_error_text("خواندن نام مجموعه ناموفق بود", name.error()));
    // As stored, with its white space, whatever its length.
    data.quorva_name = *name && !trim(**name).empty() ? std::move(**name) : std::string(kDefaultShopName);
    VTRY(std::string unit, get_setting_or_empty(connection, kCurrencyUnitKey));
    // Only the exact text "rial" selects rial; a missing row or any other text falls back to
    // "toman".
    data.currency_unit = unit == "rial" ? "rial" : "toman";
    VTRY(std::string done, get_setting_or_empty(connection, kSetupDoneKey));
    data.setup_done = done == "1";
    return data;
}

// Saves the three details together or not at all. The limits apply after trimming, so a
// 60-character phone with a trailing space still fits, while 61 characters are refused.
Status store_invoice_details(std::string_view phone, std::string_view address, std::string_view note,
                             const Database& database) {
    constexpr std::string_view kFailed = "ذخیره مشخصات فاکتور ناموفق بود";
    struct Field {
        std::string_view value;
        std::string_view key;
        std::string_view label;
        std::size_t limit;
    };
    const Field fields[] = {
        {phone, kShopPhoneKey, "تلفن", 60},
        {address, kShopAddressKey, "نشانی", 200},
        {note, kInvoiceNoteKey, "توضیح پایین فاکتور", 400},
    };

    VTRY(db::Connection connection, open_active(database));
    // Declared after the connection, so it is destroyed first and its rollback still has an open
    // connection to run on.
    db::Transaction transaction(connection);
    if (auto begun = transaction.begin(); !begun) return fail(format_error_text(kFailed, begun.error()));
    for (const Field& field : fields) {
        std::string value = trim(field.value);
        // A refusal here also rolls back the fields already written: a note that is too long
        // leaves the old phone and address in place.
        if (code_point_count(value) > field.limit)
            return fail(fmt::format("{} حداکثر {} نویسه است", field.label, field.limit));
        VCHECK(set_setting(connection, field.key, value, kFailed));
    }
    if (auto committed = transaction.commit(); !committed) return fail(format_error_text(kFailed, committed.error()));
    return {};
}

// A name that cannot be read is treated like a missing one, so a title is still available; only a
// failed open gives none.
std::optional<std::string> read_shop_title(const Database& database) {
    auto connection = open_active(database);
    if (!connection) return std::nullopt;
    auto name = read_stored_name(*connection);
    std::string trimmed = (name && *name) ? trim(**name) : std::string();
    if (trimmed.empty()) return std::string(kDefaultShopName);
    return trimmed;
}

}  // namespace velmora

namespace velmora {
Result<bool> read_sample_open(db::Connection& connection) {
    // A missing row, an empty text or "0" gives false, while a failed read stays an error, so the
    // caller can tell "closed" from "unknown".
    VTRY(std::optional<std::string> value, get_setting(connection, kSampleOpenKey));
    return value && *value == "1";
}
}  // namespace velmora
