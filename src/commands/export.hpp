// The export of every record, and saving the files the pages build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"

namespace velmora {

inline constexpr std::size_t MAX_EXPORT_FILE_BYTES = 67108864;  // 64 MiB
// The refusal of a file over that size, also given by the transports to bytes too
// many to be handed over at all.
inline constexpr std::string_view EXPORT_TOO_LARGE_TEXT = "فایل خروجی بیش از اندازه بزرگ است";

// The proposed file name cleaned of forbidden characters, at most 80 characters,
// trimmed of white space and dots; "invoice" when nothing is left.
std::string clean_export_file_name(std::string_view proposed);

// The chosen path with the format's extension (kept when it is already there,
// ignoring ASCII case; appended otherwise).
std::filesystem::path with_export_extension(const std::filesystem::path& chosen, std::string_view extension);

// Writes the bytes beside the target under a temporary name and renames them into
// place. With `replace` false an existing file is never replaced. The file keeps the
// mode of the one it replaces; a new one gets 0666 less the process's umask.
Status write_file_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> data, bool replace);

// export_records, save_export_file
std::vector<CommandSpec> export_commands();

}  // namespace velmora
