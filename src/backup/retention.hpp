// Retention: each backup folder keeps its seven newest backup files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace velmora {

inline constexpr std::size_t kBackupsKept = 7;

// Keeps the `keep` newest backup files of the folder besides `written`, which is
// never removed, and removes temporary files of copies cut short a day or more
// ago. Failures are ignored.
void prune_backups(const std::filesystem::path& folder, std::string_view written, std::size_t keep);

}  // namespace velmora
