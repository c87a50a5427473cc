// The application context built once at start from the compiled configuration.
#include "shell/config.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::shell {

// Turns two JSON texts, one describing the application and one the grant, into an AppContext,
// draws its icon in memory and answers lookups on the result. build_app_context hands the
// compiled-in texts to build_app_context_from, which reads windows through read_window and
// flattens the permissions into keys such as "plugin:app|version". Grant::check looks up such a
// whole key and split_plugin_key takes one apart, so all three must keep the same spelling. The
// check tests the key before the window label, and both must match exactly.
Status Grant::check(std::string_view key, std::string_view window) const {
    if (!commands.contains(key)) return fail(fmt::format("{} not allowed", key));
    if (std::find(windows.begin(), windows.end(), window) == windows.end())
        return fail(fmt::format("{} not allowed on window {}", key, window));
    return {};
}

// The pointer leads into the windows vector, so it holds only while the context lives and that
// vector is unchanged. With duplicate labels the first wins.
const WindowConfig* AppContext::window(std::string_view label) const {
    for (const WindowConfig& config : windows)
        if (config.label == label) return &config;
    return nullptr;
}

// Both views point into the caller's characters, which must outlive them.
std::optional<std::pair<std::string_view, std::string_view>> split_plugin_key(std::string_view name) {
    constexpr std::string_view kPrefix = "plugin:";
    if (!name.starts_with(kPrefix)) return std::nullopt;
    name.remove_prefix(kPrefix.size());
    const auto bar = name.find('|');
    // Neither half may be empty: "plugin:|x" and "plugin:app|" are refused. Only the first bar
    // divides, so "plugin:a|b|c" gives "a" and "b|c".
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return std::nullopt;
    return std::pair{name.substr(0, bar), name.substr(bar + 1)};
}

namespace {

// Only label and url are required, and at() throws without them. Passing a field's present value
// as the fallback keeps the defaults in WindowConfig alone.
WindowConfig read_window(const nlohmann::json& j) {
    WindowConfig w;
    w.label = j.at("label").get<std::string>();
    w.url = j.at("url").get<std::string>();
    w.title = j.value("title", std::string());
    w.width = j.value("width", w.width);
    w.height = j.value("height", w.height);
    // An absent key leaves the optional empty, which keeps "no minimum" apart from a minimum of 0.
    if (j.contains("minWidth")) w.min_width = j.at("minWidth").get<double>();
    if (j.contains("minHeight")) w.min_height = j.at("minHeight").get<double>();
    w.resizable = j.value("resizable", w.resizable);
    w.decorations = j.value("decorations", w.decorations);
    w.transparent = j.value("transparent", w.transparent);
    w.visible = j.value("visible", w.visible);
    w.focus = j.value("focus", w.focus);
    w.focusable = j.value("focusable", w.focusable);
    w.skip_taskbar = j.value("skipTaskbar", w.skip_taskbar);
    w.drag_drop_enabled = j.value("dragDropEnabled", w.drag_drop_enabled);
    if (j.contains("devtools")) w.devtools = j.at("devtools").get<bool>();
    w.center = j.value("center", w.center);
    w.shadow = j.value("shadow", w.shadow);
    w.maximizable = j.value("maximizable", w.maximizable);
    w.minimizable = j.value("minimizable", w.minimizable);
    w.closable = j.value("closable", w.closable);
    w.always_on_top = j.value("alwaysOnTop", w.always_on_top);
    w.fullscreen = j.value("fullscreen", w.fullscreen);
    w.maximized = j.value("maximized", w.maximized);
    w.create = j.value("create", w.create);
    return w;
}

}  // namespace

