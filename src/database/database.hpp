// The state every command receives: the data folder and the shared sample-mode
// flag. It holds no connection; each command opens its own.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "database/sqlite.hpp"

namespace velmora {

inline constexpr const char* kMainFileName = "velmora.db";
inline constexpr const char* kSampleFileName = "sample.db";
inline constexpr const char* kSampleBuildingFileName = "sample-building.db";
inline constexpr const char* kBackupsFolderName = "backups";

struct Database {
    std::filesystem::path data_dir;
    // Shared by every clone; absent in a main-only copy.
    std::shared_ptr<std::atomic<bool>> sample_flag;

    Database() = default;
    explicit Database(std::filesystem::path dir, bool sample_open = false)
        : data_dir(std::move(dir)), sample_flag(std::make_shared<std::atomic<bool>>(sample_open)) {}

    std::filesystem::path main_path() const { return data_dir / kMainFileName; }
    std::filesystem::path sample_path() const { return data_dir / kSampleFileName; }
    // sample.db while the flag is present and set, else velmora.db; read afresh each time.
    std::filesystem::path active_path() const;
    bool sample_active() const { return sample_flag && sample_flag->load(); }
    void set_sample_active(bool on) const {
        if (sample_flag) sample_flag->store(on);
    }
    // A copy without the flag, whose active file is always velmora.db.
    Database main_only() const;
};

// A new connection with the connection settings applied.
Result<db::Connection> open_connection(const std::filesystem::path& path);
// Opens the active file of the moment.
Result<db::Connection> open_active(const Database& database);
// Runs the migrations on the active file.
Status migrate_active_database(const Database& database);

}  // namespace velmora
