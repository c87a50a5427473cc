// What the real-window checks share: a tally of named checks, a temporary work
// folder, and running the program's own main window (its compiled-in
// configuration and plugins) on one page of the check's own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <glib.h>

#include "shell/asset_builder.hpp"
#include "shell/config.hpp"
#include "shell/shell.hpp"

namespace velmora::shell::check {

struct Tally {
    int passed = 0, failed = 0;

    void check(const std::string& name, bool ok) {
        (ok ? passed : failed)++;
        std::printf("%s %s\n", ok ? "ok  " : "FAIL", name.c_str());
        std::fflush(stdout);
    }
    // Prints the count; the exit status the shell should end with.
    int report() const {
        std::printf("%d passed, %d failed\n", passed, failed);
        std::fflush(stdout);
        return failed == 0 ? 0 : 1;
    }
};

// A fresh temporary folder, removed with everything in it when dropped.
class WorkFolder {
public:
    static std::optional<WorkFolder> make(const char* pattern) {
        gchar* folder = g_dir_make_tmp(pattern, nullptr);
        if (folder == nullptr) return std::nullopt;
        WorkFolder work{std::filesystem::path(folder)};
        g_free(folder);
        return work;
    }
    WorkFolder(WorkFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    WorkFolder& operator=(WorkFolder&&) = delete;
    ~WorkFolder() {
        if (path_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    explicit WorkFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// Runs the main window alone on `page` as /index.html; the process's exit
// status. A check that passed nothing fails.
inline int run_main_window(const std::string& page, InvokeHandler on_command, SetupHook setup, const Tally& tally) {
    auto table = build_asset_table({{"/index.html", std::vector<std::uint8_t>(page.begin(), page.end())}}, 1);
    if (!table) {
        std::fprintf(stderr, "%s\n", table.error().c_str());
        return 1;
    }
    const AssetTable assets = table->view();
    AppContext context = build_app_context(assets);
    std::erase_if(context.windows, [](const WindowConfig& window) { return window.label != "main"; });

    ShellBuilder builder;
    builder.plugin(process_plugin()).plugin(dialog_plugin()).plugin(fs_plugin());
    builder.invoke_handler(std::move(on_command)).setup(std::move(setup));
    auto status = builder.run(std::move(context));
    if (!status) {
        std::fprintf(stderr, "the shell did not run: %s\n", status.error().c_str());
        return 1;
    }
    if (tally.passed == 0) return 1;
    return *status;
}

}  // namespace velmora::shell::check
