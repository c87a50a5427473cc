// The shell on Linux: GTK 3 windows hosting WebKitGTK web views. Pages come from the
// embedded asset table through the custom scheme velmora://localhost, calls come in
// through a script-message handler with reply (and, when they carry a file's bytes,
// as POST requests on the scheme), and a second start of the program is handed over
// to the running one through a unique application id on the session bus.
#include <atomic>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "app/setup.hpp"
#include "shell/shell.hpp"
#include "shell/updater/updater.hpp"
#include "shell/uploads.hpp"

namespace velmora::shell {
namespace {

// The same name stands twice more as plain text: in kBootstrapScript as handlers.ipc and in
// new_content_manager as the signal detail "::ipc". Change one and the others must follow, or the
// page's calls no longer reach on_script_message.
constexpr const char* kHandlerName = "ipc";

// Defines the page side of the road for the plugins' page scripts.
constexpr const char* kBootstrapScript = R"js(
(() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.ipc;
  if (!handler) return;
  Object.defineProperty(window, '__velmoraIpc', {
    value: (cmd, args) =>
      handler.postMessage({ cmd, args }).then((reply) => (typeof reply === 'string' ? JSON.parse(reply) : reply)),
    enumerable: false, configurable: false, writable: false,
  });
})();
)js";

// A prefix match alone would accept a longer host name, so what follows the origin must be nothing
// or begin a path, query or fragment. With the origin cut off, "/index.html" and "#top" pass,
// while ".example/index.html" and ":80/" do not. A null address counts as foreign.
bool same_origin(const char* uri) {
    if (uri == nullptr) return false;
    std::string_view text(uri);
    if (!text.starts_with(kOrigin)) return false;
    text.remove_prefix(kOrigin.size());
    return text.empty() || text.front() == '/' || text.front() == '?' || text.front() == '#';
}

// One open window and what belongs to it, kept in windows_ from create_window until
// on_window_destroy. The entry owns one reference to content; the view is held by the window it
// was added to. Scripts gather in pending_scripts while loaded is false.
struct WindowEntry {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    bool loaded = false;
    std::vector<std::string> pending_scripts;
};

// A reply the page waits for; answered once, on the main thread.
struct PendingReply {
    // Both references are taken in on_message, because the signal's own arguments do not outlive
    // its handler, and both are dropped in finish_reply. The message is kept for its script
    // context, in which the reply value is made.
    WebKitScriptMessageReply* reply;
    JSCValue* message;
};

// The envelope goes to the page as its JSON text, and the page parses it there: made
// into script values here, a list of thousands of rows would hold the main loop
// while it is parsed and then copied value by value into the message.
void finish_reply(PendingReply* pending, const std::string& text) {
    // The context belongs to the message, so the message may be released only after the value has
    // been made and returned. The pending object is deleted at the end, which is why a responder
    // must get here no more than once.
    JSCContext* context = jsc_value_get_context(pending->message);
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->message);
    delete pending;
}

