// A picture chosen through <input type="file" accept="image/*"> in the program's
// main window. The shell runs as the program runs it (the compiled-in main-window
// configuration, the same plugins' page scripts, the same policy handlers) with a
// page of its own that has one file input. Three rounds:
//   1. the host answers the web view's file-chooser request with a PNG file;
//   2. the host leaves the request to the web view's own GTK dialog, which opens on
//      the main window; the file is chosen in that dialog;
//   3. the dialog is cancelled.
// Each time the page reports what reached it (name, size, type, bytes) through the
// shell's command road. Run under a display and session bus of its own
// (with-desktop.sh); prints one line per check and exits 0 when all passed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "commands/json.hpp"
#include "desktop_check.hpp"
#include "shell/shell.hpp"

namespace {

using namespace velmora;
using namespace velmora::shell;

constexpr guint kTimeoutSeconds = 60;  // the whole run, on a busy machine

constexpr const char* kPage = R"html(<!doctype html>
<html lang="fa" dir="rtl">
<head><meta charset="utf-8"><title>picture</title></head>
<body>
<input id="picture" type="file" accept="image/*">
<script>
const input = document.getElementById('picture');
const send = (cmd, args) => window.__velmoraIpc(cmd, args);
input.addEventListener('change', async () => {
  const file = input.files[0];
  if (!file) return send('picked', { count: 0 });
  const bytes = Array.from(new Uint8Array(await file.arrayBuffer()));
  send('picked', { count: input.files.length, name: file.name, size: file.size, type: file.type, bytes });
});
input.addEventListener('cancel', () => send('cancelled', { count: input.files.length }));
send('page-ready', {});
</script>
</body>
</html>
)html";

// Opens the chooser the way a click on the field does; emptied first, the field
// reports a change even when the same file is chosen again.
constexpr const char* kClick = "document.getElementById('picture').click()";
constexpr const char* kClearAndClick =
    "{ const input = document.getElementById('picture'); input.value = ''; input.click(); }";

enum class Round { answer_in_host, default_dialog, cancel_dialog, done };

struct Run {
    Shell* shell = nullptr;
    GtkWindow* main_window = nullptr;
    WebKitWebView* view = nullptr;
    std::filesystem::path picture;
    std::vector<std::uint8_t> picture_bytes;
    Round round = Round::answer_in_host;
    int requests = 0;
    check::Tally tally;
    bool accepted = false;
};

Run run;

void check(const std::string& name, bool ok) { run.tally.check(name, ok); }

void finish() {
    run.round = Round::done;
    run.shell->exit(run.tally.report());
}

void click_field(bool clear) { run.shell->evaluate_script("main", clear ? kClearAndClick : kClick); }

bool filter_takes(GtkFileFilter* filter, const char* name, const char* mime_type) {
    GtkFileFilterInfo info{};
    info.contains = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_MIME_TYPE);
    info.display_name = name;
    info.mime_type = mime_type;
    return gtk_file_filter_filter(filter, &info) != FALSE;
}

// What the field asks for: one picture.
void check_request(WebKitFileChooserRequest* request) {
    const std::string round = fmt::format("request {}: ", run.requests);
    const gchar* const* types = webkit_file_chooser_request_get_mime_types(request);
    std::vector<std::string> mime_types;
    for (; types != nullptr && *types != nullptr; ++types) mime_types.emplace_back(*types);
    check(round + "MIME types are [image/*]", mime_types == std::vector<std::string>{"image/*"});
    GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request);
    check(round + "a MIME filter is given", filter != nullptr);
    if (filter != nullptr) {
        check(round + "filter takes PNG and JPEG pictures",
              filter_takes(filter, "a.png", "image/png") && filter_takes(filter, "b.jpg", "image/jpeg"));
        check(round + "filter refuses text and PDF",
              !filter_takes(filter, "a.txt", "text/plain") && !filter_takes(filter, "b.pdf", "application/pdf"));
    }
    check(round + "one file only", !webkit_file_chooser_request_get_select_multiple(request));
}

// Chooses the picture in the open dialog once its folder has loaded and shows it
// selected, then accepts, as the user's click on the button would: from the main
// loop, not from inside the file list's own signal (the answer closes the dialog).
void accept_when_selected(GtkFileChooser* chooser, gpointer) {
    if (run.accepted || run.round != Round::default_dialog) return;
    gchar* name = gtk_file_chooser_get_filename(chooser);
    const bool selected = name != nullptr && run.picture == name;
    g_free(name);
    if (!selected) return;
    run.accepted = true;
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer dialog) -> gboolean {
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
            return G_SOURCE_REMOVE;
        },
        g_object_ref(chooser), g_object_unref);
}

