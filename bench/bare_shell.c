/* The floor for the start-up benchmark: the least a GTK 3 + WebKitGTK program of
 * Velmora's shape does before its main window shows. A splash window and a hidden
 * main window, each with a web view on the default context; the main window's page
 * posts a script message once it has run, and the main window is then shown and
 * the splash closed. Both pages are inline HTML, so nothing is read from disk.
 *   bare_shell TITLE          (the main window's title, which the probe waits for) */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static GtkWidget *splash_window;
static GtkWidget *main_window;

static const char *splash_page =
    "<!doctype html><html dir=rtl><body style='background:#0d0c0f;color:#f2f1f5'>"
    "<h1 id=splash-title>...</h1></body></html>";
static const char *main_page =
    "<!doctype html><html dir=rtl><body style='background:#0d0c0f;color:#f2f1f5'>"
    "<main>ready</main><script>window.webkit.messageHandlers.ready.postMessage('app-ready');</script>"
    "</body></html>";

static void on_ready(WebKitUserContentManager *content, WebKitJavascriptResult *result, gpointer data) {
    (void)content;
    (void)result;
    (void)data;
    gtk_widget_show(main_window);
    if (splash_window != NULL) {
        gtk_widget_destroy(splash_window);
        splash_window = NULL;
    }
}

static GtkWidget *window_with_view(GtkApplication *app, const char *title, int width, int height,
                                   WebKitUserContentManager *content, const char *page) {
    GtkWidget *window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    GtkWidget *view = content != NULL ? webkit_web_view_new_with_user_content_manager(content) : webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    return window;
}

static void activate(GtkApplication *app, gpointer title) {
    splash_window = window_with_view(app, "splash", 360, 380, NULL, splash_page);
    gtk_window_set_decorated(GTK_WINDOW(splash_window), FALSE);
    gtk_widget_show(splash_window);

    WebKitUserContentManager *content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "ready");
    g_signal_connect(content, "script-message-received::ready", G_CALLBACK(on_ready), NULL);
    main_window = window_with_view(app, (const char *)title, 1280, 800, content, main_page);
    g_object_unref(content);
}

int main(int argc, char **argv) {
    const char *title = argc > 1 ? argv[1] : "bare";
    GtkApplication *app = gtk_application_new("com.velmora.bench.bare", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(activate), (gpointer)title);
    char *args[] = {argv[0], NULL};
    const int status = g_application_run(G_APPLICATION(app), 1, args);
    g_object_unref(app);
    return status;
}
