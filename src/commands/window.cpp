// The window commands, carried out through the host on the main thread, and the
// main window's hand-over, fallback, second starts and titles.
#include "commands/window.hpp"

#include <system_error>

#include "common/text.hpp"
#include "database/settings.hpp"

namespace velmora {
namespace {

constexpr std::string_view kInvalidAddress = "آدرس نامعتبر است";
constexpr std::string_view kBrowserFailed = "باز کردن مرورگر ناموفق بود: ";
constexpr std::string_view kFileNotFound = "فایل یافت نشد";
constexpr std::string_view kNoParentFolder = "پوشه والد یافت نشد";

Answer set_window_title(Call& call) {
    VTRY(std::string title, call.args.text("title"));
    // As received (not trimmed, the empty text included), up to its limit.
    if (Host* host = call.host(); host != nullptr && host->has_window(kMainWindow)) title_main_window(*host, title);
    return Reply::null();
}

// An address the browser may be handed: the text begins with "https://" or
// "http://", lower case, compared byte by byte with nothing trimmed first (the
// prefix alone passes). It goes to the opener whole, as one argument, so spaces,
// quotes and ampersands stay part of the address. A control character or bytes
// that are not UTF-8 are refused: the opener could read them as something other
// than the text the page shows.
bool acceptable_web_address(std::string_view url) {
    return (url.starts_with("https://") || url.starts_with("http://")) && !has_control_character(url);
}

Answer open_browser_url(Call& call) {
    auto argument = call.args.text("url");
    if (!argument) return fail(std::move(argument.error()));
    const std::string& url = *argument;
    if (!acceptable_web_address(url)) return fail(std::string(kInvalidAddress));
    Host* host = call.host();
    if (host == nullptr) return fail(std::string(kBrowserFailed) + "no desktop");
    if (auto opened = host->open_url(url); !opened) return fail(std::string(kBrowserFailed) + opened.error());
    return Reply::null();
}

Answer open_file_directory(Call& call) {
    VTRY(std::string file_path, call.args.text("filePath"));
    // An empty text names nothing on disk.
    if (file_path.empty()) return fail(std::string(kFileNotFound));
    const std::filesystem::path path(file_path);
    std::error_code error;
    const auto status = std::filesystem::status(path, error);  // follows links
    if (error || !std::filesystem::exists(status)) return fail(std::string(kFileNotFound));

    std::filesystem::path folder;
    if (std::filesystem::is_directory(status)) {
        folder = path;
    } else {
        if (path.relative_path().empty()) return fail(std::string(kNoParentFolder));
        folder = path.parent_path();
        // A bare file name lives in the working directory.
        if (folder.empty()) folder = ".";
    }
    folder = std::filesystem::absolute(folder, error);
    if (error) return fail(error.message());

    Host* host = call.host();
    if (host == nullptr) return fail("no desktop");
    if (auto opened = host->open_folder(folder); !opened) return fail(opened.error());
    return Reply::null();
}

}  // namespace

void title_main_window(Host& host, std::string_view title) {
    host.set_window_title(kMainWindow, window_title_for(title));
}

std::vector<CommandSpec> window_commands() {
    // They act on the desktop only; on the main thread they keep their own order.
    return {
        {"set_window_title", set_window_title, Access::none, Runs::on_main_thread},
        {"open_browser_url", open_browser_url, Access::none, Runs::on_main_thread},
        {"open_file_directory", open_file_directory, Access::none, Runs::on_main_thread},
    };
}

std::string main_window_title(const Database& database) {
    return std::string(window_title_for(read_shop_title(database).value_or(std::string(kDefaultShopName))));
}

void handle_app_ready(Host& host, const Database& database, const RunApart& apart) {
    if (!host.has_window(kMainWindow)) {
        if (host.has_window(kSplashWindow)) host.close_window(kSplashWindow);
        return;
    }
    apart([&host, database] {
        const std::string title = main_window_title(database);
        host.run_on_main([&] {
            title_main_window(host, title);
            host.show_window(kMainWindow);
            title_main_window(host, title);
            host.focus_window(kMainWindow);
            if (host.has_window(kSplashWindow)) host.close_window(kSplashWindow);
        });
    });
}

void splash_fallback_pass(Host& host) {
    if (host.has_window(kMainWindow)) {
        if (host.window_visible(kMainWindow) == false) {
            host.show_window(kMainWindow);
            host.focus_window(kMainWindow);
        }
    }
    if (host.has_window(kSplashWindow)) host.close_window(kSplashWindow);
}

void focus_existing_instance(Host& host) {
    if (!host.has_window(kMainWindow)) return;
    host.unminimize_window(kMainWindow);
    host.focus_window(kMainWindow);
}

void refresh_main_title(Host& host, const Database& database) {
    if (!host.has_window(kMainWindow)) return;
    auto data = read_quorva_data(database);
    title_main_window(host, data ? data->quorva_name : std::string(kDefaultShopName));
}

}  // namespace velmora
