// The program's own pages in its real windows save an Excel workbook: the settings
// page's "خروجی اکسل" builds the workbook, the pages' bridge sends its bytes over the
// program's scheme, save_export_file shows GTK's save dialog on the main window, and
// the file lands where the dialog was answered, whole (unzip -t). Everything but the
// answer to the dialog is the program's: the compiled-in pages and configuration,
// setup, the command table. Run under a display, session bus and data folder of its
// own (with-desktop.sh); prints one line per check and exits 0 when all passed.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "commands/json.hpp"
#include "commands/window.hpp"
#include "desktop_check.hpp"
#include "shell/command_table.hpp"
#include "shell/config.hpp"
#include "shell/shell.hpp"
#include "shell/startup.hpp"

namespace {

using namespace velmora;
using namespace velmora::shell;

constexpr guint kTimeoutSeconds = 150;  // the whole run, on a busy machine

// Sent to the page again and again until it reports: opens the settings page
// through the header, then presses the export button once it is there, then
// reports the notice that follows.
constexpr const char* kDrive = R"js((() => {
  const say = (what, text) => window.__velmoraIpc('check_page', { what, text: text ?? '' });
  const notice = [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.innerText.trim()).join(' | ');
  if (window.__exportPressed) return notice && say('notice', notice);
  const button = [...document.querySelectorAll('#settings-excel button')].find((b) => b.innerText.includes('خروجی اکسل'));
  if (button && !button.disabled) {
    window.__exportPressed = true;
    button.click();
    return say('pressed');
  }
  if (!location.hash.startsWith('#/settings')) document.querySelector('header nav button:last-of-type')?.click();
})())js";

struct Run {
    Shell* shell = nullptr;
    Dispatcher* dispatcher = nullptr;
    std::filesystem::path out;
    std::atomic<bool> ready = false;
    std::atomic<bool> pressed = false;
    std::atomic<bool> done = false;
    std::atomic<int> dialogs = 0;
    check::Tally tally;
};

Run run;

void check(const std::string& name, bool ok) { run.tally.check(name, ok); }

void finish() {
    if (run.done.exchange(true)) return;
    run.shell->exit(run.tally.report());
}

GtkWindow* main_window() {
    GtkWindow* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        if (!GTK_IS_WINDOW(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
        if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) found = GTK_WINDOW(item->data);
    }
    g_list_free(toplevels);
    return found;
}

// Drives the page, and answers the save dialog with a file in the out folder.
gboolean drive(gpointer) {
    if (run.done) return G_SOURCE_REMOVE;
    if (run.ready) run.shell->evaluate_script(kMainWindow, kDrive);
    GtkWidget* dialog = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            dialog = GTK_WIDGET(item->data);
    g_list_free(toplevels);
    if (dialog == nullptr || g_object_get_data(G_OBJECT(dialog), "answered") != nullptr) return G_SOURCE_CONTINUE;

    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    const auto target = run.out / "کاوه.xlsx";
    if (g_object_get_data(G_OBJECT(dialog), "seen") == nullptr) {
        g_object_set_data(G_OBJECT(dialog), "seen", GINT_TO_POINTER(1));
        ++run.dialogs;
        check("the save dialog opens on the main window",
              gtk_window_get_transient_for(GTK_WINDOW(dialog)) == main_window());
        gchar* name = gtk_file_chooser_get_current_name(chooser);
        const std::string suggested = name != nullptr ? name : "";
        g_free(name);
        check("it suggests the shop's name and the day as an xlsx file (" + suggested + ")",
              suggested.starts_with("فروشگاه آزمون - ") && suggested.ends_with(".xlsx"));
        GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
        check("it offers the Excel filter",
              filter != nullptr && g_strcmp0(gtk_file_filter_get_name(filter), "فایل اکسل") == 0);
        gtk_file_chooser_set_current_folder(chooser, run.out.c_str());
        gtk_file_chooser_set_current_name(chooser, target.filename().c_str());
    }
    // The folder is taken in once the dialog has loaded it: answer when it names the file.
    gchar* chosen = gtk_file_chooser_get_filename(chooser);
    const bool names_target = chosen != nullptr && target == chosen;
    g_free(chosen);
    if (names_target) {
        g_object_set_data(G_OBJECT(dialog), "answered", GINT_TO_POINTER(1));
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    }
    return G_SOURCE_CONTINUE;
}

