// The command table: every area's commands, in one list.
#include "commands/backup.hpp"
#include "commands/export.hpp"
#include "commands/handlers.hpp"
#include "commands/sample.hpp"

namespace velmora {

std::vector<CommandSpec> core_commands() {
    std::vector<CommandSpec> table;
    // The list holds plain function pointers, so each area's function must have the same
    // signature. An area's commands reach the table only through its entry here, in this order;
    // window_commands is not among them.
    for (auto area : {settings_commands, passcode_commands, maintenance_commands, account_commands, party_commands,
                      product_commands, invoice_commands, money_commands, cheque_commands, report_commands,
                      export_commands, backup_commands, sample_commands}) {
        auto commands = area();
        table.insert(table.end(), commands.begin(), commands.end());
    }
    return table;
}

}  // namespace velmora
