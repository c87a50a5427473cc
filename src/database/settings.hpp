// The settings table `quorva_settings`: text keys and text values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "database/database.hpp"
#include "database/sqlite.hpp"

namespace velmora {

inline constexpr std::string_view kDefaultShopName = "ولمورا";

// The settings keys. The shop's own settings live in the active file (the
// sample shop has its own); the last three belong to velmora.db alone. The
// automatic backup's last failure has its key beside its writer
// (kAutoBackupFailureKey, backup/daily.hpp).
inline constexpr std::string_view kQuorvaNameKey = "quorva_name";
inline constexpr std::string_view kShopPhoneKey = "shop_phone";
inline constexpr std::string_view kShopAddressKey = "shop_address";
inline constexpr std::string_view kInvoiceNoteKey = "invoice_note";
inline constexpr std::string_view kCurrencyUnitKey = "currency_unit";
inline constexpr std::string_view kSetupDoneKey = "setup_done";
inline constexpr std::string_view kSettingsPasswordHashKey = "settings_password_hash";
inline constexpr std::string_view kBackupDestinationKey = "backup_destination";
inline constexpr std::string_view kSampleOpenKey = "sample_open";
inline constexpr std::string_view kWelcomeDoneKey = "welcome_done";

inline constexpr std::string_view kSettingWriteFailed = "ذخیره تنظیمات ناموفق بود";

// The value as stored, or none when the key has no row.
Result<std::optional<std::string>> get_setting(db::Connection& connection, std::string_view key);
// The value as stored, or the empty text when the key has no row.
Result<std::string> get_setting_or_empty(db::Connection& connection, std::string_view key);
// Upserts one key; every write of a value into the table goes through here. A
// failure answers `failed`, ": " and the storage cause, so that each command
// keeps its own sentence.
Status set_setting(db::Connection& connection, std::string_view key, std::string_view value,
                   std::string_view failed = kSettingWriteFailed);

struct QuorvaData {
    std::string quorva_name;
    std::string shop_phone;
    std::string shop_address;
    std::string invoice_note;
    std::string currency_unit;  // "rial" or "toman"
    bool setup_done = false;
};

// The shop's details; the name as stored, whatever its length.
Result<QuorvaData> read_quorva_data(const Database& database);
Status store_invoice_details(std::string_view phone, std::string_view address, std::string_view note,
                             const Database& database);

// The shop name for window titles: the stored name trimmed; "ولمورا" when it is
// missing, blank or unreadable. None when the active file cannot be opened.
// Whole: the window layer cuts a title to what a window takes
// (window_title_for, commands/window.hpp).
std::optional<std::string> read_shop_title(const Database& database);

}  // namespace velmora

namespace velmora {
// The main file's `sample_open`: true exactly when it holds the single character "1".
Result<bool> read_sample_open(db::Connection& connection);
}  // namespace velmora
