// The settings table `quorva_settings`: text keys and text values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "database/database.hpp"
#include "database/sqlite.hpp"

namespace velmora {

inline constexpr std::string_view kDefaultShopName = "ولمورا";
// The longest shop name, in code points, as the settings page allows it. Longer
// names are refused when written and cut to this length when read, so a name
// brought in some other way (a restored backup) never reaches a window title
// whole.
inline constexpr std::size_t kShopNameLimit = 60;

// The value as stored, or none when the key has no row.
Result<std::optional<std::string>> get_setting(db::Connection& connection, std::string_view key);
// The value as stored, or the empty text when the key has no row.
Result<std::string> get_setting_or_empty(db::Connection& connection, std::string_view key);
// Upserts one key.
Status set_setting(db::Connection& connection, std::string_view key, std::string_view value);

struct QuorvaData {
    std::string quorva_name;
    std::string shop_phone;
    std::string shop_address;
    std::string invoice_note;
    std::string currency_unit;  // "rial" or "toman"
    bool setup_done = false;
};

// The shop's details; the name cut to kShopNameLimit code points.
Result<QuorvaData> read_quorva_data(const Database& database);
Status store_invoice_details(std::string_view phone, std::string_view address, std::string_view note,
                             const Database& database);

// The shop name for window titles: the stored name cut to kShopNameLimit code
// points, then trimmed; "ولمورا" when it is missing, blank or unreadable. None
// when the active file cannot be opened.
std::optional<std::string> read_shop_title(const Database& database);

}  // namespace velmora

namespace velmora {
// The main file's `sample_open`: true exactly when it holds the single character "1".
Result<bool> read_sample_open(db::Connection& connection);
}  // namespace velmora
