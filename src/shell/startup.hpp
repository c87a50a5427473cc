// The program's setup step, run by the shell once its windows exist and before it
// delivers any command or event.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "shell/shell.hpp"

namespace velmora::shell {

// The state setup registers; read by the `app-ready` listener.
struct ManagedState {
    std::optional<Database> database;
};

struct SetupOptions {
    std::chrono::milliseconds splash_fallback{30'000};
};

// Listens for `app-ready`, starts the splash fallback, prepares the data folder and
// the databases, titles the windows and registers the `Database` state.
Status setup_app(Shell& shell, Dispatcher& dispatcher, const std::shared_ptr<ManagedState>& state,
                 SetupOptions options = {});

// The splash page's title script for a shop name.
std::string splash_title_script(std::string_view name);

}  // namespace velmora::shell
