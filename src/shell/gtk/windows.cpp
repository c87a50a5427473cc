// The windows: the web context they share, each configured window built step by
// step (window, page's road in, web view, signals), and its signal handlers.
#include <algorithm>

#include "app/setup.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace velmora::shell::gtk {
namespace {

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

}  // namespace

// The web context both windows share: its data and cache folders, its cache model
// and the program's scheme.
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

    register_scheme();
}

// ---- Window creation, step by step ----

// The top-level window with its size, decorations and placement from the config.
GtkWindow* GtkShell::new_window(const WindowConfig& config) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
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
    if (config.min_width || config.min_height) {
        GdkGeometry geometry{};
        geometry.min_width = static_cast<int>(config.min_width.value_or(0));
        geometry.min_height = static_cast<int>(config.min_height.value_or(0));
        gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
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
    auto add_script = [&](const char* source) {
        WebKitUserScript* script =
            webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    };
    add_script(kBootstrapScript);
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
    webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(inspector));
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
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

void GtkShell::create_window(const WindowConfig& config) {
    WindowEntry& entry = windows_[config.label];
    entry.label = config.label;
    entry.window = new_window(config);
    entry.content = new_content_manager(config);
    entry.view = new_web_view(config, entry.content);
    connect_window_signals(entry);

    gtk_container_add(GTK_CONTAINER(entry.window), GTK_WIDGET(entry.view));
    gtk_widget_show(GTK_WIDGET(entry.view));
    const std::string uri = std::string(kOrigin) + "/" + config.url;
    webkit_web_view_load_uri(entry.view, uri.c_str());
    if (config.visible) gtk_widget_show(GTK_WIDGET(entry.window));
}

// ---- Window signal handlers ----

// Our own origin only: everything else is refused, in every frame.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && same_origin(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Scripts asked for before the page finished loading run once it has.
void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    for (auto& [label, entry] : self->windows_) {
        if (entry.view != view) continue;
        if (event == WEBKIT_LOAD_STARTED) entry.loaded = false;
        if (event != WEBKIT_LOAD_FINISHED) return;
        entry.loaded = true;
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
        g_object_unref(it->second.content);
        self->windows_.erase(it);
        return;
    }
}

}  // namespace velmora::shell::gtk
