// Answers handed back to the pages: from the scheduler's threads they wait in a
// queue, and the main thread hands one to its page per turn of its loop.
#include <utility>

#include "shell/gtk/gtk_shell.hpp"

namespace velmora::shell::gtk {
namespace {

constexpr int kReplyPriority = GDK_PRIORITY_REDRAW + 1;

}  // namespace

// The envelope goes to the page as its JSON text, and the page parses it there: made
// into script values here, a list of thousands of rows would hold the main loop
// while it is parsed and then copied value by value into the message.
void finish_reply(PendingReply* pending, const std::string& text) {
    JSCContext* context = jsc_value_get_context(pending->message);
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->message);
    delete pending;
}

// A large answer costs the loop 10-20 ms to hand over, and several arriving
// together would otherwise hold it for their sum before input and drawing get
// their turn. Each turn is asked for just below GTK's redraw: input, WebKit's own
// work and a frame come between two answers, idle work of lower priority does not
// (at G_PRIORITY_DEFAULT_IDLE the ten-year shop's first screen was drawn 0.3 s later).
void GtkShell::queue_reply(PendingReply* pending, std::string text) {
    std::lock_guard lock(replies_mutex_);
    replies_.emplace_back(pending, std::move(text));
    if (replying_) return;
    replying_ = true;
    g_idle_add_full(kReplyPriority, hand_over_reply, this, nullptr);
}

// One turn of the loop: the oldest answer goes to its page.
gboolean GtkShell::hand_over_reply(gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    std::pair<PendingReply*, std::string> next;
    {
        std::lock_guard lock(self->replies_mutex_);
        next = std::move(self->replies_.front());
        self->replies_.pop_front();
    }
    finish_reply(next.first, next.second);
    std::lock_guard lock(self->replies_mutex_);
    if (!self->replies_.empty()) return G_SOURCE_CONTINUE;
    self->replying_ = false;
    return G_SOURCE_REMOVE;
}

}  // namespace velmora::shell::gtk
