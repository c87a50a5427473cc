/* The floor for the start-up benchmark: the least a GTK 3 + WebKitGTK program of
 * Velmora's shape does before its main window shows. A splash window and a hidden
 * main window, each with a web view on the default context; the main window's page
 * posts a script message once it has run, and the main window is then shown and
 * the splash closed. Both pages are inline HTML, so nothing is read from disk.
 * Given a folder, the main window loads that folder's index.html instead, served
 * through a custom scheme the way Velmora serves its pages: this measures a built
 * front end of the same stack with nothing of Velmora's own in it.
 *   bare_shell TITLE [FOLDER]   (the main window's title, which the probe waits for) */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static GtkWidget* splash_window;
static GtkWidget* main_window;

static const char* splash_page =
    "<!doctype html><html dir=rtl><body style='background:#0d0c0f;color:#f2f1f5'>"
    "<h1 id=splash-title>...</h1></body></html>";
static const char* main_page =
    "<!doctype html><html dir=rtl><body style='background:#0d0c0f;color:#f2f1f5'>"
    "<main>ready</main><script>window.webkit.messageHandlers.ready.postMessage('app-ready');</script>"
    "</body></html>";

static void on_ready(WebKitUserContentManager* content, WebKitJavascriptResult* result, gpointer data) {
    (void)content;
    (void)result;
    (void)data;
    gtk_widget_show(main_window);
    if (splash_window != NULL) {
        gtk_widget_destroy(splash_window);
        splash_window = NULL;
    }
}

static const char* folder;

static const char* content_type(const char* path) {
    static const struct {
        const char *suffix, *type;
    } types[] = {{".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
                 {".json", "application/json"}, {".png", "image/png"},      {".woff2", "font/woff2"}};
    const size_t length = strlen(path);
    for (size_t i = 0; i < G_N_ELEMENTS(types); i++) {
        const size_t n = strlen(types[i].suffix);
        if (length >= n && strcmp(path + length - n, types[i].suffix) == 0) return types[i].type;
    }
    return "application/octet-stream";
}

// Files of the folder, by the address's path; a bench tool, so no checks beyond "..".
static void serve_file(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    const char* path = webkit_uri_scheme_request_get_path(request);
    char* file = g_build_filename(folder, path != NULL && strcmp(path, "/") != 0 ? path : "/index.html", NULL);
    gchar* body = NULL;
    gsize size = 0;
    GError* error = NULL;
    if (strstr(file, "..") != NULL || !g_file_get_contents(file, &body, &size, &error)) {
        if (error == NULL) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        g_free(file);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)size, g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)size);
    webkit_uri_scheme_response_set_content_type(response, content_type(file));
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_free(file);
}

static GtkWidget* window_with_view(GtkApplication* app, const char* title, int width, int height,
                                   WebKitUserContentManager* content, const char* page) {
    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    GtkWidget* view = content != NULL ? webkit_web_view_new_with_user_content_manager(content) : webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    if (page != NULL) webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    else webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://app/index.html");
    return window;
}

static void activate(GtkApplication* app, gpointer title) {
    if (folder != NULL) {
        WebKitWebContext* context = webkit_web_context_get_default();
        webkit_web_context_register_uri_scheme(context, "floor", serve_file, NULL, NULL);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "floor");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor");
    }
    splash_window = window_with_view(app, "splash", 360, 380, NULL, splash_page);
    gtk_window_set_decorated(GTK_WINDOW(splash_window), FALSE);
    gtk_widget_show(splash_window);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "ready");
    g_signal_connect(content, "script-message-received::ready", G_CALLBACK(on_ready), NULL);
    main_window = window_with_view(app, (const char*)title, 1280, 800, content, folder != NULL ? NULL : main_page);
    g_object_unref(content);
}

int main(int argc, char** argv) {
    const char* title = argc > 1 ? argv[1] : "bare";
    folder = argc > 2 ? argv[2] : NULL;
    GtkApplication* app = gtk_application_new("com.velmora.bench.bare", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(activate), (gpointer)title);
    char* args[] = {argv[0], NULL};
    const int status = g_application_run(G_APPLICATION(app), 1, args);
    g_object_unref(app);
    return status;
}
