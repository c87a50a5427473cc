// Pruning a backup folder to its newest copies; names of any other shape, and a
// copy still being written, are left alone.
#include "backup/retention.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "backup/names.hpp"
#include "common/text.hpp"
#include "database/copy.hpp"

namespace velmora {

namespace {
constexpr std::int64_t kStalePartialAge = 86400;  // a copy in progress never takes a day
}  // namespace

void prune_backups(const std::filesystem::path& folder, std::string_view written, std::size_t keep) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return;
    std::vector<std::string> names;
    const auto now = fs::file_time_type::clock::now();
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().native();
        if (!valid_utf8(name)) continue;
        if (is_backup_file_name(name)) {
            if (name != written) names.push_back(name);
            continue;
        }
        // A copy cut short (the process was killed) leaves its temporary file;
        // one a day old belongs to no copy still running.
        const auto marker = name.find(kPartialMarker);
        if (marker != std::string::npos && is_backup_file_name(name.substr(0, marker))) {
            std::error_code ignored;
            auto written_at = fs::last_write_time(it->path(), ignored);
            if (!ignored && now - written_at > std::chrono::seconds(kStalePartialAge)) fs::remove(it->path(), ignored);
        }
    }
    std::sort(names.begin(), names.end());
    // The copy just written counts as one of the kept files, whatever its name sorts as.
    const std::size_t others = keep > 0 ? keep - 1 : 0;
    if (names.size() <= others) return;
    // Only files are deleted: a folder that happens to carry such a name counts
    // but stays, as does any file that will not go.
    for (std::size_t i = 0; i < names.size() - others; ++i) (void)::unlink((folder / names[i]).c_str());
}

}  // namespace velmora
