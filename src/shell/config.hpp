// The application context: the configuration compiled into the program (identity,
// the two windows, the plugin grant, the updater's settings, the window icon) and
// the embedded asset table. Built once at start; nothing is read at run time.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "shell/assets.hpp"

namespace velmora::shell {

struct WindowConfig {
    std::string label;
    std::string url;  // a page of the asset table, relative to the origin
    std::string title;
    double width = 800, height = 600;
    std::optional<double> min_width, min_height;
    bool resizable = true;
    bool decorations = true;
    bool transparent = false;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool skip_taskbar = false;
    bool drag_drop_enabled = true;
    std::optional<bool> devtools;  // not set: the build's default
    bool center = false;
    bool shadow = true;
    bool maximizable = true, minimizable = true, closable = true;
    bool always_on_top = false, fullscreen = false, maximized = false;
    bool create = true;
};

// Which plugin commands the pages may call, and from which windows.
struct Grant {
    std::vector<std::string> windows;             // exact labels
    std::set<std::string, std::less<>> commands;  // "plugin:app|version"
    std::vector<std::string> fs_allow, fs_deny;

    // The refusal text, or success when the window may call the command.
    Status check(std::string_view key, std::string_view window) const;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;  // base64 of a minisign public-key file
    std::string install_mode;
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string description;
    std::string authors;
    std::vector<WindowConfig> windows;  // in creation order
    Grant grant;
    UpdaterSettings updater;
    std::vector<std::uint8_t> icon;  // 32 x 32 RGBA, rows top to bottom
    const AssetTable* assets = nullptr;

    const WindowConfig* window(std::string_view label) const;
};

inline constexpr int kIconSize = 32;
inline constexpr std::string_view kOrigin = "velmora://localhost";
inline constexpr std::string_view kScheme = "velmora";

// Builds the context from the compiled-in configuration. A malformed configuration
// is a fault of the build and throws.
AppContext build_app_context(const AssetTable& assets);

// Same from given documents (tests).
AppContext build_app_context_from(std::string_view app_json, std::string_view grant_json, const AssetTable& assets);

// "plugin:app|version" -> {"app", "version"}; none for a name of another shape.
std::optional<std::pair<std::string_view, std::string_view>> split_plugin_key(std::string_view name);

// The program's badge, drawn at 32 x 32.
std::vector<std::uint8_t> default_window_icon();

extern const std::string_view kAppConfigJson;
extern const std::string_view kGrantJson;

}  // namespace velmora::shell
