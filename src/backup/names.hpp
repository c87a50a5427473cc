// How backup files are named: the UTC time stamp, the name that the retention
// rule recognises, and paths as the text that answers and history rows carry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

// UTC "YYYY-MM-DD_HH-MM-SS" of any Unix time (floor division before 1970).
std::string format_backup_timestamp(std::int64_t unix_seconds);
// "velmora-" + the stamp + ".db": the name of a backup made at that time.
std::string backup_file_name(std::int64_t unix_seconds);
// "velmora-" + 4 digits "-" 2 "-" 2 "_" 2 "-" 2 "-" 2 + ".db", exactly.
bool is_backup_file_name(std::string_view name);
// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace velmora