// Finishes a request on the scheme with a whole answer; on the main thread.
void finish_request(WebKitURISchemeRequest* request, AssetResponse answer) {
    // The size is read first, since the next line moves the body away and leaves nothing to
    // measure. The moved vector then lives on the heap until the last reference to the GBytes
    // goes, so the stream can read it after this function has returned, without a copy.
    const gsize size = answer.body.size();
    auto* body = new std::vector<std::uint8_t>(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), size, +[](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
        // WebKit takes the content type through a setter of its own, so this header is given
        // twice: there, and in the full header list with the others.
        if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    // The response takes over the header object, so there is no unref for it here, unlike the
    // stream and the response itself.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

AssetResponse text_answer(int status, std::string_view text) {
    return AssetResponse{status, {{"Content-Type", "text/plain; charset=utf-8"}}, {text.begin(), text.end()}};
}

// A command's answer to a request, as the page server gives it: 200 with the JSON
// text or the raw bytes, or 400 with the error text.
AssetResponse call_answer(const Answer& answer) {
    // An error becomes a 400 with its text as the body, so the page can tell a failed command from
    // a result by the status alone. Bytes go out as they are; any other result goes out as JSON
    // text.
    if (!answer) return text_answer(400, answer.error());
    if (answer->is_bytes())
        return AssetResponse{
            200, {{"Content-Type", "application/octet-stream"}}, std::get<std::vector<std::uint8_t>>(answer->body)};
    const std::string text = answer->text();
    return AssetResponse{200, {{"Content-Type", "application/json"}}, {text.begin(), text.end()}};
}

// Reads a part's body, at most one byte more than a part may hold (so that an
// overlong one is seen and refused); none when it cannot be read.
std::optional<std::string> read_part(WebKitURISchemeRequest* request) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    std::string body;
    // A request without a body is an empty part, not a failure; none is kept for a stream that
    // breaks while being read.
    if (stream == nullptr) return body;
    body.resize(kPartBytes + 1);
    gsize read = 0;
    const gboolean ok = g_input_stream_read_all(stream, body.data(), body.size(), &read, nullptr, nullptr);
    g_object_unref(stream);
    if (!ok) return std::nullopt;
    // The buffer was made at full size for reading, so it is cut to what came. A body of 10 bytes
    // ends as 10 bytes; one over the limit ends as kPartBytes + 1, which is enough to show that it
    // is too long.
    body.resize(read);
    return body;
}

// Windows, listeners and dialogs belong to the main thread: the public methods that touch them go
// through on_main, and signal handlers already run there. The queue of replies is the state shared
// between threads, and it has its own mutex. Answers to commands may come from any thread, and the
// responders built in on_message and on_bytes_part bring them back.
class GtkShell final : public Shell {
public:
    // The thread that builds the shell is recorded as the main thread, so the same thread must
    // later call run(). Otherwise on_main would take the wrong thread for the one that owns the
    // windows.
    GtkShell(AppContext context, std::vector<Plugin> plugins, InvokeHandler invoke, SetupHook setup)
        : context_(std::move(context)),
          plugins_(std::move(plugins)),
          invoke_(std::move(invoke)),
          setup_(std::move(setup)),
          main_thread_(std::this_thread::get_id()) {}

    Result<int> run();

    // ---- Host ----
    void set_window_title(std::string_view label, std::string_view title) override {
        // The lambdas here capture by reference, also the caller's string views. That holds
        // because on_main does not return before the work is done. An unknown label is passed over
        // in silence in the window setters.
        on_main([&] {
            if (WindowEntry* entry = find(label)) gtk_window_set_title(entry->window, std::string(title).c_str());
        });
    }
    bool has_window(std::string_view label) override {
        return on_main([&] { return find(label) != nullptr; });
    }
    void show_window(std::string_view label) override {
        on_main([&] {
            if (WindowEntry* entry = find(label)) gtk_widget_show(GTK_WIDGET(entry->window));
        });
    }
    void focus_window(std::string_view label) override {
        on_main([&] {
            // Focusing a hidden window does not show it.
            WindowEntry* entry = find(label);
            if (entry == nullptr || !gtk_widget_get_visible(GTK_WIDGET(entry->window))) return;
            // No event time is at hand for a call from a page or a plugin, so the current-time
            // constant is given. The window comes to the front first, then the view takes the
            // keyboard focus inside it.
            gtk_window_present_with_time(entry->window, GDK_CURRENT_TIME);
            gtk_widget_grab_focus(GTK_WIDGET(entry->view));
        });
    }
    void unminimize_window(std::string_view label) override {
        on_main([&] {
            if (WindowEntry* entry = find(label)) gtk_window_deiconify(entry->window);
        });
    }
    void close_window(std::string_view label) override {
        on_main([&] {
            // This asks for a close as the window's own close button would. The entry leaves
            // windows_ later, when the destroy signal reaches on_window_destroy, so the label may
            // still be found right after this call.
            if (WindowEntry* entry = find(label)) gtk_window_close(entry->window);
        });
    }
    // Three answers: none for an unknown label, otherwise whether the window is shown. A caller
    // can so tell a hidden window from one that is gone.
    std::optional<bool> window_visible(std::string_view label) override {
        return on_main([&]() -> std::optional<bool> {
            WindowEntry* entry = find(label);
            if (entry == nullptr) return std::nullopt;
            return gtk_widget_get_visible(GTK_WIDGET(entry->window)) != FALSE;
        });
    }
    Status open_url(std::string_view url) override {
        return on_main([&]() -> Status { return launch_default(std::string(url)); });
    }
    Status open_folder(const std::filesystem::path& folder) override {
        return on_main([&]() -> Status {
            GError* error = nullptr;
            // The path is turned into a file address first, which escapes characters such as
            // spaces: "/tmp/a b" becomes an address ending in "a%20b". A path that cannot be
            // converted, such as a relative one, ends in the error text.
            gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
            if (uri == nullptr) return take_error(error);
            Status opened = launch_default(uri);
            g_free(uri);
            return opened;
        });
    }
    Result<std::optional<std::filesystem::path>> ask_save_path(const SaveDialogRequest& request) override {
        return on_main([&]() -> Result<std::optional<std::filesystem::path>> {
            GtkFileChooserNative* dialog = save_chooser(request);
            // The dialog runs a nested main loop, so other events and calls are handled while this
            // waits, and a caller on another thread stays blocked until the user answers.
            // Cancelling is a success without a path, not an error.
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
    void run_on_main(const std::function<void()>& work) override {
        on_main([&] { work(); });
    }
    // GLib owns the returned string, so it is not freed. An unset or empty folder gives none,
    // which leaves the choice of another place to the caller.
    std::optional<std::filesystem::path> documents_folder() override {
        const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
        if (folder == nullptr || *folder == '\0') return std::nullopt;
        return std::filesystem::path(folder);
    }

    // ---- Shell ----
    void evaluate_script(std::string_view label, std::string script) override {
        on_main([&] {
            WindowEntry* entry = find(label);
            if (entry == nullptr) return;
            // A page that is still loading may not have what the script needs, so the script waits
            // in the entry and on_load_changed runs it in the order of arrival. For an unknown
            // label the script is dropped.
            if (!entry->loaded) {
                entry->pending_scripts.push_back(std::move(script));
                return;
            }
            webkit_web_view_evaluate_javascript(entry->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
        });
    }
    void listen(std::string event, std::function<void(const Json&)> listener) override {
        on_main([&] { listeners_[std::move(event)].push_back(std::move(listener)); });
    }
    void emit(std::string_view event, const Json& payload) override {
        on_main([&] {
            auto found = listeners_.find(std::string(event));
            if (found == listeners_.end()) return;
            // The list is copied because a listener that calls listen() for the same event would
            // make the vector grow while it is being walked. A listener added during this round
            // hears the next event, not this one.
            auto listeners = found->second;  // a listener may add others
            for (auto& listener : listeners) listener(payload);
        });
    }
    void show_message(MessageDialog dialog, std::function<void(std::string)> done) override;
    void show_open(OpenDialog dialog, std::function<void(std::optional<std::vector<std::string>>)> done) override;
    void show_save(SaveDialogRequest dialog, std::function<void(std::optional<std::string>)> done) override;
    void exit(int status) override {
        on_main([&] {
            // Quitting carries no status of its own, so it is kept here and run() returns it once
            // the main loop has ended.
            exit_status_ = status;
            g_application_quit(G_APPLICATION(app_));
        });
    }
    void restart() override {
        on_main([&] {
            // The flag makes run() replace the process after the loop has ended. The bus name is
            // given up before that, so that the new process does not find the old owner and hand
            // its start over to it.
            restart_ = true;
            release_bus_name();
            g_application_quit(G_APPLICATION(app_));
        });
    }
    const AppContext& context() const override { return context_; }

private:
    // Runs a request on the main thread; a caller on another thread waits for it.
    template <class F>
    auto on_main(F&& work) -> decltype(work()) {
        using R = decltype(work());
        // Work asked for on the main thread must run at once: queued, it would wait for a loop
        // that is itself waiting here.
        if (std::this_thread::get_id() == main_thread_) return work();
        std::packaged_task<R()> task(std::forward<F>(work));
        auto answer = task.get_future();
        // The task lives on the caller's stack and is passed by address. That is sound because
        // answer.get() below blocks until the task has run. The future also carries an exception
        // thrown by the work back to the caller.
        g_main_context_invoke(
            nullptr,
            [](gpointer data) -> gboolean {
                (*static_cast<std::packaged_task<R()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            &task);
        return answer.get();
    }

    // Takes over the GError and frees it once its text is copied, so a caller must not use it
    // afterwards. A null error still gives a failure, with a general text.
    static Status take_error(GError* error) {
        std::string text = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        return fail(std::move(text));
    }
    static Status launch_default(const std::string& uri) {
        // One address, handed to the default handler; no command line is built.
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return take_error(error);
        return {};
    }

    // The pointer stays good while other windows come and go, since a map does not move its
    // entries, but it dies when its own window is destroyed. Look the window up again after
    // anything that may run the main loop.
    WindowEntry* find(std::string_view label) {
        auto found = windows_.find(std::string(label));
        return found == windows_.end() ? nullptr : &found->second;
    }
    // Each window gets a content manager of its own in create_window, so the manager a message
    // came through names the sending window. The page has no say in it.
    WindowEntry* find(WebKitUserContentManager* content) {
        for (auto& [label, entry] : windows_)
            if (entry.content == content) return &entry;
        return nullptr;
    }
    WindowEntry* find(WebKitWebView* view) {
        for (auto& [label, entry] : windows_)
            if (entry.view == view) return &entry;
        return nullptr;
    }
    // A null result is fine for the dialogs: they then open without a parent window.
    GtkWindow* parent_of(std::string_view label) {
        WindowEntry* entry = find(label);
        return entry != nullptr ? entry->window : nullptr;
    }

    void activate();
    void create_context();
    void create_window(const WindowConfig& config);
    GtkWindow* new_window(const WindowConfig& config);
    WebKitUserContentManager* new_content_manager(const WindowConfig& config);
    WebKitWebView* new_web_view(const WindowConfig& config, WebKitUserContentManager* content);
    void connect_window_signals(WindowEntry& entry);
    static gboolean on_script_message(WebKitUserContentManager* content, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    static void on_window_destroy(GtkWidget* widget, gpointer data);
    void on_message(WindowEntry& entry, JSCValue* value, WebKitScriptMessageReply* reply);
    void on_bytes_part(WebKitURISchemeRequest* request);
    void deliver(WindowEntry& entry, CommandMessage message);
    void hold_or_deliver(WindowEntry& entry, CommandMessage message);
    void release_bus_name();
    GtkFileChooserNative* save_chooser(const SaveDialogRequest& request);

    AppContext context_;
    std::vector<Plugin> plugins_;
    InvokeHandler invoke_;
    SetupHook setup_;
    std::thread::id main_thread_;
    GtkApplication* app_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    std::map<std::string, WindowEntry, std::less<>> windows_;
    std::map<std::string, std::vector<std::function<void(const Json&)>>> listeners_;
    // Set at the first activation, before any window exists. It tells a further start of the
    // program from the first one, while ready_ below turns true only after setup has succeeded.
    bool started_ = false;
    bool ready_ = false;
    std::vector<std::function<void()>> held_;  // calls that arrived before setup returned

    // Answers from the scheduler's threads wait here for the main thread, which
    // hands one to its page per turn of the loop: a large answer costs the loop
    // 10-20 ms to hand over, and several arriving together would otherwise hold
    // it for their sum before input and drawing get their turn. The turns are
    // asked for below GTK's redraw (GDK_PRIORITY_REDRAW), so input, WebKit's own
    // work and a frame come between two answers.
    void queue_reply(PendingReply* pending, std::string text) {
        std::lock_guard lock(replies_mutex_);
        replies_.emplace_back(pending, std::move(text));
        // One source works through the whole queue. If three answers arrive together, the first
        // asks for a turn and the other two are only appended; the source then runs three times.
        if (replying_) return;
        replying_ = true;
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            +[](gpointer data) -> gboolean {
                auto* self = static_cast<GtkShell*>(data);
                std::pair<PendingReply*, std::string> next;
                {
                    std::lock_guard lock(self->replies_mutex_);
                    // The front exists without a check: the source is added after an entry was put
                    // in, and nothing but this callback takes entries out.
                    next = std::move(self->replies_.front());
                    self->replies_.pop_front();
                }
                // The mutex is free during the costly part, so scheduler threads can add answers
                // while the page is being given this one.
                finish_reply(next.first, next.second);
                std::lock_guard lock(self->replies_mutex_);
                // The test for an empty queue and the clearing of replying_ happen under one lock.
                // Were they apart, an answer queued between them would see replying_ still true,
                // ask for no turn, and stay in the queue until a later answer came.
                if (!self->replies_.empty()) return G_SOURCE_CONTINUE;
                self->replying_ = false;
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }
    // Guards replies_ and replying_ together; they must change as one.
    std::mutex replies_mutex_;
    std::deque<std::pair<PendingReply*, std::string>> replies_;
    bool replying_ = false;  // a turn of the loop is asked for
    // Holds the parts of unfinished byte calls between requests. on_bytes_part fills it, by
    // window, command and the part's header.
    Uploads uploads_;
    // run() returns this when the application itself ended with 0; a status other than 0 from
    // GTK's side goes first.
    int exit_status_ = 0;
    bool restart_ = false;
};

// One GTK filter for each entry, handed over to the chooser. "png" gives the patterns "*.png" and
// "*.PNG"; "001" has no letters, so both spellings are equal and one pattern is added. An
// extension of "*" is taken as any file name, since "*.*" would leave out names without a dot.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const FileFilter& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const std::string& extension : filter.extensions) {
            if (extension == "*") {
                gtk_file_filter_add_pattern(gtk_filter, "*");
                continue;
            }
            // Patterns match case by case; offer both spellings.
            std::string lower, upper;
            for (char c : extension) {
                lower.push_back(static_cast<char>(g_ascii_tolower(c)));
                upper.push_back(static_cast<char>(g_ascii_toupper(c)));
            }
            gtk_file_filter_add_pattern(gtk_filter, ("*." + lower).c_str());
            if (upper != lower) gtk_file_filter_add_pattern(gtk_filter, ("*." + upper).c_str());
        }
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
}

// Builds the dialog for both the blocking and the callback form. The caller owns the returned
// reference: ask_save_path drops it after the run, show_save in its response handler.
GtkFileChooserNative* GtkShell::save_chooser(const SaveDialogRequest& request) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(), parent_of(request.window),
                                    GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    if (!request.suggested_name.empty()) {
        std::filesystem::path suggested(request.suggested_name);
        // A folder is taken from an absolute suggestion alone. "/home/me/report.pdf" opens
        // /home/me with report.pdf filled in, while "out/report.pdf" fills in report.pdf and
        // leaves the folder to GTK.
        if (suggested.is_absolute() && suggested.has_parent_path())
            gtk_file_chooser_set_current_folder(chooser, suggested.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, suggested.filename().c_str());
    }
    add_filters(chooser, request.filters);
    return dialog;
}

// Returns as soon as the box is shown; the answer comes later through done, on the main thread.
// Answers are the words "Ok", "Cancel", "Yes" and "No". An unknown kind counts as information, and
// an unknown button set gives a single OK button.
void GtkShell::show_message(MessageDialog dialog, std::function<void(std::string)> done) {
    on_main([&] {
        GtkMessageType type = GTK_MESSAGE_INFO;
        if (dialog.kind == "warning") type = GTK_MESSAGE_WARNING;
        else if (dialog.kind == "error") type = GTK_MESSAGE_ERROR;
        GtkButtonsType buttons = GTK_BUTTONS_OK;
        if (dialog.buttons == "OkCancel") buttons = GTK_BUTTONS_OK_CANCEL;
        else if (dialog.buttons == "YesNo" || dialog.buttons == "YesNoCancel") buttons = GTK_BUTTONS_YES_NO;
        // A plain information box that offers a choice is shown as a question. A warning or an
        // error keeps its look, and YesNoCancel keeps the type chosen above.
        if (dialog.buttons == "OkCancel" || dialog.buttons == "YesNo")
            type = dialog.kind == "info" ? GTK_MESSAGE_QUESTION : type;
        // The message goes in as an argument to "%s", so a percent sign in it is shown as it
        // stands and not read as a format.
        GtkWidget* box = gtk_message_dialog_new(parent_of(dialog.window), GTK_DIALOG_DESTROY_WITH_PARENT, type, buttons,
                                                "%s", dialog.message.c_str());
        // GTK has no ready set with three buttons, so Cancel is added to the Yes and No pair.
        if (dialog.buttons == "YesNoCancel") gtk_dialog_add_button(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL);
        if (!dialog.title.empty()) gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
        gtk_window_set_modal(GTK_WINDOW(box), TRUE);
        struct State {
            std::function<void(std::string)> done;
            std::string closed;  // the answer when the box is closed without a button
        };
        // Closing the box without a button counts as the most careful answer the set has: Cancel
        // where it exists, No for YesNo, and Ok where nothing else can be said.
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
                    default: break;
                }
                // The callback is moved out and the box destroyed before the callback runs, so it
                // may open another dialog at once. The state outlives the destroy, because GLib
                // keeps the closure, and with it the data, until the handler returns.
                auto done = std::move(state->done);
                state->done = nullptr;
                gtk_widget_destroy(GTK_WIDGET(self));
                if (done) done(button);
            }),
            state, +[](gpointer data, GClosure*) { delete static_cast<State*>(data); }, GConnectFlags(0));
        gtk_widget_show(box);
    });
}

// Returns once the dialog is shown, and done is called later with the paths, or with none if the
// user cancelled. The callback is kept on the heap and deleted together with the signal
// connection.
void GtkShell::show_open(OpenDialog dialog, std::function<void(std::optional<std::vector<std::string>>)> done) {
    on_main([&] {
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            dialog.title.empty() ? nullptr : dialog.title.c_str(), parent_of(dialog.window),
            dialog.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), dialog.multiple);
        if (!dialog.default_path.empty()) {
            // A folder opens as the starting place; anything else is taken as a file to be
            // selected in its own folder.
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
                    // The list is created before it is filled, so an accepted dialog gives a list
                    // in every case and none is left to mean cancelled.
                    paths.emplace();
                    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self));
                    // GTK hands over both the list and the names in it. The names are freed one by
                    // one in the loop, the list's own cells after it.
                    for (GSList* item = names; item != nullptr; item = item->next) {
                        paths->emplace_back(static_cast<char*>(item->data));
                        g_free(item->data);
                    }
                    g_slist_free(names);
                }
                // The stored callback is emptied as it is called, so a second response finds
                // nothing to call. The unref that follows drops the reference held since the
                // chooser was made; without it the dialog would stay alive.
                if (*done) std::exchange(*done, nullptr)(std::move(paths));
                g_object_unref(self);
            }),
            new Done(std::move(done)), +[](gpointer data, GClosure*) { delete static_cast<Done*>(data); },
            GConnectFlags(0));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
}

