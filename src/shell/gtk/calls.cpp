// The pages' calls: a window's script message, checked, held until setup has
// returned, then delivered to a plugin or the dispatcher with a one-time responder.
#include <atomic>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "shell/gtk/gtk_shell.hpp"

namespace velmora::shell::gtk {

gboolean GtkShell::on_script_message(WebKitUserContentManager* content, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    WindowEntry* sender = self->find(content);
    if (sender == nullptr) {
        webkit_script_message_reply_return_error_message(reply, "unknown sender");
        return TRUE;
    }
    self->on_message(*sender, value, reply);
    return TRUE;
}

void GtkShell::on_message(WindowEntry& entry, JSCValue* value, WebKitScriptMessageReply* reply) {
    // Calls are taken only from our own pages.
    if (!same_origin(webkit_web_view_get_uri(entry.view))) {
        webkit_script_message_reply_return_error_message(reply, "calls are accepted only from the program's own pages");
        return;
    }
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
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Responder respond = [this, pending, answered](Answer answer) {
        if (answered->exchange(true)) return;
        std::string text = envelope(answer);
        if (std::this_thread::get_id() == main_thread_) return finish_reply(pending, text);
        queue_reply(pending, std::move(text));
    };
    hold_or_deliver(entry, CommandMessage{std::move(*name), std::move(arguments), entry.label, std::move(respond)});
}

// Calls that come before setup has returned wait for it.
void GtkShell::hold_or_deliver(WindowEntry& entry, CommandMessage message) {
    if (ready_) return deliver(entry, std::move(message));
    auto held = std::make_shared<CommandMessage>(std::move(message));
    held_.push_back([this, held] {
        if (WindowEntry* sender = find(held->window)) deliver(*sender, std::move(*held));
        else held->respond(fail(std::string("the window is gone")));
    });
}

void GtkShell::deliver(WindowEntry& entry, CommandMessage message) {
    const std::string& name = message.name;
    const std::string& arguments = message.arguments;
    const Responder respond = message.respond;

    if (auto key = split_plugin_key(name)) {
        if (auto allowed = context_.grant.check(name, entry.label); !allowed) return respond(fail(allowed.error()));
        auto json = parse_json_arguments(arguments);
        if (!json) return respond(fail(fmt::format("invalid args for {}: {}", name, json.error())));
        Json parsed = json->is_object() ? std::move(*json) : Json::object();
        PluginCall call{std::string(key->first), std::string(key->second), std::move(parsed), entry.label, respond};
        if (handle_builtin_plugin(*this, call)) return;
        for (Plugin& plugin : plugins_) {
            if (plugin.name == call.plugin && plugin.handle) return plugin.handle(*this, std::move(call));
        }
        return respond(fail(fmt::format("{} is not available", name)));
    }
    // The program's commands go to the dispatcher: those that read or write are
    // answered from the scheduler's threads, so this thread never waits for the
    // database, and the save dialog's from a pool of their own; only the window
    // commands run here, at once and in the order they came.
    const std::string command = message.name;
    if (!invoke_(std::move(message))) respond(fail(command_not_found(command)));
}

}  // namespace velmora::shell::gtk
