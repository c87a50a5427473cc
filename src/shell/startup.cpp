// The setup step between the windows' creation and the first command.
#include "shell/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app/setup.hpp"
#include "commands/backup.hpp"
#include "commands/window.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"
#include "database/settings.hpp"

namespace velmora::shell {

std::string splash_title_script(std::string_view name) {
    const std::string literal = json_string_literal(name);
    return fmt::format(
        "var el = document.getElementById('splash-title') || document.querySelector('.title'); if (el) "
        "el.textContent = {0}; document.title = {0};",
        literal);
}

Status setup_app(Shell& shell, Dispatcher& dispatcher, const std::shared_ptr<ManagedState>& state,
                 SetupOptions options) {
    // 1. The pages' hand-over signal, for the life of the process. It arrives on the
    // main thread; the shop name is read on a thread of its own, so that the main
    // loop never waits for the database. Not among the commands: the first screen's
    // reads, sent just before, would hold the main window back until one ended.
    shell.listen("app-ready", [&shell, state](const Json&) {
        if (!state->database) {
            std::fprintf(stderr, "state not managed for field `database`. You must call `.manage()` before using it\n");
            std::abort();
        }
        handle_app_ready(shell, *state->database, [](const std::function<void()>& job) {
            try {
                std::thread(job).detach();
            } catch (const std::system_error&) {
                job();  // without a thread of its own: here, on the main thread
            }
        });
    });

    // 2. The safety net in case the pages never report.
    try {
        std::thread([&shell, wait = options.splash_fallback] {
            std::this_thread::sleep_for(wait);
            splash_fallback_pass(shell);
        }).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
        std::exit(101);  // NOLINT(concurrency-mt-unsafe): a process that cannot start a thread ends here
    }

    // 3 to 8. The data folder, velmora.db and the sample shop left open.
    VTRY(std::filesystem::path data_dir, resolve_data_dir());
    VTRY(Database database, prepare_data(data_dir));

    // 9. The shop's name on both windows; skipped when the active file does not open.
    if (auto name = read_shop_title(database)) {
        const std::string_view title = window_title_for(*name);
        if (shell.has_window(kMainWindow)) title_main_window(shell, title);
        if (shell.has_window(kSplashWindow)) shell.evaluate_script(kSplashWindow, splash_title_script(title));
    }

    // 10. Every command and thread may take the state from here on.
    dispatcher.manage(database);
    state->database = database;

    // 11. The automatic daily backup: a plain thread that touches nothing of the
    // desktop. The Documents folder is looked up here, once, so the thread never
    // calls into the shell. Each cycle runs as a copy among the commands: saves
    // go on beside it, a restore or the sample shop's switch never does.
    try {
        auto documents = shell.documents_folder();
        start_auto_backup_thread(
            database, AutoBackupEnvironment{unix_now, [documents] { return documents; },
                                            [&dispatcher](const std::function<void(const WriteTurn&)>& cycle) {
                                                dispatcher.run_copy(cycle);
                                            }});
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
        std::exit(101);  // NOLINT(concurrency-mt-unsafe): a process that cannot start a thread ends here
    }
    return {};
}

}  // namespace velmora::shell
