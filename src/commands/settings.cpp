// The commands of the shop's own settings: its name, invoice details, unit of
// money and first-run state.
#include "database/settings.hpp"
#include "commands/handlers.hpp"
#include "commands/window.hpp"
#include "common/text.hpp"

namespace velmora {
namespace {

Json quorva_json(const QuorvaData& data) {
    Json json = Json::object();
    json["quorvaName"] = data.quorva_name;
    json["shopPhone"] = data.shop_phone;
    json["shopAddress"] = data.shop_address;
    json["invoiceNote"] = data.invoice_note;
    json["currencyUnit"] = data.currency_unit;
    json["setupDone"] = data.setup_done;
    return json;
}

// Upserts one key on the active file; a failure answers the given sentence and the cause.
Status store_setting(const Database& database, std::string_view key, std::string_view value, std::string_view failed) {
    // The connection is opened for this one write and belongs to this call. A failure to open
    // returns before anything is written.
    VTRY(db::Connection connection, open_active(database));
    return set_setting(connection, key, value, failed);
}

Answer get_quorva_data(Call& call) {
    VTRY(Database database, call.database());
    VTRY(QuorvaData data, read_quorva_data(database));
    return Reply::json(quorva_json(data));
}

// A blank name is not an error: "  Ava  " is stored as "Ava", while a text of spaces alone is
// stored as kDefaultShopName.
Answer set_quorva_name(Call& call) {
    VTRY(std::string argument, call.args.text("name"));
    VTRY(Database database, call.database());
    std::string name = trim(argument);
    if (name.empty()) name = kDefaultShopName;
    // No length limit: the name is stored and answered whole; only the window's
    // title is cut.
    VCHECK(store_setting(database, kQuorvaNameKey, name, "ذخیره نام برنامه ناموفق بود"));
    // The window is retitled only after the name is stored, so a failed write leaves the old title
    // standing. Without a host the name is still saved.
    if (call.host() != nullptr) title_main_window(*call.host(), name);
    // The page gets back the name as stored, which may differ from what it sent after the trim or
    // the default.
    return Reply::json(name);
}

// The three texts are read before anything is stored, so a call that lacks one of them changes
// nothing.
Answer set_invoice_details(Call& call) {
    VTRY(std::string phone, call.args.text("phone"));
    VTRY(std::string address, call.args.text("address"));
    VTRY(std::string note, call.args.text("note"));
    VTRY(Database database, call.database());
    VCHECK(store_invoice_details(phone, address, note, database));
    return Reply::null();
}

Answer set_currency_unit(Call& call) {
    VTRY(std::string unit, call.args.text("unit"));
    VTRY(Database database, call.database());
    // The match is exact, so "Toman" or " rial" is refused, and this happens before the file is
    // opened for writing.
    if (unit != "rial" && unit != "toman") return fail("واحد پول نامعتبر است");
    VCHECK(store_setting(database, kCurrencyUnitKey, unit, "ذخیره واحد پول ناموفق بود"));
    return Reply::null();
}

// Stores "1", the exact text get_sample_status tests this key for. Running it again writes the
// same value.
Answer finish_setup(Call& call) {
    VTRY(Database database, call.database());
    VCHECK(store_setting(database, kSetupDoneKey, "1", "ذخیره تنظیمات اولیه ناموفق بود"));
    return Reply::null();
}

}  // namespace

std::vector<CommandSpec> settings_commands() {
    return {
        {"get_quorva_data", get_quorva_data, Access::read},
        {"set_quorva_name", set_quorva_name, Access::write},
        {"set_invoice_details", set_invoice_details, Access::write},
        {"set_currency_unit", set_currency_unit, Access::write},
        {"finish_setup", finish_setup, Access::write},
    };
}

}  // namespace velmora