void on_page(const Json& args) {
    const std::string what = args.value("what", std::string());
    if (what == "pressed") {
        run.pressed = true;
        return;
    }
    if (what != "notice" || run.done) return;
    const std::string notice = args.value("text", std::string());
    check("the page shows \"فایل اکسل ذخیره شد\" (" + notice + ")",
          notice.find("فایل اکسل ذخیره شد") != std::string::npos);
    check("one dialog was shown", run.dialogs == 1);
    const auto file = run.out / "کاوه.xlsx";
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    check(fmt::format("the workbook was written ({} bytes) as a zip", bytes.size()),
          bytes.size() > 1000 && bytes.starts_with("PK\x03\x04"));
    gchar* output = nullptr;
    gint status = -1;
    const std::string command = "unzip -tq '" + file.string() + "'";
    const bool ran = g_spawn_command_line_sync(command.c_str(), &output, nullptr, &status, nullptr);
    check("unzip -t finds every entry whole", ran && g_spawn_check_wait_status(status, nullptr));
    g_free(output);
    finish();
}

bool on_command(CommandMessage message) {
    if (message.name == "check_page") {
        Json args = Json::object();
        if (auto parsed = parse_json_arguments(message.arguments); parsed && parsed->is_object()) args = *parsed;
        message.respond(Reply::null());
        on_page(args);
        return true;
    }
    return run.dispatcher->dispatch(message.name, take_payload(message), std::move(message.respond),
                                    std::move(message.window));
}

Status setup(Shell& shell) {
    run.shell = &shell;
    run.dispatcher->set_host(&shell);
    VCHECK(setup_app(shell, *run.dispatcher, std::make_shared<ManagedState>()));
    // A shop whose first-run setup is done, so that the pages go straight to work;
    // calls the pages send meanwhile wait for this step to return.
    for (const auto& [name, arguments] :
         {std::pair{"finish_setup", "{}"}, std::pair{"set_quorva_name", R"({"name":"فروشگاه آزمون"})"}}) {
        // Answered on the scheduler's threads; renaming the shop sets the window's
        // title on this thread, so this thread runs its loop while it waits.
        std::optional<Answer> answer;
        run.dispatcher->dispatch(name, Payload::json(arguments), [&answer](Answer got) {
            g_main_context_invoke(
                nullptr,
                +[](gpointer data) -> gboolean {
                    auto* job = static_cast<std::pair<std::optional<Answer>*, Answer>*>(data);
                    *job->first = std::move(job->second);
                    delete job;
                    return G_SOURCE_REMOVE;
                },
                new std::pair<std::optional<Answer>*, Answer>(&answer, std::move(got)));
        });
        while (!answer) g_main_context_iteration(nullptr, TRUE);
        if (!*answer) return fail(std::string(name) + ": " + answer->error());
    }
    shell.listen("app-ready", [](const Json&) { run.ready = true; });
    g_timeout_add(100, drive, nullptr);
    g_timeout_add_seconds(
        kTimeoutSeconds,
        +[](gpointer) -> gboolean {
            check(fmt::format("finished within {} s (app-ready {}, pressed {}, dialogs {})", kTimeoutSeconds,
                              run.ready.load(), run.pressed.load(), run.dialogs.load()),
                  false);
            finish();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    return {};
}

}  // namespace

int main() {
    auto folder = check::WorkFolder::make("velmora-app-export-XXXXXX");
    if (!folder) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    run.out = folder->path();
    auto dispatcher = std::make_unique<Dispatcher>(program_commands());
    run.dispatcher = dispatcher.get();

    ShellBuilder builder;
    builder.plugin(process_plugin()).plugin(dialog_plugin()).plugin(fs_plugin());
    builder.invoke_handler(on_command).setup(setup);
    auto status = builder.run(build_app_context(embedded_assets()));
    if (!status) {
        std::fprintf(stderr, "the shell did not run: %s\n", status.error().c_str());
        return 1;
    }
    if (run.tally.passed == 0) return 1;
    return *status;
}