// Works like show_open, with a single path. The dialog comes from save_chooser, so it also asks
// before overwriting a file.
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

void GtkShell::release_bus_name() {
    // The next process must find the application id free on the bus.
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_));
    // Without a bus connection there is no name to give up. With one, the call waits at most 2000
    // ms and its outcome is not looked at: a restart goes on even if the bus does not answer.
    if (bus == nullptr) return;
    GVariant* result = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", context_.identifier.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (result != nullptr) g_variant_unref(result);
}

// Must run before the first window is created, since new_web_view builds on web_context_. If no
// data folder can be resolved, a null is passed and WebKit keeps its own default place; the cache
// folder has the application's identifier in its path.
void GtkShell::create_context() {
    std::string data_root, cache_root;
    if (auto data_dir = resolve_data_dir()) data_root = (*data_dir / "webview").string();
    cache_root = (std::filesystem::path(g_get_user_cache_dir()) / context_.identifier / "webview").string();
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", data_root.empty() ? nullptr : data_root.c_str(),
                                        "base-cache-directory", cache_root.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The document-viewer model turns the memory cache off, and then every module the
    // page preloads is fetched a second time when it is imported. The pages are
    // built into the program and never change while it runs, so caching them is safe.
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_WEB_BROWSER);

    // The single way in for requests on the scheme. A foreign host is refused first, then a POST
    // goes on to on_bytes_part, and any other method is answered from the asset table.
    webkit_web_context_register_uri_scheme(
        web_context_, std::string(kScheme).c_str(),
        +[](WebKitURISchemeRequest* request, gpointer data) {
            auto* self = static_cast<GtkShell*>(data);
            const char* uri = webkit_uri_scheme_request_get_uri(request);
            if (!same_origin(uri)) {
                GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "unknown host");
                webkit_uri_scheme_request_finish_error(request, error);
                g_error_free(error);
                return;
            }
            if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") == 0)
                return self->on_bytes_part(request);
            finish_request(request, serve_asset(*self->context_.assets, uri, kOrigin));
        },
        this, nullptr);
    // WebKit knows nothing of a custom scheme. Marked as secure, it is treated like an encrypted
    // origin; marked for CORS, it can take script requests such as the POSTs that carry bytes.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
}

