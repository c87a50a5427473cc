// The command handlers of each area, as entries of the command table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"

namespace velmora {

std::vector<CommandSpec> settings_commands();     // shop settings
std::vector<CommandSpec> passcode_commands();     // settings pass code
std::vector<CommandSpec> maintenance_commands();  // reset_database
std::vector<CommandSpec> account_commands();      // accounts and categories
std::vector<CommandSpec> party_commands();        // customers and suppliers
std::vector<CommandSpec> product_commands();      // products, stock, pictures
std::vector<CommandSpec> invoice_commands();      // sale and purchase invoices
std::vector<CommandSpec> money_commands();        // money rows
std::vector<CommandSpec> cheque_commands();       // cheques
std::vector<CommandSpec> report_commands();       // report rows

// The pass-code digest: SHA-256 over the tag, a NUL byte, then each part as its
// big-endian 64-bit length and its bytes; 64 lower-case hexadecimal characters.
std::string settings_digest(std::string_view tag, const std::vector<std::string>& parts);
extern const std::string_view PASS_CODE_TAG;

}  // namespace velmora
