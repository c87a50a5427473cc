// Restore: replaces the content of velmora.db with a backup the user picked,
// after checking that the file is a whole backup of this program and writing a
// safety copy of the live data.
#pragma once

#include <cstdint>
#include <filesystem>

#include "backup/copies.hpp"
#include "common/result.hpp"
#include "database/copy.hpp"
#include "database/database.hpp"

namespace velmora {

// The checks, safety copy and copy of a restore; `now` stamps the safety copy
// and the history row.
//
// The backup is copied into a private working copy beside velmora.db, brought
// to the current schema there and checked whole: its schema must then be
// exactly what the migrations make, object by object, and every value one the
// core itself would write. The history row and this computer's own settings
// (the backup folder, the sample shop's state) go into the working copy too,
// and only then is it copied over velmora.db, in one transaction. A refused or
// failed restore leaves velmora.db as it was; nothing can fail once its
// content has changed.
Result<BackupOutcome> restore_worker(const Database& database, const std::filesystem::path& source, std::int64_t now);

// Removes working copies that a restore killed in its course left in the data
// folder (those of processes that no longer run).
void remove_abandoned_working_copies(const std::filesystem::path& data_dir);

}  // namespace velmora
