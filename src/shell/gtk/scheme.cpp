// The program's scheme, velmora://localhost: the pages from the embedded asset
// table, and the calls that carry a file's bytes, sent in parts as POST requests.
#include <atomic>
#include <memory>
#include <optional>

#include "shell/gtk/gtk_shell.hpp"

namespace velmora::shell::gtk {

bool same_origin(const char* uri) {
    if (uri == nullptr) return false;
    std::string_view text(uri);
    if (!text.starts_with(kOrigin)) return false;
    text.remove_prefix(kOrigin.size());
    return text.empty() || text.front() == '/' || text.front() == '?' || text.front() == '#';
}

namespace {

// Finishes a request on the scheme with a whole answer; on the main thread.
void finish_request(WebKitURISchemeRequest* request, AssetResponse answer) {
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
        if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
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
    if (stream == nullptr) return body;
    body.resize(kPartBytes + 1);
    gsize read = 0;
    const gboolean ok = g_input_stream_read_all(stream, body.data(), body.size(), &read, nullptr, nullptr);
    g_object_unref(stream);
    if (!ok) return std::nullopt;
    body.resize(read);
    return body;
}

}  // namespace

// Pages on our own host only; a POST is a part of a call's bytes.
void GtkShell::register_scheme() {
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
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
}

// A part of a call's bytes, sent by a page as `POST velmora://localhost/ipc/<command>`:
// kept until the last part, which makes the call; the request is answered as the
// page server answers it.
void GtkShell::on_bytes_part(WebKitURISchemeRequest* request) {
    WindowEntry* entry = find(webkit_uri_scheme_request_get_web_view(request));
    if (entry == nullptr || !same_origin(webkit_web_view_get_uri(entry->view)))
        return finish_request(request, text_answer(403, "calls are accepted only from the program's own pages"));
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (!path.starts_with("/ipc/")) return finish_request(request, text_answer(405, "method not allowed"));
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
    if (part->total > kMaxCallBytes) return finish_request(request, text_answer(413, call_bytes_limit_text()));
    const auto body = read_part(request);
    if (!body) return finish_request(request, text_answer(400, "the part could not be read"));

    auto taken = uploads_.take(entry->label, *name, *part, *body);
    if (!taken) return finish_request(request, text_answer(400, taken.error()));
    if (!*taken) return finish_request(request, AssetResponse{204, {}, {}});
    std::string arguments = "{}";
    if (const auto encoded = header(kArgumentsHeader)) {
        auto decoded = percent_decode(*encoded);
        if (!decoded) return finish_request(request, text_answer(400, "malformed Velmora-Arguments header"));
        arguments = std::move(*decoded);
    }

    g_object_ref(request);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Responder respond = [this, request, answered](Answer answer) {
        if (answered->exchange(true)) return;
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
    message.bytes_key = part->key;
    message.bytes = std::move(**taken);
    hold_or_deliver(*entry, std::move(message));
}

}  // namespace velmora::shell::gtk
