#include "commands/handlers.hpp"

namespace velmora {

std::vector<CommandSpec> core_commands() {
    std::vector<CommandSpec> table;
    for (auto area : {settings_commands, passcode_commands, maintenance_commands, held_commands}) {
        auto commands = area();
        table.insert(table.end(), commands.begin(), commands.end());
    }
    return table;
}

}  // namespace velmora
