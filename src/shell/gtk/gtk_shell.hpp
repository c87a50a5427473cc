// The shell on Linux: GTK 3 windows hosting WebKitGTK web views. Pages come from the
// embedded asset table through the custom scheme velmora://localhost, calls come in
// through a script-message handler with reply (and, when they carry a file's bytes,
// as POST requests on the scheme), and a second start of the program is handed over
// to the running one through a unique application id on the session bus.
//
// One class, its jobs in the files beside this header:
//   host.cpp         the Host and Shell requests, carried out on the main thread
//   dialogs.cpp      message, open and save dialogs
//   scheme.cpp       the velmora:// scheme: pages, and calls that carry bytes
//   calls.cpp        the pages' calls, from the script message to the dispatcher
//   reply_queue.cpp  answers handed back to the pages, one per turn of the loop
//   windows.cpp      the web context and the windows, built step by step
//   application.cpp  start, setup, further starts, exit and restart
#pragma once

#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/shell.hpp"
#include "shell/uploads.hpp"

namespace velmora::shell::gtk {

// True when the address is on the program's own origin, velmora://localhost.
bool same_origin(const char* uri);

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
    WebKitScriptMessageReply* reply;
    JSCValue* message;
};

// Hands the envelope's text to the page and frees the pending reply; on the main thread.
void finish_reply(PendingReply* pending, const std::string& text);

class GtkShell final : public Shell {
public:
    GtkShell(AppContext context, std::vector<Plugin> plugins, InvokeHandler invoke, SetupHook setup)
        : context_(std::move(context)),
          plugins_(std::move(plugins)),
          invoke_(std::move(invoke)),
          setup_(std::move(setup)),
          main_thread_(std::this_thread::get_id()) {}

    Result<int> run();

    // ---- Host (host.cpp; ask_save_path in dialogs.cpp) ----
    void set_window_title(std::string_view label, std::string_view title) override;
    bool has_window(std::string_view label) override;
    void show_window(std::string_view label) override;
    void focus_window(std::string_view label) override;
    void unminimize_window(std::string_view label) override;
    void close_window(std::string_view label) override;
    std::optional<bool> window_visible(std::string_view label) override;
    Status open_url(std::string_view url) override;
    Status open_folder(const std::filesystem::path& folder) override;
    Result<std::optional<std::filesystem::path>> ask_save_path(const SaveDialogRequest& request) override;
    void run_on_main(const std::function<void()>& work) override;
    std::optional<std::filesystem::path> documents_folder() override;

    // ---- Shell (host.cpp, dialogs.cpp, application.cpp) ----
    void evaluate_script(std::string_view label, std::string script) override;
    void listen(std::string event, std::function<void(const Json&)> listener) override;
    void emit(std::string_view event, const Json& payload) override;
    void show_message(MessageDialog dialog, std::function<void(std::string)> done) override;
    void show_open(OpenDialog dialog, std::function<void(std::optional<std::vector<std::string>>)> done) override;
    void show_save(SaveDialogRequest dialog, std::function<void(std::optional<std::string>)> done) override;
    void exit(int status) override;
    void restart() override;
    const AppContext& context() const override { return context_; }

private:
    // Runs a request on the main thread; a caller on another thread waits for it.
    template <class F>
    auto on_main(F&& work) -> decltype(work()) {
        using R = decltype(work());
        if (std::this_thread::get_id() == main_thread_) return work();
        std::packaged_task<R()> task(std::forward<F>(work));
        auto answer = task.get_future();
        g_main_context_invoke(
            nullptr,
            [](gpointer data) -> gboolean {
                (*static_cast<std::packaged_task<R()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            &task);
        return answer.get();
    }

    WindowEntry* find(std::string_view label) {
        auto found = windows_.find(std::string(label));
        return found == windows_.end() ? nullptr : &found->second;
    }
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
    GtkWindow* parent_of(std::string_view label) {
        WindowEntry* entry = find(label);
        return entry != nullptr ? entry->window : nullptr;
    }

    // application.cpp
    void activate();
    void release_bus_name();

    // windows.cpp
    void create_context();
    void create_window(const WindowConfig& config);
    GtkWindow* new_window(const WindowConfig& config);
    WebKitUserContentManager* new_content_manager(const WindowConfig& config);
    WebKitWebView* new_web_view(const WindowConfig& config, WebKitUserContentManager* content);
    void connect_window_signals(WindowEntry& entry);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    static void on_window_destroy(GtkWidget* widget, gpointer data);

    // scheme.cpp
    void register_scheme();
    void on_bytes_part(WebKitURISchemeRequest* request);

    // calls.cpp
    static gboolean on_script_message(WebKitUserContentManager* content, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data);
    void on_message(WindowEntry& entry, JSCValue* value, WebKitScriptMessageReply* reply);
    void hold_or_deliver(WindowEntry& entry, CommandMessage message);
    void deliver(WindowEntry& entry, CommandMessage message);

    // reply_queue.cpp
    void queue_reply(PendingReply* pending, std::string text);
    static gboolean hand_over_reply(gpointer data);

    // dialogs.cpp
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
    bool started_ = false;
    bool ready_ = false;
    std::vector<std::function<void()>> held_;  // calls that arrived before setup returned

    std::mutex replies_mutex_;
    std::deque<std::pair<PendingReply*, std::string>> replies_;
    bool replying_ = false;  // a turn of the loop is asked for
    Uploads uploads_;
    int exit_status_ = 0;
    bool restart_ = false;
};

}  // namespace velmora::shell::gtk
