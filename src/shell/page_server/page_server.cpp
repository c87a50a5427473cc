#include "shell/page_server/page_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include <fmt/format.h>

namespace velmora::shell {
namespace {

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 512ull * 1024 * 1024;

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

// Strict percent-decoding of a command name; none for a malformed escape.
std::optional<std::string> decode_component(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
            return std::nullopt;
        out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Whether a Content-Type names JSON ("application/json", parameters allowed).
bool is_json_type(const std::string* type) {
    if (type == nullptr) return false;
    std::string_view media = *type;
    if (auto cut = media.find(';'); cut != std::string_view::npos) media = media.substr(0, cut);
    return iequals(trim_space(media), "application/json");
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
        request.headers.emplace_back(std::string(field.substr(0, colon)), std::string(trim_space(field.substr(colon + 1))));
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

HttpResponse PageServer::handle(const HttpRequest& request) {
    // Only pages of our own address may talk to us: no other host name (DNS
    // rebinding), no other origin (cross-site requests).
    const std::string* host = request.header("Host");
    if (host == nullptr || *host != host_) return text_response(403, "forbidden host");
    if (const std::string* origin = request.header("Origin"); origin != nullptr && *origin != this->origin())
        return text_response(403, "forbidden origin");

    std::string_view target = request.target;
    if (request.method == "POST" && target.starts_with("/ipc/")) {
        // A page cannot send this type to another origin without a preflight, and
        // the preflight is refused (no Access-Control-Allow-* answer below).
        if (!is_json_type(request.header("Content-Type")))
            return text_response(415, "commands are sent as application/json");
        std::string_view encoded = target.substr(5);
        if (auto cut = encoded.find_first_of("?#"); cut != std::string_view::npos) encoded = encoded.substr(0, cut);
        auto name = decode_component(encoded);
        if (!name) return text_response(400, "malformed command name");
        return call(*name, request.body.empty() ? std::string("{}") : request.body);
    }
    if (request.method == "GET" || request.method == "HEAD") {
        AssetResponse asset = serve_asset(assets_, target, origin());
        HttpResponse response{asset.status, std::move(asset.headers), {}};
        if (request.method == "GET") response.body.assign(asset.body.begin(), asset.body.end());
        return response;
    }
    if (request.method == "OPTIONS") return HttpResponse{204, {{"Allow", "GET, HEAD, POST"}}, {}};
    return text_response(405, "method not allowed");
}

HttpResponse PageServer::call(std::string_view name, std::string body) {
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
    const bool known = dispatcher_.dispatch(name, Payload::json(std::move(body)),
                                            [promise](Answer answer) { promise->set_value(std::move(answer)); });
    if (!known) return text_response(400, command_not_found(name));
    Answer answer = future.get();
    if (!answer) return text_response(400, answer.error());
    if (answer->is_bytes()) {
        const auto& bytes = std::get<std::vector<std::uint8_t>>(answer->body);
        return HttpResponse{200, {{"Content-Type", "application/octet-stream"}}, std::string(bytes.begin(), bytes.end())};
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
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    out += fmt::format("Content-Length: {}\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n",
                       response.body.size());
    out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!head_only) out += response.body;
    send_all(fd, out);
}

void serve_connection(int fd, PageServer& server) {
    timeval timeout{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string buffer;
    char chunk[65536];
    for (;;) {
        std::size_t head_end;
        while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (buffer.size() > kMaxHead) {
                write_response(fd, text_response(400, "request head too large"), false, false);
                return;
            }
            ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            buffer.append(chunk, static_cast<std::size_t>(got));
        }
        auto request = parse_request_head(std::string_view(buffer).substr(0, head_end + 2));
        buffer.erase(0, head_end + 4);
        if (!request) {
            write_response(fd, text_response(400, "malformed request"), false, false);
            return;
        }
        if (request->header("Transfer-Encoding") != nullptr) {
            write_response(fd, text_response(501, "chunked bodies are not supported"), false, false);
            return;
        }
        std::size_t length = 0;
        if (const std::string* field = request->header("Content-Length")) {
            char* end = nullptr;
            errno = 0;
            unsigned long long value = std::strtoull(field->c_str(), &end, 10);
            if (field->empty() || *end != '\0' || errno != 0 || value > kMaxBody) {
                write_response(fd, text_response(413, "body too large or malformed length"), false, false);
                return;
            }
            length = static_cast<std::size_t>(value);
        }
        while (buffer.size() < length) {
            ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            buffer.append(chunk, static_cast<std::size_t>(got));
        }
        request->body = buffer.substr(0, length);
        buffer.erase(0, length);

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
    if (listener < 0) return fail(fmt::format("socket: {}", std::strerror(errno)));
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never another interface
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail(fmt::format("bind 127.0.0.1:{}: {}", port, std::strerror(errno)));
    if (::listen(listener, 64) != 0) return fail(fmt::format("listen: {}", std::strerror(errno)));
    socklen_t size = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    const std::uint16_t bound = ntohs(address.sin_port);

    auto* server = new PageServer(assets, dispatcher, bound, std::move(app_name), std::move(app_version));
    ready(bound);
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
            return fail(fmt::format("accept: {}", std::strerror(errno)));
        }
        std::thread([fd, server] {
            serve_connection(fd, *server);
            ::close(fd);
        }).detach();
    }
}

}  // namespace velmora::shell
