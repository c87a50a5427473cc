// The backup commands: run_backup_now, get_backup_setting, list_backup_history
// and restore_backup. The rules they call live in src/backup/; their headers
// come along for the files that include this one.
#pragma once

#include <vector>

#include "backup/copies.hpp"
#include "backup/daily.hpp"
#include "backup/names.hpp"
#include "backup/restore.hpp"
#include "backup/retention.hpp"
#include "commands/dispatcher.hpp"
#include "commands/json.hpp"
#include "database/copy.hpp"

namespace velmora {

// {"success", "message", "destination"}: the answer of a backup or a restore.
Json backup_outcome_json(const BackupOutcome& outcome);

// run_backup_now, get_backup_setting, set_backup_destination, list_backup_history,
// restore_backup
std::vector<CommandSpec> backup_commands();

}  // namespace velmora