// ---- Window creation, step by step ----

// The top-level window with its size, decorations and placement from the config.
GtkWindow* GtkShell::new_window(const WindowConfig& config) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The application keeps running while it has windows, so this also ties the program's life to
    // them: when the last one is destroyed, the main loop ends.
    gtk_application_add_window(app_, GTK_WINDOW(window));
    GtkWindow* gtk_window = GTK_WINDOW(window);
    gtk_window_set_title(gtk_window, config.title.c_str());
    gtk_window_set_decorated(gtk_window, config.decorations);
    gtk_window_set_resizable(gtk_window, config.resizable);
    gtk_window_set_deletable(gtk_window, config.closable);
    gtk_window_set_skip_taskbar_hint(gtk_window, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(gtk_window, config.skip_taskbar);
    gtk_window_set_focus_on_map(gtk_window, config.focus);
    gtk_window_set_accept_focus(gtk_window, config.focusable);
    gtk_window_set_keep_above(gtk_window, config.always_on_top);
    if (config.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    const int width = static_cast<int>(config.width), height = static_cast<int>(config.height);
    gtk_window_set_default_size(gtk_window, width, height);
    // A side that is not given counts as 0, which sets no limit: a minimum width of 800 alone
    // gives 800 by 0.
    if (config.min_width || config.min_height) {
        GdkGeometry geometry{};
        geometry.min_width = static_cast<int>(config.min_width.value_or(0));
        geometry.min_height = static_cast<int>(config.min_height.value_or(0));
        gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    // A see-through window takes three steps: a visual with an alpha channel, set before the
    // window is first shown, no theme background drawn, and a clear background for the view, which
    // new_web_view sets. On a screen without such a visual the window keeps the default one.
    if (config.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
    }
    if (config.maximized) gtk_window_maximize(gtk_window);
    if (config.fullscreen) gtk_window_fullscreen(gtk_window);
    return gtk_window;
}

// The page's road in: the message handler with reply, the bootstrap script and, for
// granted windows, the plugins' page scripts.
WebKitUserContentManager* GtkShell::new_content_manager(const WindowConfig& config) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_script_message), this);
    // Scripts run in the top frame alone and before the page's own scripts, so embedded frames do
    // not get the call function. The manager keeps its own reference, hence the unref right after
    // adding.
    auto add_script = [&](const char* source) {
        WebKitUserScript* script =
            webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    };
    // The bootstrap goes in first because scripts run in the order they were added, and the
    // plugins' scripts need the function it defines.
    add_script(kBootstrapScript);
    // A window that is not in the grant still gets the bootstrap and can call commands; deliver()
    // then checks each plugin call against the grant again.
    const auto& granted = context_.grant.windows;
    if (std::find(granted.begin(), granted.end(), config.label) != granted.end())
        for (const Plugin& plugin : plugins_)
            if (!plugin.page_script.empty()) add_script(plugin.page_script.c_str());
    return content;
}

