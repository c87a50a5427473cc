// The program's requests to the desktop (Host and Shell): windows by label, the
// default opener, page scripts and events, carried out on the main thread.
#include <string>

#include "shell/gtk/gtk_shell.hpp"

namespace velmora::shell::gtk {
namespace {

// Looks windows up by label and acts on them inside on_main, which runs the work at once on the
// main thread and otherwise blocks the caller until it has run. That wait lets the lambdas capture
// arguments by reference, and windows_ and listeners_ are touched here without a lock. An unknown
// label is silently ignored by the actions and answered with false or nullopt by the queries.
// Failures of the openers come back as a Status carrying GLib's message.
Status take_error(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return fail(std::move(text));
}

Status launch_default(const std::string& uri) {
    // One address, handed to the default handler; no command line is built.
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return take_error(error);
    return {};
}

}  // namespace

void GtkShell::set_window_title(std::string_view label, std::string_view title) {
    on_main([&] {
        // A string_view need not end in a null byte, so the title is copied into a string for GTK.
        if (WindowEntry* entry = find(label)) gtk_window_set_title(entry->window, std::string(title).c_str());
    });
}

bool GtkShell::has_window(std::string_view label) {
    return on_main([&] { return find(label) != nullptr; });
}

void GtkShell::show_window(std::string_view label) {
    on_main([&] {
        if (WindowEntry* entry = find(label)) gtk_widget_show(GTK_WIDGET(entry->window));
    });
}

void GtkShell::focus_window(std::string_view label) {
    on_main([&] {
        // Focusing a hidden window does not show it.
        WindowEntry* entry = find(label);
        if (entry == nullptr || !gtk_widget_get_visible(GTK_WIDGET(entry->window))) return;
        // Presenting would also show a hidden window, so visibility has to be tested first.
        gtk_window_present_with_time(entry->window, GDK_CURRENT_TIME);
        gtk_widget_grab_focus(GTK_WIDGET(entry->view));
    });
}

void GtkShell::unminimize_window(std::string_view label) {
    on_main([&] {
        if (WindowEntry* entry = find(label)) gtk_window_deiconify(entry->window);
    });
}

void GtkShell::close_window(std::string_view label) {
    on_main([&] {
        // This asks for a close as the title bar's button does; the window can still be found when
        // the call returns.
        if (WindowEntry* entry = find(label)) gtk_window_close(entry->window);
    });
}

// Three answers: nullopt for an unknown label, otherwise true or false.
std::optional<bool> GtkShell::window_visible(std::string_view label) {
    return on_main([&]() -> std::optional<bool> {
        WindowEntry* entry = find(label);
        if (entry == nullptr) return std::nullopt;
        return gtk_widget_get_visible(GTK_WIDGET(entry->window)) != FALSE;
    });
}

Status GtkShell::open_url(std::string_view url) {
    return on_main([&]() -> Status { return launch_default(std::string(url)); });
}

Status GtkShell::open_folder(const std::filesystem::path& folder) {
    return on_main([&]() -> Status {
        GError* error = nullptr;
        gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
        if (uri == nullptr) return take_error(error);
        Status opened = launch_default(uri);
        g_free(uri);
        return opened;
    });
}

void GtkShell::run_on_main(const std::function<void()>& work) {
    on_main([&] { work(); });
}

std::optional<std::filesystem::path> GtkShell::documents_folder() {
    const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    // GLib gives null when no documents folder is configured.
    if (folder == nullptr || *folder == '\0') return std::nullopt;
    return std::filesystem::path(folder);
}

void GtkShell::evaluate_script(std::string_view label, std::string script) {
    on_main([&] {
        WindowEntry* entry = find(label);
        if (entry == nullptr) return;
        // Until the page has loaded, scripts wait on the window's entry in the order they came.
        if (!entry->loaded) {
            entry->pending_scripts.push_back(std::move(script));
            return;
        }
        // Length -1 means null-terminated text; with no callback, the script's result and errors
        // are dropped.
        webkit_web_view_evaluate_javascript(entry->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    });
}

void GtkShell::listen(std::string event, std::function<void(const Json&)> listener) {
    on_main([&] { listeners_[std::move(event)].push_back(std::move(listener)); });
}

void GtkShell::emit(std::string_view event, const Json& payload) {
    on_main([&] {
        auto found = listeners_.find(std::string(event));
        if (found == listeners_.end()) return;
        // Iterating over a copy keeps the loop valid if listen grows the vector; a listener added
        // now first hears the next emit.
        auto listeners = found->second;  // a listener may add others
        for (auto& listener : listeners) listener(payload);
    });
}

}  // namespace velmora::shell::gtk
