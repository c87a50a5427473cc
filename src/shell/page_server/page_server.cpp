// The page server: each request's head is checked before any of its body is read,
// then the embedded pages, the commands, or a part of a call's bytes.
#include "shell/page_server/page_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace velmora::shell {
namespace {

constexpr std::size_t kMaxHead = std::size_t{64} * 1024;
// What is read and thrown away after a refusal, so that the client sees the answer
// rather than a reset connection.
constexpr std::size_t kMaxDrain = std::size_t{1024} * 1024;

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view trim_space(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A Content-Length: decimal digits only; none when malformed.
std::optional<std::size_t> parse_length(const std::string& field) {
    if (field.empty() || field.size() > 18 || field.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return static_cast<std::size_t>(std::stoull(field));
}

HttpResponse text_response(int status, std::string text) {
    return HttpResponse{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(text)};
}

std::string_view reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

}  // namespace

const std::string* HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (iequals(key, name)) return &value;
    return nullptr;
}

std::optional<HttpRequest> parse_request_head(std::string_view head) {
    HttpRequest request;
    auto line_end = head.find("\r\n");
    if (line_end == std::string_view::npos) return std::nullopt;
    std::string_view line = head.substr(0, line_end);
    auto first = line.find(' ');
    auto second = line.rfind(' ');
    if (first == std::string_view::npos || second == first) return std::nullopt;
    request.method = line.substr(0, first);
    request.target = line.substr(first + 1, second - first - 1);
    request.version = line.substr(second + 1);
    if (!request.version.starts_with("HTTP/1.") || request.target.empty() || request.target.front() != '/')
        return std::nullopt;
    std::size_t pos = line_end + 2;
    while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        std::string_view field = head.substr(pos, end - pos);
        pos = end + 2;
        if (field.empty()) break;
        auto colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0) return std::nullopt;
        request.headers.emplace_back(std::string(field.substr(0, colon)),
                                     std::string(trim_space(field.substr(colon + 1))));
    }
    return request;
}

PageServer::PageServer(const AssetTable& assets, Dispatcher& dispatcher, std::uint16_t port, std::string app_name,
                       std::string app_version)
    : assets_(assets),
      dispatcher_(dispatcher),
      host_(fmt::format("127.0.0.1:{}", port)),
      app_name_(std::move(app_name)),
      app_version_(std::move(app_version)) {}

Admission PageServer::admit(const HttpRequest& head) const {
    auto refuse = [](int status, std::string text) { return Admission{text_response(status, std::move(text)), 0}; };
    // Only pages of our own address may talk to us: no other host name (DNS
    // rebinding), no other origin (cross-site requests).
    const std::string* host = head.header("Host");
    if (host == nullptr || *host != host_) return refuse(403, "forbidden host");
    if (const std::string* origin = head.header("Origin"); origin != nullptr && *origin != this->origin())
        return refuse(403, "forbidden origin");
    if (head.header("Transfer-Encoding") != nullptr) return refuse(501, "chunked bodies are not supported");
    std::size_t length = 0;
    if (const std::string* field = head.header("Content-Length")) {
        auto parsed = parse_length(*field);
        if (!parsed) return refuse(400, "malformed length");
        length = *parsed;
    }

    if (head.method == "POST" && head.target.starts_with("/ipc/")) {
        // A page cannot send either type to another origin without a preflight, and
        // the preflight is refused (no Access-Control-Allow-* answer below).
        const std::string* type = head.header("Content-Type");
        if (is_media_type(type, "application/json")) {
            if (length > kMaxJsonBody)
                return refuse(413, fmt::format("a call's arguments are limited to {} bytes", kMaxJsonBody));
        } else if (is_media_type(type, kBytesType)) {
            const std::string* field = head.header(kBytesHeader);
            auto part = field != nullptr ? parse_bytes_header(*field) : std::nullopt;
            if (!part) return refuse(400, "malformed Velmora-Bytes header");
            if (part->total > kMaxCallBytes) return refuse(413, call_bytes_limit_text());
            if (length > kPartBytes) return refuse(413, part_bytes_limit_text());
        } else {
            return refuse(415, "commands are sent as application/json, their bytes as application/octet-stream");
        }
        return Admission{std::nullopt, length};
    }
    if (head.method != "GET" && head.method != "HEAD" && head.method != "OPTIONS")
        return refuse(405, "method not allowed");
    if (length > 0) return refuse(413, "this request takes no body");
    return Admission{std::nullopt, 0};
}