// The context keeps only the address of assets, so the table must outlive it.
AppContext build_app_context_from(std::string_view app_json, std::string_view grant_json, const AssetTable& assets) {
    const auto app = nlohmann::json::parse(app_json);
    const auto grant = nlohmann::json::parse(grant_json);
    AppContext context;
    context.product_name = app.at("productName").get<std::string>();
    context.version = VELMORA_VERSION;
    context.identifier = app.at("identifier").get<std::string>();
    context.description = app.value("description", std::string());
    context.authors = app.value("authors", std::string());
    for (const auto& window : app.at("windows")) context.windows.push_back(read_window(window));

    context.grant.windows = grant.at("windows").get<std::vector<std::string>>();
    // A permissions entry {"app": ["version"]} becomes "plugin:app|version"; repeated entries
    // collapse in the set.
    for (const auto& [plugin, commands] : grant.at("permissions").items())
        for (const auto& command : commands)
            context.grant.commands.insert("plugin:" + plugin + "|" + command.get<std::string>());
    // The scopes may be absent, leaving both lists empty. The contains() tests must come first,
    // because [] on a const document requires the key to exist.
    if (grant.contains("scopes") && grant["scopes"].contains("fs")) {
        context.grant.fs_allow = grant["scopes"]["fs"].value("allow", std::vector<std::string>{});
        context.grant.fs_deny = grant["scopes"]["fs"].value("deny", std::vector<std::string>{});
    }

    const auto& updater = app.at("plugins").at("updater");
    context.updater.endpoints = updater.at("endpoints").get<std::vector<std::string>>();
    context.updater.pubkey = updater.at("pubkey").get<std::string>();
    context.updater.install_mode = updater.at("windows").at("installMode").get<std::string>();

    context.icon = default_window_icon();
    context.assets = &assets;
    return context;
}

AppContext build_app_context(const AssetTable& assets) {
    return build_app_context_from(kAppConfigJson, kGrantJson, assets);
}

std::vector<std::uint8_t> default_window_icon() {
    // A round green badge with a white calculator and a gold coin, anti-aliased by
    // 4 x 4 supersampling.
    std::vector<std::uint8_t> pixels(std::size_t{kIconSize} * kIconSize * 4, 0);
    struct Rgb {
        double r, g, b;
    };
    // Colours one point, y growing downwards; no value means transparent. The tests run from the
    // topmost layer down, so the first match hides what lies beneath.
    auto shade = [](double x, double y) -> std::optional<Rgb> {
        const double cx = 16, cy = 16;
        const double d = std::hypot(x - cx, y - cy);
        // coin, lower right, over the badge's rim
        if (std::hypot(x - 23.5, y - 23.5) < 6.0) {
            const bool rim = std::hypot(x - 23.5, y - 23.5) > 4.6;
            return rim ? Rgb{0.80, 0.58, 0.10} : Rgb{0.98, 0.78, 0.22};
        }
        // The coin's centre is about 10.6 from the badge's centre, so the coin reaches about 16.6,
        // past this edge. Tested after this line, that part would be cut off.
        if (d > 15.5) return std::nullopt;
        // calculator body
        if (x >= 9 && x <= 21 && y >= 7 && y <= 24) {
            if (x >= 11 && x <= 19 && y >= 9 && y <= 12.5) return Rgb{0.16, 0.45, 0.30};  // display
            for (int row = 0; row < 3; ++row)
                for (int col = 0; col < 3; ++col) {
                    // Keys are 2 wide at a step of 3: columns start at 11, 14 and 17, rows at
                    // 14.5, 17.5 and 20.5.
                    const double kx = 11 + col * 3, ky = 14.5 + row * 3;
                    if (x >= kx && x <= kx + 2 && y >= ky && y <= ky + 2) return Rgb{0.16, 0.45, 0.30};
                }
            return Rgb{0.97, 0.98, 0.97};
        }
        const double light = 0.08 * (1 - y / 32);
        return Rgb{0.13 + light, 0.58 + light, 0.36 + light};
    };
    for (int py = 0; py < kIconSize; ++py)
        for (int px = 0; px < kIconSize; ++px) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    // Samples sit at the centres of the sixteen cells, at offsets 0.125, 0.375,
                    // 0.625 and 0.875 each way.
                    auto s = shade(px + (sx + 0.5) / 4, py + (sy + 0.5) / 4);
                    if (!s) continue;
                    r += s->r;
                    g += s->g;
                    b += s->b;
                    a += 1;
                }
            std::uint8_t* p = &pixels[static_cast<std::size_t>(py * kIconSize + px) * 4];
            if (a == 0) continue;
            // Dividing by the samples hit, not by 16, keeps edge colours undarkened; coverage goes
            // into alpha alone. With 8 of 16 hit, alpha is 127.5, rounded to 128.
            p[0] = static_cast<std::uint8_t>(std::lround(255 * r / a));
            p[1] = static_cast<std::uint8_t>(std::lround(255 * g / a));
            p[2] = static_cast<std::uint8_t>(std::lround(255 * b / a));
            p[3] = static_cast<std::uint8_t>(std::lround(255 * a / 16));
        }
    return pixels;
}

}  // namespace velmora::shell
