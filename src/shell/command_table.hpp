// Every command the pages can call, in one table shared by the program and the
// page server.
#pragma once

#include <vector>

#include "commands/dispatcher.hpp"

namespace velmora::shell {

std::vector<CommandSpec> program_commands();

}  // namespace velmora::shell
