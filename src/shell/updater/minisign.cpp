/*
 * Turns the base64 texts of a minisign key and signature into fixed-size byte arrays and checks
 * package data against them. Both readers peel two layers of base64, first the one around the
 * whole file and then the one on its binary lines, and test line counts, prefixes and sizes before
 * copying bytes. Verification compares key ids, then checks the signature over the hashed data,
 * then the one over the trusted comment. Failures come back as results with a message, and
 * libsodium is started on demand.
 */
#include "shell/updater/minisign.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <sodium.h>

namespace velmora::shell::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kMaxFileBytes = 8192;

// sodium_init gives 0 on success, 1 when the library was already started and -1 on failure, so
// only a negative value is refused. It runs once per process and its outcome is kept, so a failed
// start is reported again to later callers.
Status ensure_sodium() {
    static int ready = -1;
    static std::once_flag once;
    std::call_once(once, [] { ready = sodium_init(); });
    if (ready < 0) return fail(std::string("the signature library could not start"));
    return {};
}

// Splits a small text file into its lines; a final line feed ends the last line,
// and a carriage return before a line feed is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // Without this break the next step would remove npos + 1 characters, which wraps to 0, and
        // the loop would never end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

Result<std::string> decode_file(std::string_view encoded, std::string_view what) {
    // The length is tested before anything is allocated: 8192 * 4 / 3 + 4 allows 10926 characters.
    if (encoded.size() > kMaxFileBytes * 4 / 3 + 4) return fail(fmt::format("the {} is too long", what));
    auto bytes = decode_base64(encoded);
    if (!bytes) return fail(fmt::format("the {} is not base64 text", what));
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    VCHECK(ensure_sodium());
    // Four characters hold three bytes, and the extra three cover the remainder of the division: 8
    // characters reserve 9 bytes and fill at most 6. The resize below cuts the buffer to what was
    // decoded.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at the first character it can't decode and still
    // reports success, so the comparison with the end of the text is what refuses trailing
    // characters such as a line feed.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return fail(std::string("not base64 text"));
    out.resize(length);
    return out;
}

std::string key_id_text(const KeyId& id) {
    // Minisign keeps the id little-endian and prints it as one number.
    std::string text;
    // Walking backwards puts the most significant byte first: the bytes 01 02 03 04 05 06 07 08
    // become "0807060504030201".
    for (auto it = id.rbegin(); it != id.rend(); ++it) text += fmt::format("{:02X}", *it);
    return text;
}

Result<PublicKey> read_public_key(std::string_view encoded_file) {
    VTRY(const std::string file, decode_file(encoded_file, "public key"));
    const auto lines = lines_of(file);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
        return fail(std::string("the public key is not a minisign public-key file"));
    auto raw = decode_base64(lines[1]);
    // The line holds a 2-byte label, the 8-byte key id and the 32-byte key, 42 bytes in all, hence
    // the copies from offsets 2 and 10. The exact size test keeps those copies inside the buffer.
    if (!raw || raw->size() != 2 + 8 + 32) return fail(std::string("the public key line is malformed"));
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return fail(std::string("the public key is not an Ed25519 key"));
    PublicKey key;
    std::copy_n(raw->begin() + 2, 8, key.id.begin());
    std::copy_n(raw->begin() + 10, 32, key.key.begin());
    return key;
}

Result<Signature> read_signature(std::string_view encoded_file) {
    VTRY(const std::string file, decode_file(encoded_file, "signature"));
    const auto lines = lines_of(file);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
        return fail(std::string("the signature is not a minisign signature file"));
    auto raw = decode_base64(lines[1]);
    if (!raw || raw->size() != 2 + 8 + 64) return fail(std::string("the signature line is malformed"));
    // The label is covered by no signature: were the one-shot form ("Ed") taken,
    // the prehashed signature of a real package would also pass as a one-shot
    // signature of that package's 64-byte digest.
    if ((*raw)[0] == 'E' && (*raw)[1] == 'd')
        return fail(std::string("the signature is in minisign's legacy form; only prehashed signatures are accepted"));
    if ((*raw)[0] != 'E' || (*raw)[1] != 'D') return fail(std::string("the signature uses an unknown algorithm"));
    Signature signature;
    std::copy_n(raw->begin() + 2, 8, signature.key_id.begin());
    std::copy_n(raw->begin() + 10, 64, signature.signature.begin());
    // The lines are views into the local file text, so the comment is copied to outlive this call.
    // Its prefix is dropped because the global signature is checked over the bare comment.
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64) return fail(std::string("the global signature is malformed"));
    std::copy_n(global->begin(), 64, signature.global_signature.begin());
    return signature;
}

Status verify_signature(std::span<const std::uint8_t> data, const Signature& signature, const PublicKey& key) {
    VCHECK(ensure_sodium());
    if (signature.key_id != key.id)
        return fail(fmt::format("the package was signed with key {}, not with the program's key {}",
                                key_id_text(signature.key_id), key_id_text(key.id)));
    // The digest is 64 bytes long and made without a key. It, not the package, is the message that
    // the Ed25519 check sees.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) != 0)
        return fail(std::string("the package signature does not verify"));
    return verify_trusted_comment(signature, key);
}

Status verify_trusted_comment(const Signature& signature, const PublicKey& key) {
    VCHECK(ensure_sodium());
    if (signature.key_id != key.id)
        return fail(fmt::format("the package was signed with key {}, not with the program's key {}",
                                key_id_text(signature.key_id), key_id_text(key.id)));
    // The signed message is the 64 signature bytes followed directly by the comment, so "velmora
    // 1.0.2" gives 64 + 13 = 77 bytes. This binds the comment to one package signature: it can't
    // be moved to another.
    std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                    key.key.data()) != 0)
        return fail(std::string("the trusted comment's signature does not verify"));
    return {};
}

}  // namespace velmora::shell::updater
