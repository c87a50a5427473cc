// The bytes of a call (an exported file) as they travel to the core: the bodies of
// one or more requests beside the call's JSON arguments, on the desktop's own scheme
// and on the page server alike. A web view copies a request body twice on its way
// to this process, and holds the main loop while it does, so the pages send a large
// file in parts of kPartBytes, one after another, and the parts are put together here.
//
// One part is `POST /ipc/<command>` with the type application/octet-stream and:
//   Velmora-Bytes: key=data; upload=4f0c9a1e; offset=0; total=67108864
//     the argument the bytes stand for, an id the page chose for this call, where
//     this part begins and the length of the whole;
//   Velmora-Arguments: %7B%22fileName%22%3A...
//     on the last part only: the call's other arguments, a JSON object, percent-encoded.
// A part before the last is answered 204 once it is kept; the last part is answered
// with the command's answer. A refused part drops its call's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velmora::shell {

// The bytes the pages put in one part.
inline constexpr std::size_t kPartBytes = std::size_t{1024} * 1024;
// The most bytes one call may carry: the largest exported file (64 MiB), with room
// above it so that the command itself sees a file just over its limit and refuses it
// with its own text.
inline constexpr std::size_t kMaxCallBytes = std::size_t{65} * 1024 * 1024;
// Calls whose bytes are being put together at once; a further one drops the oldest.
inline constexpr std::size_t kMaxOpenUploads = 2;

inline constexpr std::string_view kBytesHeader = "Velmora-Bytes";
inline constexpr std::string_view kArgumentsHeader = "Velmora-Arguments";
inline constexpr std::string_view kBytesType = "application/octet-stream";

struct BytesPart {
    std::string key;     // the argument the bytes stand for
    std::string upload;  // the same on every part of one call
    std::size_t offset = 0;
    std::size_t total = 0;
};

// The Velmora-Bytes header's fields; none when it is malformed. The key and the id
// are 1 to 64 letters, digits, '_' or '-'; the offset lies within the total.
std::optional<BytesPart> parse_bytes_header(std::string_view value);

// Strict percent-decoding; none for a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);

// Whether a Content-Type names this media type (parameters allowed, case ignored).
bool is_media_type(const std::string* content_type, std::string_view media);

// The refusals of a call whose bytes are over kMaxCallBytes, and of a part over
// kPartBytes (answered 413).
std::string call_bytes_limit_text();
std::string part_bytes_limit_text();

// The parts being put together, for every sender (a window, or the page server's
// pages). Any thread may call it.
class Uploads {
public:
    // Takes one part of `command`'s bytes. The whole bytes when this part completes
    // them, none when more are to come, or the text of why the part is refused (its
    // call's bytes are dropped with it).
    Result<std::optional<std::vector<std::uint8_t>>> take(std::string_view sender, std::string_view command,
                                                          const BytesPart& part, std::string_view body);

    // Calls whose bytes are not complete yet.
    std::size_t open() const;

private:
    struct Upload {
        std::string sender, id, command, key;
        std::size_t total = 0;
        std::vector<std::uint8_t> bytes;
    };

    mutable std::mutex mutex_;
    std::vector<Upload> open_;  // oldest first
};

}  // namespace velmora::shell
