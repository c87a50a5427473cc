// The desktop web-view shell as the program sees it: windows by label, page
// scripts, application events, dialogs and process control, plugins checked
// against the grant, and the road of command messages. The platform behind it
// lives in a folder of its own (gtk/); nothing above this interface names it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/json.hpp"
#include "common/result.hpp"
#include "shell/config.hpp"

namespace velmora::shell {

// One call of a page, answered exactly once (from any thread).
struct CommandMessage {
    std::string name;
    std::string arguments;  // JSON text of the arguments object
    std::string window;     // label of the window whose page sent it
    Responder respond;
    // Bytes sent beside the arguments (uploads.hpp), standing for the argument
    // `bytes_key`; no key when the call carries none.
    std::string bytes_key = {};
    std::vector<std::uint8_t> bytes = {};
};

// The dispatcher's payload of a message: its arguments, and its bytes moved along.
inline Payload take_payload(CommandMessage& message) {
    if (message.bytes_key.empty()) return Payload::json(std::move(message.arguments));
    return Payload::json_with_bytes(std::move(message.arguments), std::move(message.bytes_key),
                                    std::move(message.bytes));
}

// A plugin command after the grant allowed it.
struct PluginCall {
    std::string plugin;
    std::string command;
    Json arguments;  // an object (empty when the page sent none)
    std::string window;
    Responder respond;
};

struct MessageDialog {
    std::string window = "main";
    std::string title;
    std::string message;
    std::string kind = "info";   // "info", "warning", "error"
    std::string buttons = "Ok";  // "Ok", "OkCancel", "YesNo", "YesNoCancel"
};

struct OpenDialog {
    std::string window = "main";
    std::string title;
    bool directory = false;
    bool multiple = false;
    std::string default_path;
    std::vector<FileFilter> filters;
};

class Shell : public Host {
public:
    // Runs a script in a window's page; queued until the page has loaded.
    virtual void evaluate_script(std::string_view label, std::string script) = 0;

    // Application events raised by the pages (`app-ready`) reach these listeners on
    // the main thread, for the life of the process.
    virtual void listen(std::string event, std::function<void(const Json& payload)> listener) = 0;
    virtual void emit(std::string_view event, const Json& payload) = 0;

    // Dialogs for the pages; each answers once on the main thread without blocking it.
    // Message: the pressed button ("Ok", "Cancel", "Yes", "No"). Open: the chosen
    // path(s), or none when cancelled.
    virtual void show_message(MessageDialog dialog, std::function<void(std::string button)> done) = 0;
    virtual void show_open(OpenDialog dialog, std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
    virtual void show_save(SaveDialogRequest dialog, std::function<void(std::optional<std::string>)> done) = 0;

    // Ends the event loop with a status; restart starts the program again after it.
    virtual void exit(int status) = 0;
    virtual void restart() = 0;

    virtual const AppContext& context() const = 0;
};

struct Plugin {
    std::string name;  // "dialog"
    // Answers the plugin's granted commands.
    std::function<void(Shell&, PluginCall)> handle;
    // Runs in the pages of the windows the grant names, before their own scripts.
    std::string page_script;
    // Set by the single-instance plugin: a further start of the program was handed
    // to this process.
    std::function<void(Shell&)> on_second_start;
};

using InvokeHandler = std::function<bool(CommandMessage)>;
using SetupHook = std::function<Status(Shell&)>;

class ShellBuilder {
public:
    ShellBuilder& plugin(Plugin plugin) {
        plugins_.push_back(std::move(plugin));
        return *this;
    }
    ShellBuilder& invoke_handler(InvokeHandler handler) {
        invoke_ = std::move(handler);
        return *this;
    }
    ShellBuilder& setup(SetupHook hook) {
        setup_ = std::move(hook);
        return *this;
    }

    // Builds the platform's shell for the context and runs its event loop: the
    // process's exit status, or the text of why the shell could not be built or run.
    // A failed setup hook ends the process from inside.
    Result<int> run(AppContext context);

private:
    std::vector<Plugin> plugins_;
    InvokeHandler invoke_;
    SetupHook setup_;
};

// The plugins, each answering its granted commands.
Plugin single_instance_plugin(std::function<void(Shell&)> on_second_start);
Plugin process_plugin();
Plugin updater_plugin();  // its settings come from the context
Plugin dialog_plugin();
Plugin fs_plugin();

// Answers the shell's own plugins `app` and `event`; false when the plugin is
// neither of them.
bool handle_builtin_plugin(Shell& shell, PluginCall& call);

// The JSON text of the envelope a page's bridge receives.
std::string envelope(const Answer& answer);
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace velmora::shell