// The web view's own handler has run: its dialog must be open on the main window.
gboolean find_default_dialog(gpointer) {
    GtkWidget* found = nullptr;
    int open = 0;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        GtkWidget* widget = GTK_WIDGET(item->data);
        if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) {
            found = widget;
            ++open;
        }
    }
    g_list_free(toplevels);
    const std::string round = fmt::format("request {}: ", run.requests);
    check(round + "the GTK file chooser dialog opened", open == 1);
    if (found == nullptr) {
        finish();
        return G_SOURCE_REMOVE;
    }
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(found);
    check(round + "dialog belongs to the main window",
          gtk_window_get_transient_for(GTK_WINDOW(found)) == run.main_window);
    check(round + "dialog opens one file", gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_OPEN &&
                                               !gtk_file_chooser_get_select_multiple(chooser));
    GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
    check(round + "dialog shows pictures only", filter != nullptr && filter_takes(filter, "a.png", "image/png") &&
                                                    !filter_takes(filter, "a.txt", "text/plain"));
    if (run.round == Round::cancel_dialog) {
        gtk_dialog_response(GTK_DIALOG(found), GTK_RESPONSE_CANCEL);
        return G_SOURCE_REMOVE;
    }
    g_signal_connect(chooser, "selection-changed", G_CALLBACK(accept_when_selected), nullptr);
    if (!gtk_file_chooser_select_filename(chooser, run.picture.c_str())) {
        check(round + "picture offered in the dialog", false);
        finish();
        return G_SOURCE_REMOVE;
    }
    accept_when_selected(chooser, nullptr);  // the folder may already be on show
    return G_SOURCE_REMOVE;
}

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
    ++run.requests;
    check_request(request);
    if (run.round == Round::answer_in_host) {
        const gchar* files[] = {run.picture.c_str(), nullptr};
        webkit_file_chooser_request_select_files(request, files);
        return TRUE;
    }
    // Left to the web view: its own handler runs after this one returns.
    g_idle_add(find_default_dialog, nullptr);
    return FALSE;
}

void on_picked(const Json& args) {
    const std::string round = fmt::format("request {}: ", run.requests);
    const std::string expected_name = run.picture.filename().string();
    check(round + "page has one file", args.value("count", 0) == 1);
    check(round + "page sees the file's name", args.value("name", std::string()) == expected_name);
    check(round + "page sees the file's size",
          args.value("size", std::int64_t{-1}) == static_cast<std::int64_t>(run.picture_bytes.size()));
    check(round + "page sees a PNG", args.value("type", std::string()) == "image/png");
    std::vector<std::uint8_t> bytes;
    if (args.contains("bytes") && args["bytes"].is_array())
        for (const Json& byte : args["bytes"]) bytes.push_back(byte.get<std::uint8_t>());
    check(round + "page reads the file's bytes", bytes == run.picture_bytes);

    if (run.round == Round::answer_in_host) {
        run.round = Round::default_dialog;
        click_field(true);
    } else {
        run.round = Round::cancel_dialog;
        click_field(false);
    }
}

bool on_command(CommandMessage message) {
    Json args = Json::object();
    if (auto parsed = parse_json_arguments(message.arguments); parsed && parsed->is_object()) args = *parsed;
    message.respond(Reply::null());
    if (run.round == Round::done) return true;
    if (message.name == "page-ready") {
        check("page loaded in the main window", message.window == "main");
        click_field(false);
    } else if (message.name == "picked") {
        if (run.round == Round::cancel_dialog) {
            check("cancelled dialog chose nothing", false);
            finish();
            return true;
        }
        on_picked(args);
    } else if (message.name == "cancelled") {
        if (run.round != Round::cancel_dialog) {
            check(fmt::format("round {}: the page was told of a cancel, not given the file (requests seen: {})",
                              static_cast<int>(run.round) + 1, run.requests),
                  false);
            finish();
            return true;
        }
        check("cancelled dialog: page told, earlier file kept", args.value("count", -1) == 1);
        check("three requests reached the host", run.requests == 3);
        finish();
    }
    return true;
}

Status setup(Shell& shell) {
    run.shell = &shell;
    shell.show_window("main");
    // The main window is the only one, its web view its only child.
    int views = 0;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        GtkWidget* child = GTK_IS_WINDOW(item->data) ? gtk_bin_get_child(GTK_BIN(item->data)) : nullptr;
        if (child == nullptr || !WEBKIT_IS_WEB_VIEW(child)) continue;
        ++views;
        run.main_window = GTK_WINDOW(item->data);
        run.view = WEBKIT_WEB_VIEW(child);
    }
    g_list_free(toplevels);
    if (views != 1) return fail(fmt::format("expected the main window's web view alone, found {}", views));
    g_signal_connect(run.view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), nullptr);
    g_timeout_add_seconds(
        kTimeoutSeconds,
        +[](gpointer) -> gboolean {
            check(fmt::format("finished within {} s (stalled after request {})", kTimeoutSeconds, run.requests), false);
            finish();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    return {};
}

// A small PNG picture with a Persian name, as a shop's product photo may have.
Status write_picture(const std::filesystem::path& folder) {
    run.picture = folder / "عکس محصول.png";
    GdkPixbuf* pixels = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 24, 16);
    gdk_pixbuf_fill(pixels, 0x2a7fd0ff);
    GError* error = nullptr;
    const gboolean saved = gdk_pixbuf_save(pixels, run.picture.c_str(), "png", &error, nullptr);
    g_object_unref(pixels);
    if (!saved) {
        std::string text = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return fail("cannot write the picture: " + text);
    }
    std::ifstream in(run.picture, std::ios::binary);
    run.picture_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (run.picture_bytes.size() < 8) return fail(std::string("the picture was not written"));
    return {};
}

}  // namespace

int main() {
    auto folder = check::WorkFolder::make("velmora-picture-XXXXXX");
    if (!folder) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const std::filesystem::path& work = folder->path();

    if (auto written = write_picture(work); !written) {
        std::fprintf(stderr, "%s\n", written.error().c_str());
        return 1;
    }
    const std::string page(kPage);
    return check::run_main_window(page, on_command, setup, run.tally);
}
