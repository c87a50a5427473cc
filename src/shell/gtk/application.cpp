// The GTK application around the windows: its first start (windows, the setup
// step, the calls held until then), further starts, the event loop, exit and restart.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <unistd.h>

#include <fmt/format.h>

#include "shell/gtk/gtk_shell.hpp"
#include "shell/updater/updater.hpp"

namespace velmora::shell::gtk {

void GtkShell::exit(int status) {
    on_main([&] {
        exit_status_ = status;
        g_application_quit(G_APPLICATION(app_));
    });
}

// The loop ends, the name on the bus is given up, and run() starts the program again.
void GtkShell::restart() {
    on_main([&] {
        restart_ = true;
        release_bus_name();
        g_application_quit(G_APPLICATION(app_));
    });
}

void GtkShell::release_bus_name() {
    // The next process must find the application id free on the bus.
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_));
    if (bus == nullptr) return;
    GVariant* result = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", context_.identifier.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (result != nullptr) g_variant_unref(result);
}

void GtkShell::activate() {
    if (started_) {
        // A further start of the program, handed over to this process.
        for (Plugin& plugin : plugins_)
            if (plugin.on_second_start) plugin.on_second_start(*this);
        return;
    }
    started_ = true;
    if (!context_.icon.empty()) {
        auto* pixels = new std::vector<std::uint8_t>(context_.icon);
        GdkPixbuf* icon = gdk_pixbuf_new_from_data(
            pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize, kIconSize * 4,
            +[](guchar*, gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, pixels);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
    create_context();
    for (const WindowConfig& config : context_.windows)
        if (config.create) create_window(config);

    if (setup_) {
        if (auto done = setup_(*this); !done) {
            std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                         done.error().c_str());
            std::fflush(stderr);
            std::_Exit(1);
        }
    }
    ready_ = true;
    auto held = std::move(held_);
    for (auto& call : held) call();
}

Result<int> GtkShell::run() {
    if (!gtk_init_check(nullptr, nullptr)) return fail(std::string("cannot open the display"));
    bool unique = false;
    for (const Plugin& plugin : plugins_) unique = unique || static_cast<bool>(plugin.on_second_start);
    app_ = gtk_application_new(context_.identifier.c_str(),
                               unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE);
    if (app_ == nullptr) return fail("cannot create the application " + context_.identifier);
    g_signal_connect(app_, "activate",
                     G_CALLBACK(+[](GApplication*, gpointer data) { static_cast<GtkShell*>(data)->activate(); }), this);
    char program[] = "velmora";
    char* argv[] = {program, nullptr};
    const int status = g_application_run(G_APPLICATION(app_), 1, argv);
    if (restart_) {
        std::fflush(nullptr);
        // After an update /proc/self/exe names the old, deleted file: start the file
        // now at the program's path, resolved at start before any update.
        const std::filesystem::path& self = updater::running_executable();
        execl(self.empty() ? "/proc/self/exe" : self.c_str(), program, static_cast<char*>(nullptr));
        return fail(fmt::format("restart failed: {}", std::generic_category().message(errno)));
    }
    return status != 0 ? status : exit_status_;
}

}  // namespace velmora::shell::gtk

namespace velmora::shell {

Result<int> ShellBuilder::run(AppContext context) {
    // The shell lives until the process ends: detached threads may still hold it.
    auto* shell = new gtk::GtkShell(std::move(context), std::move(plugins_), std::move(invoke_), std::move(setup_));
    return shell->run();  // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks): kept for the detached threads
}

}  // namespace velmora::shell
