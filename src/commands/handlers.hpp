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
// list_categories, save_party, delete_product_image, delete_transaction, set_backup_destination
std::vector<CommandSpec> held_commands();

// The pass-code digest: SHA-256 over the tag, a NUL byte, then each part as its
// big-endian 64-bit length and its bytes; 64 lower-case hexadecimal characters.
std::string settings_digest(std::string_view tag, const std::vector<std::string>& parts);
extern const std::string_view PASS_CODE_TAG;

}  // namespace velmora
