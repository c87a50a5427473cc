// The window-level commands and the window hand-over: they act on the desktop
// through the application handle (`Host`) and never on the shop's data, except
// for reading the shop name for the main window's title.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"
#include "common/text.hpp"
#include "database/database.hpp"

namespace velmora {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSplashWindow = "splashscreen";

// The longest window title, in code points; a longer one is cut to it. A title
// too long for the display server would end the program (X refuses it).
inline constexpr std::size_t kWindowTitleLimit = 200;

// The title a window is given for a text (the shop name, whatever its length):
// its first kWindowTitleLimit code points. Every title the core sets passes here.
inline std::string_view window_title_for(std::string_view text) { return first_code_points(text, kWindowTitleLimit); }

// set_window_title, open_browser_url, open_file_directory.
std::vector<CommandSpec> window_commands();

// Sets the main window's title, cut by window_title_for. Every title the window
// commands, the hand-over, the refresh and setup give the main window goes through
// here, renaming the shop (commands/settings.cpp) too.
void title_main_window(Host& host, std::string_view title);

// The main window's title: the trimmed shop name of the active file, or "ولمورا"
// when the file does not open, the row is missing or the name is blank; cut by
// window_title_for.
std::string main_window_title(const Database& database);

// Runs a job away from the main thread and returns at once: a thread of its own
// in the program (tests may run it in place).
using RunApart = std::function<void(std::function<void()> job)>;

// On every `app-ready` from the pages, on the main thread: titles, shows, titles
// again and focuses the main window, then closes the splash window. The shop name
// is read in a job given to `apart`, so the main loop never waits for the
// database; that job sends the window requests back to the main loop in one turn.
// Without a main window the splash window is closed at once and nothing is read.
void handle_app_ready(Host& host, const Database& database, const RunApart& apart);

// The pass the splash fallback thread makes once its wait is over: shows and
// focuses the main window if it says it is hidden, and closes the splash window.
void splash_fallback_pass(Host& host);

// A second start of the program: brings the main window back and focuses it.
void focus_existing_instance(Host& host);

// After the active shop changed: titles the main window from its settings.
void refresh_main_title(Host& host, const Database& database);

}  // namespace velmora
