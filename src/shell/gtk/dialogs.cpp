// The native dialogs: message and confirmation boxes, and the file choosers for
// opening and saving, each owned by the window that asked.
#include <utility>

#include "shell/gtk/gtk_shell.hpp"

namespace velmora::shell::gtk {
namespace {

// Builds the file choosers and message boxes and hands the user's choice back as a return value or
// through a callback. save_chooser prepares the save dialog for both ask_save_path, which waits
// for the answer, and show_save, which only shows the dialog and is answered later. The show_
// methods move their callback into a heap object that belongs to the signal connection and is
// deleted with it. Their response handlers take the callback out before calling it, so it runs at
// most once. The lambdas given to on_main capture parameters by reference and so rely on having
// run before on_main returns.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const FileFilter& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const std::string& extension : filter.extensions) {
            // Handled apart because the general path would turn it into "*.*", which misses names
            // without a dot.
            if (extension == "*") {
                gtk_file_filter_add_pattern(gtk_filter, "*");
                continue;
            }
            // Patterns match case by case; offer both spellings.
            std::string lower, upper;
            // The ASCII conversions ignore the locale and leave the bytes of other UTF-8 letters
            // as they are.
            for (char c : extension) {
                lower.push_back(static_cast<char>(g_ascii_tolower(c)));
                upper.push_back(static_cast<char>(g_ascii_toupper(c)));
            }
            gtk_file_filter_add_pattern(gtk_filter, ("*." + lower).c_str());
            // An extension without letters, such as "7", has one spelling and needs one pattern;
            // "Pdf" gives "*.pdf" and "*.PDF".
            if (upper != lower) gtk_file_filter_add_pattern(gtk_filter, ("*." + upper).c_str());
        }
        // The chooser takes over the filter's floating reference, so nothing is released here.
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
}

}  // namespace

// The caller owns the returned chooser and must unref it; no window does that for a native dialog.
// An empty title is passed as null, which leaves the wording to GTK.
GtkFileChooserNative* GtkShell::save_chooser(const SaveDialogRequest& request) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(), parent_of(request.window),
                                    GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    if (!request.suggested_name.empty()) {
        std::filesystem::path suggested(request.suggested_name);
        // Only an absolute suggestion picks the folder: "/tmp/out/a.csv" opens /tmp/out with the
        // name a.csv, while plain "a.csv" leaves the folder to GTK.
        if (suggested.is_absolute() && suggested.has_parent_path())
            gtk_file_chooser_set_current_folder(chooser, suggested.parent_path().c_str());
        // GTK expects a bare name here, not a path, hence filename().
        gtk_file_chooser_set_current_name(chooser, suggested.filename().c_str());
    }
    add_filters(chooser, request.filters);
    return dialog;
}

// Asked from a worker thread (save_export_file), which waits: on the main thread
// the dialog runs a loop of its own until the user answers.
Result<std::optional<std::filesystem::path>> GtkShell::ask_save_path(const SaveDialogRequest& request) {
    // The return type is spelled out because the lambda returns a plain optional that has to
    // convert to Result. Cancelling is therefore a success without a path, not an error.
    return on_main([&]() -> Result<std::optional<std::filesystem::path>> {
        GtkFileChooserNative* dialog = save_chooser(request);
        // Other events of the main thread are still handled inside this call, so further code of
        // the shell can run before it returns.
        const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
        std::optional<std::filesystem::path> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
            gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
            if (name != nullptr) chosen = std::filesystem::path(name);
            g_free(name);
        }
        g_object_unref(dialog);
        return chosen;
    });
}

