// The plugins of the shell and the envelope of the pages' bridge. Nothing here
// names the platform: dialogs, events and process control go through `Shell`.
#include <atomic>
#include <cerrno>
#include <system_error>

#include <unistd.h>

#include <fmt/format.h>
#include <sodium.h>

#include "commands/json_writer.hpp"
#include "shell/shell.hpp"
#include "shell/updater/service.hpp"
#include "shell/updater/updater.hpp"

namespace velmora::shell {

// libsodium's length macro counts the closing NUL, so three bytes reserve five characters and
// leave four once it is dropped. The variant is the standard alphabet with padding: a single byte
// also becomes four characters, the last two being "=". Empty input gives an empty string.
std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

// Builds the object around the answer by hand, in one of three shapes that a page tells apart by
// `ok` and by the key beside it. An answer's text is spliced in as it stands, so it has to be
// valid JSON already; broken text there would make the whole envelope unreadable.
std::string envelope(const Answer& answer) {
    std::string out;
    if (!answer) {
        out = "{\"ok\":false,\"error\":";
        // Error text may hold quotes or line breaks, so it is written as an escaped JSON string.
        append_json_string(out, answer.error());
    } else if (answer->is_bytes()) {
        out = "{\"ok\":true,\"base64\":\"";
        // Base64 has no quote, backslash or control character, so this text can stand between the
        // quotes unescaped.
        out += base64_encode(std::get<std::vector<std::uint8_t>>(answer->body));
        out += '"';
    } else {
        // The answer's own text, without copying it into another document.
        out = "{\"ok\":true,\"value\":";
        out += answer->text();
    }
    out += '}';
    return out;
}

namespace {

// Plugin options come either as the arguments object or under its key "options".
const Json& options_of(const Json& arguments) {
    // {"options":{"title":"A"}} yields the inner object, {"title":"A"} the whole one; an "options"
    // that is no object is passed over. The result refers into `arguments` and is valid only as
    // long as they are.
    if (arguments.is_object() && arguments.contains("options") && arguments["options"].is_object())
        return arguments["options"];
    return arguments;  // NOLINT(bugprone-return-const-ref-from-parameter): callers pass the call's own arguments
}

// A missing key, a value that is no string, or an `object` that is no object gives the fallback.
// An empty string that is present is returned as it is, so the fallback does not replace it.
std::string text_of(const Json& object, std::string_view key, std::string fallback = {}) {
    if (object.is_object()) {
        auto found = object.find(key);
        if (found != object.end() && found->is_string()) return found->get<std::string>();
    }
    return fallback;
}

// Only a JSON true counts; 1 and "true" read as false, just like a missing key.
bool flag_of(const Json& object, std::string_view key) {
    if (!object.is_object()) return false;
    auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

std::vector<FileFilter> filters_of(const Json& options) {
    std::vector<FileFilter> filters;
    if (!options.is_object() || !options.contains("filters") || !options["filters"].is_array()) return filters;
    for (const Json& entry : options["filters"]) {
        // Each entry yields a filter, even one that is no object: it then has an empty name and no
        // extensions. Inside a list of extensions, values that are not strings are skipped one by
        // one.
        FileFilter filter{text_of(entry, "name"), {}};
        if (entry.is_object() && entry.contains("extensions") && entry["extensions"].is_array())
            for (const Json& extension : entry["extensions"])
                if (extension.is_string()) filter.extensions.push_back(extension.get<std::string>());
        filters.push_back(std::move(filter));
    }
    return filters;
}

Answer unknown_command(const PluginCall& call) {
    return fail(fmt::format("plugin:{}|{} is not available", call.plugin, call.command));
}

}  // namespace

// True means the call has been answered, also when the command was unknown or its arguments were
// bad. On false `respond` has not been touched, so the caller can still pass the call on;
// answering in both places would break the rule of one answer per call.
bool handle_builtin_plugin(Shell& shell, PluginCall& call) {
    // One counter for the whole process, so two windows do not get the same listener number;
    // atomic, so that calls on different threads cannot either.
    static std::atomic<std::int64_t> next_listener{1};
    if (call.plugin == "app") {
        const AppContext& context = shell.context();
        if (call.command == "version" || call.command == "shell_version") call.respond(Reply::json(context.version));
        else if (call.command == "name") call.respond(Reply::json(context.product_name));
        else if (call.command == "identifier") call.respond(Reply::json(context.identifier));
        else if (call.command == "supports_multiple_windows") call.respond(Reply::json(true));
        else if (call.command == "bundle_type" || call.command == "register_listener" ||
                 call.command == "remove_listener")
            call.respond(Reply::null());
        else call.respond(unknown_command(call));
        return true;
    }
    if (call.plugin == "event") {
        if (call.command == "emit" || call.command == "emit_to") {
            // An event name that is not a string reads as empty here and is refused like a missing
            // one.
            const std::string event = text_of(call.arguments, "event");
            if (event.empty()) {
                call.respond(fail("invalid args `event` for command `" + call.command + "`: missing event name"));
                return true;
            }
            // Without a payload the listeners get JSON null, so they can be called the same way in
            // both cases.
            const Json payload = call.arguments.is_object() && call.arguments.contains("payload")
                                     ? call.arguments["payload"]
                                     : Json(nullptr);
            // Answer first: a listener may close the window that asked.
            call.respond(Reply::null());
            shell.emit(event, payload);
        } else if (call.command == "listen") {
            // The value before the increment is sent: the first call gets 1, the next 2.
            call.respond(Reply::json(next_listener++));
        } else if (call.command == "unlisten") {
            call.respond(Reply::null());
        } else {
            call.respond(unknown_command(call));
        }
        return true;
    }
    return false;
}

// The plugin offers the pages no command, so a call to it is answered as unavailable. Its work
// lies in `on_second_start`, which is run from outside the command road.
Plugin single_instance_plugin(std::function<void(Shell&)> on_second_start) {
    Plugin plugin;
    plugin.name = "single-instance";
    plugin.handle = [](Shell&, const PluginCall& call) { call.respond(unknown_command(call)); };
    plugin.on_second_start = std::move(on_second_start);
    return plugin;
}

Plugin process_plugin() {
    Plugin plugin;
    plugin.name = "process";
    plugin.handle = [](Shell& shell, PluginCall call) {
        if (call.command == "exit") {
            // Status 0 stands unless `code` is a JSON integer: {"code":3} ends with 3, while "3"
            // or 3.5 ends with 0.
            int status = 0;
            if (call.arguments.is_object() && call.arguments.contains("code") &&
                call.arguments["code"].is_number_integer())
                status = call.arguments["code"].get<int>();
            // The answer goes out before the exit is asked for, since the page could not be
            // reached once the event loop has ended.
            call.respond(Reply::null());
            shell.exit(status);
        } else if (call.command == "restart") {
            // A restart that cannot start the program again is told to the page now:
            // once the event loop has ended nobody could hear of it.
            const std::filesystem::path& self = updater::running_executable();
            // An empty path cannot be checked, so the restart is then asked for without this test.
            // Otherwise the file must exist and be executable by this process; if not, the page
            // gets the system's reason and the program goes on running.
            if (!self.empty() && ::access(self.c_str(), X_OK) != 0) {
                call.respond(fail(fmt::format("{}: {}", self.string(), std::generic_category().message(errno))));
                return;
            }
            call.respond(Reply::null());
            shell.restart();
        } else {
            call.respond(unknown_command(call));
        }
    };
    return plugin;
}

// The service is made once, with the plugin, and kept for all its calls. The handler holds it
// through a shared pointer because a `std::function` must be copyable; copies of the plugin
// therefore work on the same service.
Plugin updater_plugin() {
    Plugin plugin;
    plugin.name = "updater";
    // The executable to replace is named now, before any update could replace it.
    auto service = std::make_shared<updater::UpdaterService>(updater::running_executable(), updater::shipped_limits(),
                                                             std::string(updater::current_platform()));
    plugin.handle = [service](Shell& shell, PluginCall call) { service->handle(shell, std::move(call)); };
    return plugin;
}

Plugin dialog_plugin() {
    Plugin plugin;
    plugin.name = "dialog";
    plugin.handle = [](Shell& shell, PluginCall call) {
        // This refers into the call's arguments, which end with this handler, while a dialog
        // answers later. Everything a dialog needs is therefore copied into its own struct before
        // it is shown.
        const Json& options = options_of(call.arguments);
        // The callbacks are copyable functions, so they share one responder instead of each
        // holding its own. Only `respond` is moved out of the call; its arguments and window are
        // still read below.
        auto respond = std::make_shared<Responder>(std::move(call.respond));
        if (call.command == "message") {
            MessageDialog dialog;
            dialog.window = call.window;
            dialog.message = text_of(options, "message");
            dialog.title = text_of(options, "title");
            // A page that names no kind or buttons gets an "info" box with a single "Ok".
            dialog.kind = text_of(options, "kind", "info");
            dialog.buttons = text_of(options, "buttons", "Ok");
            shell.show_message(std::move(dialog),
                               [respond](const std::string& button) { (*respond)(Reply::json(button)); });
        } else if (call.command == "open") {
            OpenDialog dialog;
            dialog.window = call.window;
            dialog.title = text_of(options, "title");
            dialog.directory = flag_of(options, "directory");
            dialog.multiple = flag_of(options, "multiple");
            dialog.default_path = text_of(options, "defaultPath");
            dialog.filters = filters_of(options);
            // Kept apart from the dialog, which is moved away in the next statement, because the
            // shape of the answer depends on it.
            const bool multiple = dialog.multiple;
            shell.show_open(std::move(dialog), [respond, multiple](std::optional<std::vector<std::string>> paths) {
                // Cancelling and an empty choice look the same to the page: null. This test also
                // has to come before `front()`, which needs at least one path.
                if (!paths || paths->empty()) return (*respond)(Reply::null());
                // The page gets the shape it asked for, not one that follows the number chosen: a
                // single file "/a" is sent as ["/a"] with `multiple` and as "/a" without it.
                if (multiple) return (*respond)(Reply::json(Json(*paths)));
                (*respond)(Reply::json(paths->front()));
            });
        } else if (call.command == "save") {
            SaveDialogRequest dialog;
            dialog.window = call.window;
            dialog.title = text_of(options, "title");
            // The same option that gives the open dialog its starting path fills in the suggested
            // name here.
            dialog.suggested_name = text_of(options, "defaultPath");
            dialog.filters = filters_of(options);
            shell.show_save(std::move(dialog), [respond](std::optional<std::string> path) {
                (*respond)(path ? Reply::json(*path) : Reply::null());
            });
        } else {
            (*respond)(unknown_command(call));
        }
    };
    // window.alert shows a message box and returns at once; window.confirm answers
    // through a promise.
    plugin.page_script = R"js(
(() => {
  const ipc = window.__velmoraIpc;
  if (typeof ipc !== 'function') return;
  window.alert = (message) => {
    ipc('plugin:dialog|message', JSON.stringify({ message: String(message ?? '') })).catch(() => {});
  };
  window.confirm = (message) =>
    ipc('plugin:dialog|message', JSON.stringify({ message: String(message ?? ''), buttons: 'OkCancel' }))
      .then((answer) => !!answer && answer.ok === true && answer.value === 'Ok')
      .catch(() => false);
})();
)js";
    return plugin;
}

Plugin fs_plugin() {
    Plugin plugin;
    plugin.name = "fs";
    // The grant's file-system scope allows no path.
    plugin.handle = [](Shell&, const PluginCall& call) {
        const Json& options = options_of(call.arguments);
        // A path beside the options wins over one inside them; it is used only for the text of the
        // refusal, and no file is touched.
        std::string path = text_of(call.arguments, "path", text_of(options, "path"));
        call.respond(fail(path.empty() ? std::string("forbidden path") : "forbidden path: " + path));
    };
    return plugin;
}

}  // namespace velmora::shell
