// The window-level commands and the window hand-over: they act on the desktop
// through the application handle (`Host`) and never on the shop's data, except
// for reading the shop name for the main window's title.
#pragma once

#include <cstddef>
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

// The main window's title: the trimmed shop name of the active file, or "ولمورا"
// when the file does not open, the row is missing or the name is blank; cut by
// window_title_for.
std::string main_window_title(const Database& database);

// On every `app-ready` from the pages: titles, shows, titles again and focuses the
// main window, then closes the splash window.
void handle_app_ready(Host& host, const Database& database);

// The pass the splash fallback thread makes once its wait is over: shows and
// focuses the main window if it says it is hidden, and closes the splash window.
void splash_fallback_pass(Host& host);

// A second start of the program: brings the main window back and focuses it.
void focus_existing_instance(Host& host);

// After the active shop changed: titles the main window from its settings.
void refresh_main_title(Host& host, const Database& database);

}  // namespace velmora
