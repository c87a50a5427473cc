// Start-up steps that need no window: the data folder, the main database and the
// sample shop left open at the last exit.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "database/database.hpp"

namespace velmora {

inline constexpr const char* kAppIdentifier = "com.velmora.app";

// $XDG_DATA_HOME (when absolute) or ~/.local/share, joined with the identifier.
Result<std::filesystem::path> resolve_data_dir();

// Creates the folder and `backups` (both private to the user, 0700; a data
// folder and database files that others could reach are closed to them),
// initialises velmora.db (made private, 0600), reopens sample.db when the main
// file says it was open. Gives the state to register.
Result<Database> prepare_data(const std::filesystem::path& data_dir);

}  // namespace velmora