// The web view on the shared context, with the window's settings.
WebKitWebView* GtkShell::new_web_view(const WindowConfig& config, WebKitUserContentManager* content) {
    WebKitSettings* settings = webkit_settings_new();
#ifdef NDEBUG
    const bool inspector = false;
#else
    const bool inspector = true;
#endif
    // An explicit setting in the window's config wins. Without one, the inspector is on in debug
    // builds and off in builds with NDEBUG.
    webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(inspector));
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // The context and the content manager can be set only while the view is being constructed, so
    // they are passed here and not through setters later. The new view has a floating reference,
    // which the window takes over in create_window.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                              content, "settings", settings, nullptr));
    g_object_unref(settings);
    if (config.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    // With drag and drop left to the window the page gets no drops; otherwise drops
    // are the page's business.
    if (config.drag_drop_enabled) gtk_drag_dest_unset(GTK_WIDGET(view));
    return view;
}

void GtkShell::connect_window_signals(WindowEntry& entry) {
    g_signal_connect(entry.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    // window.print() is left to the web view's own handler: GTK's print dialog on this
    // window, then the frame that asked is printed.
    g_signal_connect(entry.view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(entry.window, "destroy", G_CALLBACK(on_window_destroy), this);
}

// The entry is filled and the signals are connected before the page starts to load. Otherwise
// early load events would be missed and a call from the page would find no window for its content
// manager. A window configured as not visible loads all the same and waits for show_window.
void GtkShell::create_window(const WindowConfig& config) {
    WindowEntry& entry = windows_[config.label];
    entry.label = config.label;
    entry.window = new_window(config);
    entry.content = new_content_manager(config);
    entry.view = new_web_view(config, entry.content);
    connect_window_signals(entry);

    gtk_container_add(GTK_CONTAINER(entry.window), GTK_WIDGET(entry.view));
    gtk_widget_show(GTK_WIDGET(entry.view));
    // The configured address is relative to the origin and has no leading slash: "index.html" is
    // loaded as the origin followed by "/index.html".
    const std::string uri = std::string(kOrigin) + "/" + config.url;
    webkit_web_view_load_uri(entry.view, uri.c_str());
    if (config.visible) gtk_widget_show(GTK_WIDGET(entry.window));
}

// ---- Window signal handlers ----

gboolean GtkShell::on_script_message(WebKitUserContentManager* content, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer data) {
    // Returning TRUE tells WebKit that the reply is taken care of, either here with the error or
    // later through the responder.
    auto* self = static_cast<GtkShell*>(data);
    WindowEntry* sender = self->find(content);
    if (sender == nullptr) {
        webkit_script_message_reply_return_error_message(reply, "unknown sender");
        return TRUE;
    }
    self->on_message(*sender, value, reply);
    return TRUE;
}

// Our own origin only: everything else is refused, in every frame.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
    // Other decisions, such as those on a response, are left to WebKit's default handling, which
    // is what FALSE means here.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A request for a new window is refused even for our own origin, since windows are made from
    // the config alone. An action without an address fails the origin test and is refused too.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && same_origin(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Scripts asked for before the page finished loading run once it has.
void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    for (auto& [label, entry] : self->windows_) {
        if (entry.view != view) continue;
        // A reload or a navigation starts over: scripts wait again until the new page has
        // finished. The start event itself leaves at the next line, as do the events between start
        // and finish.
        if (event == WEBKIT_LOAD_STARTED) entry.loaded = false;
        if (event != WEBKIT_LOAD_FINISHED) return;
        entry.loaded = true;
        // The scripts are moved out of the entry first, so that the entry is empty before any of
        // them is handed to the view, and none is run again by a later load.
        auto scripts = std::move(entry.pending_scripts);
        entry.pending_scripts.clear();
        for (const std::string& script : scripts)
            webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        return;
    }
}

void GtkShell::on_window_destroy(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    for (auto it = self->windows_.begin(); it != self->windows_.end(); ++it) {
        if (GTK_WIDGET(it->second.window) != widget) continue;
        // Drops the reference held since new_content_manager. Erasing the entry ends every pointer
        // to it, which is why calls that wait keep the window's label and not its entry.
        g_object_unref(it->second.content);
        self->windows_.erase(it);
        return;
    }
}

void GtkShell::on_message(WindowEntry& entry, JSCValue* value, WebKitScriptMessageReply* reply) {
    // Calls are taken only from our own pages.
    if (!same_origin(webkit_web_view_get_uri(entry.view))) {
        webkit_script_message_reply_return_error_message(reply, "calls are accepted only from the program's own pages");
        return;
    }
    // Gives a string as it is and an object or array as its JSON text. Everything else, such as a
    // missing field, a number or null, gives none. So { cmd: "x" } without args is a call with
    // "{}" as its arguments.
    auto read_text = [value](const char* key) -> std::optional<std::string> {
        if (!jsc_value_is_object(value)) return std::nullopt;
        JSCValue* field = jsc_value_object_get_property(value, key);
        std::optional<std::string> text;
        if (jsc_value_is_string(field)) {
            gchar* s = jsc_value_to_string(field);
            text = s;
            g_free(s);
        } else if (jsc_value_is_object(field)) {
            gchar* s = jsc_value_to_json(field, 0);
            if (s != nullptr) text = s;
            g_free(s);
        }
        g_object_unref(field);
        return text;
    };
    auto name = read_text("cmd");
    if (!name) {
        webkit_script_message_reply_return_error_message(reply, "a call needs a command name");
        return;
    }
    std::string arguments = read_text("args").value_or("{}");
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply), JSC_VALUE(g_object_ref(value))};
    // The responder is a copyable function, and its copies must share one flag, hence the shared
    // pointer. The first answer wins; a later one returns before it touches pending, which is
    // deleted by then.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Responder respond = [this, pending, answered](Answer answer) {
        if (answered->exchange(true)) return;
        std::string text = envelope(answer);
        // An answer given on the main thread goes straight to the page. One from another thread
        // takes its turn in the queue, because script values may be handled only on the main
        // thread.
        if (std::this_thread::get_id() == main_thread_) return finish_reply(pending, text);
        queue_reply(pending, std::move(text));
    };
    hold_or_deliver(entry, CommandMessage{std::move(*name), std::move(arguments), entry.label, std::move(respond)});
}

