// The program's command table: the core's commands and the window commands.
#include "shell/command_table.hpp"

#include "commands/window.hpp"

namespace velmora::shell {

std::vector<CommandSpec> program_commands() {
    std::vector<CommandSpec> table = core_commands();
    for (const CommandSpec& entry : window_commands()) table.push_back(entry);
    return table;
}

}  // namespace velmora::shell