// done receives the name of the chosen button: "Ok", "Cancel", "Yes" or "No".
void GtkShell::show_message(MessageDialog dialog, std::function<void(std::string)> done) {
    on_main([&] {
        GtkMessageType type = GTK_MESSAGE_INFO;
        if (dialog.kind == "warning") type = GTK_MESSAGE_WARNING;
        else if (dialog.kind == "error") type = GTK_MESSAGE_ERROR;
        GtkButtonsType buttons = GTK_BUTTONS_OK;
        if (dialog.buttons == "OkCancel") buttons = GTK_BUTTONS_OK_CANCEL;
        else if (dialog.buttons == "YesNo" || dialog.buttons == "YesNoCancel") buttons = GTK_BUTTONS_YES_NO;
        // A plain "info" box that asks something gets the question icon; a warning or error keeps
        // its own, so "warning" with "YesNo" stays a warning.
        if (dialog.buttons == "OkCancel" || dialog.buttons == "YesNo")
            type = dialog.kind == "info" ? GTK_MESSAGE_QUESTION : type;
        // The text goes in as an argument of "%s", so a percent sign in the message is shown as it
        // is and not read as a format.
        GtkWidget* box = gtk_message_dialog_new(parent_of(dialog.window), GTK_DIALOG_DESTROY_WITH_PARENT, type, buttons,
                                                "%s", dialog.message.c_str());
        // GTK has no ready-made set of Yes, No and Cancel, so the third button is added to the Yes
        // and No pair.
        if (dialog.buttons == "YesNoCancel") gtk_dialog_add_button(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL);
        if (!dialog.title.empty()) gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
        gtk_window_set_modal(GTK_WINDOW(box), TRUE);
        struct State {
            std::function<void(std::string)> done;
            std::string closed;  // the answer when the box is closed without a button
        };
        // Closing the box counts as the most cautious answer it offers: Cancel where there is one,
        // else No, else Ok.
        const std::string closed = dialog.buttons == "OkCancel" || dialog.buttons == "YesNoCancel" ? "Cancel"
                                   : dialog.buttons == "YesNo"                                     ? "No"
                                                                                                   : "Ok";
        auto* state = new State{std::move(done), closed};
        g_signal_connect_data(
            box, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                auto* state = static_cast<State*>(data);
                std::string button = state->closed;
                switch (response) {
                    case GTK_RESPONSE_OK: button = "Ok"; break;
                    case GTK_RESPONSE_CANCEL: button = "Cancel"; break;
                    case GTK_RESPONSE_YES: button = "Yes"; break;
                    case GTK_RESPONSE_NO: button = "No"; break;
                    // Closing the box arrives as another response code and keeps the answer
                    // prepared in closed.
                    default: break;
                }
                // The callback is moved to a local first, so it no longer depends on the box,
                // which is gone before done runs. A moved-from std::function has no defined
                // content, hence the explicit null after it.
                auto done = std::move(state->done);
                state->done = nullptr;
                gtk_widget_destroy(GTK_WIDGET(self));
                if (done) done(button);
            }),
            state, +[](gpointer data, GClosure*) { delete static_cast<State*>(data); }, GConnectFlags(0));
        gtk_widget_show(box);
    });
}

// done gets no value when the user cancels, else the chosen paths, a single one also as a list.
void GtkShell::show_open(OpenDialog dialog, std::function<void(std::optional<std::vector<std::string>>)> done) {
    on_main([&] {
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            dialog.title.empty() ? nullptr : dialog.title.c_str(), parent_of(dialog.window),
            dialog.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), dialog.multiple);
        if (!dialog.default_path.empty()) {
            // An existing folder is opened itself; another path is treated as a file, to be
            // selected within its folder.
            if (g_file_test(dialog.default_path.c_str(), G_FILE_TEST_IS_DIR))
                gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), dialog.default_path.c_str());
            else gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), dialog.default_path.c_str());
        }
        add_filters(GTK_FILE_CHOOSER(chooser), dialog.filters);
        using Done = std::function<void(std::optional<std::vector<std::string>>)>;
        g_signal_connect_data(
            chooser, "response", G_CALLBACK(+[](GtkNativeDialog* self, gint response, gpointer data) {
                auto* done = static_cast<Done*>(data);
                std::optional<std::vector<std::string>> paths;
                if (response == GTK_RESPONSE_ACCEPT) {
                    paths.emplace();
                    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self));
                    for (GSList* item = names; item != nullptr; item = item->next) {
                        // The path is copied before its C string is freed; g_slist_free afterwards
                        // releases only the list's nodes.
                        paths->emplace_back(static_cast<char*>(item->data));
                        g_free(item->data);
                    }
                    g_slist_free(names);
                }
                if (*done) std::exchange(*done, nullptr)(std::move(paths));
                // Drops the reference held since creation, which kept the chooser alive while it
                // was shown. The signal emission holds its own, so the handler can still finish.
                g_object_unref(self);
            }),
            new Done(std::move(done)), +[](gpointer data, GClosure*) { delete static_cast<Done*>(data); },
            GConnectFlags(0));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
}

// Uses the same chooser as ask_save_path but starts no nested loop: the call returns once the
// dialog is shown.
void GtkShell::show_save(SaveDialogRequest dialog, std::function<void(std::optional<std::string>)> done) {
    on_main([&] {
        GtkFileChooserNative* chooser = save_chooser(dialog);
        using Done = std::function<void(std::optional<std::string>)>;
        g_signal_connect_data(
            chooser, "response", G_CALLBACK(+[](GtkNativeDialog* self, gint response, gpointer data) {
                auto* done = static_cast<Done*>(data);
                std::optional<std::string> path;
                if (response == GTK_RESPONSE_ACCEPT) {
                    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self));
                    // GTK gives null when the choice has no local file name; done then gets no
                    // value, just as after a cancel.
                    if (name != nullptr) path = name;
                    g_free(name);
                }
                if (*done) std::exchange(*done, nullptr)(std::move(path));
                g_object_unref(self);
            }),
            new Done(std::move(done)), +[](gpointer data, GClosure*) { delete static_cast<Done*>(data); },
            GConnectFlags(0));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
}

}  // namespace velmora::shell::gtk