// A part of a call's bytes, sent by a page as `POST velmora://localhost/ipc/<command>`:
// kept until the last part, which makes the call; the request is answered as the
// page server answers it.
void GtkShell::on_bytes_part(WebKitURISchemeRequest* request) {
    // The checks run from cheap to costly, and the body is read last. Each failure answers the
    // request at once with its own status, and nothing has to be released, since the extra
    // reference is taken further down.
    WindowEntry* entry = find(webkit_uri_scheme_request_get_web_view(request));
    if (entry == nullptr || !same_origin(webkit_web_view_get_uri(entry->view)))
        return finish_request(request, text_answer(403, "calls are accepted only from the program's own pages"));
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (!path.starts_with("/ipc/")) return finish_request(request, text_answer(405, "method not allowed"));
    // The first 5 characters are "/ipc/"; the rest is the command name, percent-encoded by the
    // page. "/ipc/a%20b" names the command "a b".
    auto name = percent_decode(path.substr(5));
    if (!name) return finish_request(request, text_answer(400, "malformed command name"));

    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    auto header = [headers](std::string_view field) -> std::optional<std::string> {
        const std::string name(field);
        const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name.c_str()) : nullptr;
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    const auto type = header("Content-Type");
    if (!is_media_type(type ? &*type : nullptr, kBytesType))
        return finish_request(request, text_answer(415, "bytes are sent as application/octet-stream"));
    const auto field = header(kBytesHeader);
    const auto part = field ? parse_bytes_header(*field) : std::nullopt;
    if (!part) return finish_request(request, text_answer(400, "malformed Velmora-Bytes header"));
    // The size announced for the whole call is tested, not that of this part, so a call that is
    // too large is refused at its first part before any body is read.
    if (part->total > kMaxCallBytes) return finish_request(request, text_answer(413, call_bytes_limit_text()));
    const auto body = read_part(request);
    if (!body) return finish_request(request, text_answer(400, "the part could not be read"));

    // Three outcomes: an error refuses the part, an empty result means more parts are to come and
    // is answered with 204 and no body, and bytes mean the call is complete. Hence the double
    // dereference below.
    auto taken = uploads_.take(entry->label, *name, *part, *body);
    if (!taken) return finish_request(request, text_answer(400, taken.error()));
    if (!*taken) return finish_request(request, AssetResponse{204, {}, {}});
    std::string arguments = "{}";
    // The arguments are read only from the request that completes the call; on earlier parts the
    // header is not looked at. They come percent-encoded because a header cannot carry arbitrary
    // text.
    if (const auto encoded = header(kArgumentsHeader)) {
        auto decoded = percent_decode(*encoded);
        if (!decoded) return finish_request(request, text_answer(400, "malformed Velmora-Arguments header"));
        arguments = std::move(*decoded);
    }

    // The request must outlive this handler, as the answer may come much later. The finish
    // function below drops the reference.
    g_object_ref(request);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Responder respond = [this, request, answered](Answer answer) {
        if (answered->exchange(true)) return;
        // The response is built on the answering thread, so the main thread has only to hand it
        // over. The function moves the response out and releases the request, so it can run once;
        // the flag above sees to that.
        auto finish = [request, response = call_answer(answer)]() mutable {
            finish_request(request, std::move(response));
            g_object_unref(request);
        };
        if (std::this_thread::get_id() == main_thread_) return finish();
        using Finish = decltype(finish);
        g_main_context_invoke(
            nullptr,
            +[](gpointer data) -> gboolean {
                auto* job = static_cast<Finish*>(data);
                (*job)();
                delete job;
                return G_SOURCE_REMOVE;
            },
            new Finish(std::move(finish)));
    };
    CommandMessage message{std::move(*name), std::move(arguments), entry->label, std::move(respond)};
    // The key and the bytes travel beside the arguments, not inside them, so large data is not
    // turned into JSON.
    message.bytes_key = part->key;
    message.bytes = std::move(**taken);
    hold_or_deliver(*entry, std::move(message));
}

