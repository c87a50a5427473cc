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
// and the history row. A backup holding anything the program's own schema
// never has (a trigger, a view, a table or index of another name) is refused
// before the live file is touched.
Result<BackupOutcome> restore_worker(const Database& database, const std::filesystem::path& source,
                                     std::int64_t now);

}  // namespace velmora