HttpResponse PageServer::handle(const HttpRequest& request) {
    Admission admission = admit(request);
    if (admission.refusal) return std::move(*admission.refusal);

    std::string_view target = request.target;
    if (request.method == "POST") {
        std::string_view encoded = target.substr(5);
        if (auto cut = encoded.find_first_of("?#"); cut != std::string_view::npos) encoded = encoded.substr(0, cut);
        auto name = percent_decode(encoded);
        if (!name) return text_response(400, "malformed command name");
        if (is_media_type(request.header("Content-Type"), kBytesType)) return take_part(*name, request);
        return call(*name, Payload::json(request.body.empty() ? std::string("{}") : request.body));
    }
    if (request.method == "GET" || request.method == "HEAD") {
        AssetResponse asset = serve_asset(assets_, target, origin());
        HttpResponse response{asset.status, std::move(asset.headers), {}};
        if (request.method == "GET") response.body.assign(asset.body.begin(), asset.body.end());
        return response;
    }
    return HttpResponse{204, {{"Allow", "GET, HEAD, POST"}}, {}};
}

// One part of a call's bytes: kept until the last, which makes the call.
HttpResponse PageServer::take_part(std::string_view name, const HttpRequest& request) {
    auto part = parse_bytes_header(*request.header(kBytesHeader));  // admitted: present and well-formed
    auto taken = uploads_.take("", name, *part, request.body);
    if (!taken) return text_response(400, taken.error());
    if (!*taken) return HttpResponse{204, {}, {}};
    std::string arguments = "{}";
    if (const std::string* field = request.header(kArgumentsHeader)) {
        auto decoded = percent_decode(*field);
        if (!decoded) return text_response(400, "malformed Velmora-Arguments header");
        arguments = std::move(*decoded);
    }
    return call(name, Payload::json_with_bytes(std::move(arguments), part->key, std::move(**taken)));
}

HttpResponse PageServer::call(std::string_view name, Payload payload) {
    if (name.starts_with("plugin:")) {
        // Only what the pages need without windows; everything else is refused.
        if (name == "plugin:event|emit") return HttpResponse{200, {{"Content-Type", "application/json"}}, "null"};
        if (name == "plugin:app|version")
            return HttpResponse{200, {{"Content-Type", "application/json"}}, dump_json(Json(app_version_))};
        if (name == "plugin:app|name")
            return HttpResponse{200, {{"Content-Type", "application/json"}}, dump_json(Json(app_name_))};
        return text_response(400, fmt::format("{} is not available in the page server", name));
    }
    // The dispatcher's scheduler orders this call among those of every other
    // connection, as it does the window's: reads side by side, writes alone.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    const bool known = dispatcher_.dispatch(name, std::move(payload),
                                            [promise](Answer answer) { promise->set_value(std::move(answer)); });
    if (!known) return text_response(400, command_not_found(name));
    Answer answer = future.get();
    if (!answer) return text_response(400, answer.error());
    if (answer->is_bytes()) {
        const auto& bytes = std::get<std::vector<std::uint8_t>>(answer->body);
        return HttpResponse{
            200, {{"Content-Type", "application/octet-stream"}}, std::string(bytes.begin(), bytes.end())};
    }
    return HttpResponse{200, {{"Content-Type", "application/json"}}, answer->text()};
}

namespace {

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void write_response(int fd, const HttpResponse& response, bool keep_alive, bool head_only) {
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", response.status, reason(response.status));
    for (const auto& [name, value] : response.headers) out.append(name).append(": ").append(value).append("\r\n");
    out += fmt::format("Content-Length: {}\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n",
                       response.body.size());
    out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!head_only) out += response.body;
    send_all(fd, out);
}

