// The sample shop: a second database file, sample.db, filled with demo data,
// that every command works on while it is open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"
#include "common/result.hpp"
#include "database/database.hpp"
#include "database/sqlite.hpp"

namespace velmora {

inline constexpr std::string_view kSampleShopName = "صوت و تصویر خودرو آوا (نمونه)";
inline constexpr std::string_view kSampleShopPhone = "021 8844 5120";
inline constexpr std::string_view kSampleShopAddress = "تهران، خیابان جمهوری، پاساژ نور، طبقه اول، واحد 12";

// Deletes a database file and its -wal and -shm companions; missing ones are skipped.
Status remove_sample_files(const std::filesystem::path& path);

// Builds (or with `fresh` false and an existing sample.db, reopens) the sample
// shop and switches the program to it. The flag changes only when every step
// succeeded. Calls are taken one at a time.
Status build_sample_shop(const Database& database, bool fresh, std::int64_t now);

// open_sample, leave_sample, get_sample_status
std::vector<CommandSpec> sample_commands();

}  // namespace velmora