// Calls that come before setup has returned wait for it.
void GtkShell::hold_or_deliver(WindowEntry& entry, CommandMessage message) {
    if (ready_) return deliver(entry, std::move(message));
    auto held = std::make_shared<CommandMessage>(std::move(message));
    // The window may be closed while the call waits, so it is looked up again by label when its
    // turn comes. If it is gone, the call is answered with an error and the page's request does
    // not stay open.
    held_.push_back([this, held] {
        if (WindowEntry* sender = find(held->window)) deliver(*sender, std::move(*held));
        else held->respond(fail(std::string("the window is gone")));
    });
}

void GtkShell::deliver(WindowEntry& entry, CommandMessage message) {
    const std::string& name = message.name;
    const std::string& arguments = message.arguments;
    // A copy, because the message is moved into invoke_ below and the responder is still needed if
    // the command turns out to be unknown.
    const Responder respond = message.respond;

    if (auto key = split_plugin_key(name)) {
        // The grant is checked before the arguments are parsed, so a window without the right gets
        // the refusal whatever it sent.
        if (auto allowed = context_.grant.check(name, entry.label); !allowed) return respond(fail(allowed.error()));
        auto json = parse_json_arguments(arguments);
        if (!json) return respond(fail(fmt::format("invalid args for {}: {}", name, json.error())));
        // Plugins can count on an object: arguments that are valid JSON but of another kind, such
        // as [1,2] or null, are replaced by an empty object.
        Json parsed = json->is_object() ? std::move(*json) : Json::object();
        PluginCall call{std::string(key->first), std::string(key->second), std::move(parsed), entry.label, respond};
        // The built-in plugins are asked first. What they do not handle goes to the first
        // registered plugin with a matching name and a handler; without one, the call is answered
        // as not available.
        if (handle_builtin_plugin(*this, call)) return;
        for (Plugin& plugin : plugins_) {
            if (plugin.name == call.plugin && plugin.handle) return plugin.handle(*this, std::move(call));
        }
        return respond(fail(fmt::format("{} is not available", name)));
    }
    // The program's commands go to the dispatcher's scheduler and are answered from
    // its threads, so this thread never waits for the database; only the window
    // commands run here, at once and in the order they came.
    const std::string command = message.name;
    if (!invoke_(std::move(message))) respond(fail(command_not_found(command)));
}