// Sends a refusal and closes: the rest of the request is read only to be thrown
// away (at most kMaxDrain bytes, for at most a second), never kept.
void refuse_and_close(int fd, const HttpResponse& response) {
    write_response(fd, response, false, false);
    ::shutdown(fd, SHUT_WR);
    timeval timeout{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char chunk[65536];
    for (std::size_t drained = 0; drained < kMaxDrain;) {
        ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        drained += static_cast<std::size_t>(got);
    }
}

// Reads exactly `length` bytes of body, those already in `buffer` first; false
// when the connection ends or stalls first.
bool read_body(int fd, std::string& buffer, std::size_t length, std::string& body) {
    const std::size_t have = std::min(length, buffer.size());
    body.assign(buffer, 0, have);
    buffer.erase(0, have);
    body.resize(length);
    for (std::size_t done = have; done < length;) {
        ssize_t got = ::recv(fd, body.data() + done, length - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The connections being served, each marked idle while it waits for the first
// byte of its next request. Browsers keep connections open between requests and
// open more than they use, so a full server takes the slot of an idle one (shut
// down under its thread, which then ends) rather than refuse a new connection
// while every request in hand is already answered.
class Connections {
public:
    // A slot for `fd`: a free one, else an idle connection's; false when every
    // connection is in the middle of a request.
    bool admit(int fd) {
        std::lock_guard lock(mutex_);
        if (open_.size() >= kMaxConnections) {
            auto idle = std::find_if(open_.begin(), open_.end(), [](const auto& entry) { return entry.second; });
            if (idle == open_.end()) return false;
            ::shutdown(idle->first, SHUT_RDWR);
            open_.erase(idle);
        }
        open_.emplace(fd, true);
        return true;
    }
    // False when the slot was taken meanwhile: the connection is to end.
    bool mark(int fd, bool idle) {
        std::lock_guard lock(mutex_);
        auto entry = open_.find(fd);
        if (entry == open_.end()) return false;
        entry->second = idle;
        return true;
    }
    // Before the descriptor is closed, so that its number is never in two entries.
    void leave(int fd) {
        std::lock_guard lock(mutex_);
        open_.erase(fd);
    }

private:
    std::mutex mutex_;
    std::map<int, bool> open_;  // descriptor → idle
};

void serve_connection(int fd, PageServer& server, Connections& connections) {
    timeval timeout{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string buffer;
    char chunk[65536];
    for (;;) {
        std::size_t head_end;
        while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (buffer.size() > kMaxHead) return refuse_and_close(fd, text_response(400, "request head too large"));
            if (buffer.empty() && !connections.mark(fd, true)) return;
            ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            if (buffer.empty() && !connections.mark(fd, false)) return;
            buffer.append(chunk, static_cast<std::size_t>(got));
        }
        auto request = parse_request_head(std::string_view(buffer).substr(0, head_end + 2));
        buffer.erase(0, head_end + 4);
        if (!request) return refuse_and_close(fd, text_response(400, "malformed request"));
        // Everything the head says is checked before the body is read.
        Admission admission = server.admit(*request);
        if (admission.refusal) return refuse_and_close(fd, *admission.refusal);
        if (!read_body(fd, buffer, admission.body_length, request->body)) return;

        const std::string* connection = request->header("Connection");
        bool keep_alive = request->version == "HTTP/1.1";
        if (connection != nullptr) {
            if (iequals(*connection, "close")) keep_alive = false;
            if (iequals(*connection, "keep-alive")) keep_alive = true;
        }
        HttpResponse response = server.handle(*request);
        write_response(fd, response, keep_alive, request->method == "HEAD");
        if (!keep_alive) return;
    }
}

}  // namespace

Status serve_pages(const AssetTable& assets, Dispatcher& dispatcher, std::uint16_t port, std::string app_name,
                   std::string app_version, const std::function<void(std::uint16_t)>& ready) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return fail(fmt::format("socket: {}", std::generic_category().message(errno)));
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never another interface
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail(fmt::format("bind 127.0.0.1:{}: {}", port, std::generic_category().message(errno)));
    if (::listen(listener, 64) != 0) return fail(fmt::format("listen: {}", std::generic_category().message(errno)));
    socklen_t size = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    const std::uint16_t bound = ntohs(address.sin_port);

    auto* server = new PageServer(assets, dispatcher, bound, std::move(app_name), std::move(app_version));
    auto* connections = new Connections();  // each with a thread of its own
    ready(bound);
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
            // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): threads still serving hold both
            return fail(fmt::format("accept: {}", std::generic_category().message(errno)));
        }
        if (!connections->admit(fd)) {
            // Answered at once, from here: nothing of the request is waited for.
            write_response(fd, text_response(503, "too many connections"), false, false);
            ::shutdown(fd, SHUT_WR);
            ::close(fd);
            continue;
        }
        std::thread([fd, server, connections] {
            serve_connection(fd, *server, *connections);
            connections->leave(fd);
            ::close(fd);
        }).detach();
    }
}

}  // namespace velmora::shell
