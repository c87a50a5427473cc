// Minisign public keys and signatures, and their verification with libsodium.
//
// A public key arrives as the base64 text of a minisign public-key file; a
// signature as the base64 text of a minisign signature file, in the prehashed
// form that minisign writes by default (the legacy one-shot form is refused). A
// signature is good when its key id is the key's, its Ed25519 signature over the
// data's BLAKE2b-512 digest verifies, and the global signature over the
// signature and the trusted comment verifies too.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velmora::shell::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// Standard base64 with padding and nothing else; none for any other text.
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// The key id as minisign prints it: 16 upper-case hexadecimal digits.
std::string key_id_text(const KeyId& id);

Result<PublicKey> read_public_key(std::string_view encoded_file);
Result<Signature> read_signature(std::string_view encoded_file);

// Succeeds only when every check above holds for `data`.
Status verify_signature(std::span<const std::uint8_t> data, const Signature& signature, const PublicKey& key);

// The key id and the global signature alone: the trusted comment is the key
// holder's, whatever the data.
Status verify_trusted_comment(const Signature& signature, const PublicKey& key);

}  // namespace velmora::shell::updater