// Runs once for the first start and again for each further start that is handed over. The order of
// the first run matters: the context before the windows, the windows before setup, which may
// address them, and the waiting calls last.
void GtkShell::activate() {
    if (started_) {
        // A further start of the program, handed over to this process.
        for (Plugin& plugin : plugins_)
            if (plugin.on_second_start) plugin.on_second_start(*this);
        return;
    }
    started_ = true;
    if (!context_.icon.empty()) {
        // The pixel buffer does not copy its data, so the icon gets its own heap copy, deleted
        // with the buffer. The bytes are RGBA, 4 to a pixel, so a row takes kIconSize * 4 bytes
        // and the icon must hold kIconSize rows of them.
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
            // Leaves at once without destructors or exit handlers, so threads that setup already
            // started do not run into objects being torn down. The message is flushed by hand for
            // the same reason.
            std::_Exit(1);
        }
    }
    // Set before the waiting calls run, so that a call arriving meanwhile is delivered directly.
    // The list is moved out first and is not changed while it is walked.
    ready_ = true;
    auto held = std::move(held_);
    for (auto& call : held) call();
}

Result<int> GtkShell::run() {
    if (!gtk_init_check(nullptr, nullptr)) return fail(std::string("cannot open the display"));
    bool unique = false;
    // A single plugin that wants to hear of a second start makes the application unique. With no
    // such plugin, every start runs as a process of its own.
    for (const Plugin& plugin : plugins_) unique = unique || static_cast<bool>(plugin.on_second_start);
    app_ = gtk_application_new(context_.identifier.c_str(),
                               unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE);
    if (app_ == nullptr) return fail("cannot create the application " + context_.identifier);
    g_signal_connect(app_, "activate",
                     G_CALLBACK(+[](GApplication*, gpointer data) { static_cast<GtkShell*>(data)->activate(); }), this);
    // The application gets a made-up argument list with the program name alone, so GTK does not
    // parse the real command line.
    char program[] = "velmora";
    char* argv[] = {program, nullptr};
    const int status = g_application_run(G_APPLICATION(app_), 1, argv);
    if (restart_) {
        // The exec replaces the process image and would lose whatever is still buffered, so all
        // output streams are flushed first.
        std::fflush(nullptr);
        // After an update /proc/self/exe names the old, deleted file: start the file
        // now at the program's path, resolved at start before any update.
        const std::filesystem::path& self = updater::running_executable();
        // On success this call does not return; the line after it is reached only when the start
        // failed, and errno then tells why. An empty path means the program's own file was not
        // resolved, and the link in /proc is used instead.
        execl(self.empty() ? "/proc/self/exe" : self.c_str(), program, static_cast<char*>(nullptr));
        return fail(fmt::format("restart failed: {}", std::generic_category().message(errno)));
    }
    return status != 0 ? status : exit_status_;
}

}  // namespace

Result<int> ShellBuilder::run(AppContext context) {
    // The shell lives until the process ends: detached threads may still hold it.
    auto* shell = new GtkShell(std::move(context), std::move(plugins_), std::move(invoke_), std::move(setup_));
    return shell->run();  // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks): kept for the detached threads
}

}  // namespace velmora::shell
