// Reads and writes the text keys of `quorva_settings`, and the shop's details
// gathered from them.
#include "database/settings.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace velmora {

namespace {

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

Result<std::string> get_setting_or_empty(db::Connection& connection, std::string_view key) {
    auto value = read_value(connection, key);
    if (!value) return fail(format_error_text("خواندن مشخصات فاکتور ناموفق بود", value.error()));
    return value->value_or(std::string());
}

Status set_setting(db::Connection& connection, std::string_view key, std::string_view value) {
    auto written = [&]() -> Result<std::int64_t> {
        VTRY(db::Statement stmt, connection.prepare("INSERT INTO quorva_settings(key, value) VALUES (?1, ?2) "
                                                    "ON CONFLICT(key) DO UPDATE SET value=excluded.value"));
        return stmt.execute({key, value});
    }();
    if (!written) return fail(format_error_text("ذخیره تنظیمات ناموفق بود", written.error()));
    return {};
}

Result<QuorvaData> read_quorva_data(const Database& database) {
    VTRY(db::Connection connection, open_active(database));
    QuorvaData data;
    VTRY(data.shop_phone, get_setting_or_empty(connection, "shop_phone"));
    VTRY(data.shop_address, get_setting_or_empty(connection, "shop_address"));
    VTRY(data.invoice_note, get_setting_or_empty(connection, "invoice_note"));
    auto name = read_stored_name(connection);
    if (!name) return fail(format_error_text("خواندن نام مجموعه ناموفق بود", name.error()));
    const std::string_view stored = *name ? first_code_points(**name, kShopNameLimit) : std::string_view();
    data.quorva_name = trim(stored).empty() ? std::string(kDefaultShopName) : std::string(stored);
    VTRY(std::string unit, get_setting_or_empty(connection, "currency_unit"));
    data.currency_unit = unit == "rial" ? "rial" : "toman";
    VTRY(std::string done, get_setting_or_empty(connection, "setup_done"));
    data.setup_done = done == "1";
    return data;
}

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
        {phone, "shop_phone", "تلفن", 60},
        {address, "shop_address", "نشانی", 200},
        {note, "invoice_note", "توضیح پایین فاکتور", 400},
    };

    VTRY(db::Connection connection, open_active(database));
    db::Transaction transaction(connection);
    if (auto begun = transaction.begin(); !begun) return fail(format_error_text(kFailed, begun.error()));
    for (const Field& field : fields) {
        std::string value = trim(field.value);
        if (code_point_count(value) > field.limit)
            return fail(fmt::format("{} حداکثر {} نویسه است", field.label, field.limit));
        auto written = [&]() -> Result<std::int64_t> {
            VTRY(db::Statement stmt, connection.prepare("INSERT INTO quorva_settings(key, value) VALUES (?1, ?2) "
                                                        "ON CONFLICT(key) DO UPDATE SET value=excluded.value"));
            return stmt.execute({field.key, std::string_view(value)});
        }();
        if (!written) return fail(format_error_text(kFailed, written.error()));
    }
    if (auto committed = transaction.commit(); !committed) return fail(format_error_text(kFailed, committed.error()));
    return {};
}

std::optional<std::string> read_shop_title(const Database& database) {
    auto connection = open_active(database);
    if (!connection) return std::nullopt;
    auto name = read_stored_name(*connection);
    // Cut as read_quorva_data cuts it, so that the pages and the windows agree.
    std::string trimmed = (name && *name) ? trim(first_code_points(**name, kShopNameLimit)) : std::string();
    if (trimmed.empty()) return std::string(kDefaultShopName);
    return trimmed;
}

}  // namespace velmora

namespace velmora {
Result<bool> read_sample_open(db::Connection& connection) {
    VTRY(std::optional<std::string> value, get_setting(connection, "sample_open"));
    return value && *value == "1";
}
}  // namespace velmora
