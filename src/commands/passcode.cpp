/*
 * Keeps the pass code of the settings as a SHA-256 digest in hexadecimal, in one row of the active
 * file's settings table. The status and verify commands read that digest, and the set command
 * checks the current code against it before it writes a new digest or deletes the row. Setting and
 * checking both go through digest_of, so a change there or in settings_digest would leave the
 * codes already stored without a match.
 */
#include <array>
#include <cstdint>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "commands/handlers.hpp"
#include "common/text.hpp"
#include "database/settings.hpp"

namespace velmora {

// Fixed for the life of the data: another value would make every stored digest
// unmatchable. 31 printable ASCII characters.
const std::string_view PASS_CODE_TAG = "velmora/settings-pass-code/v1.0";

// Hashes the tag, a zero byte and then each part behind its length, and returns 64 lowercase
// hexadecimal characters. The lengths keep the parts apart: without them, "ab" and "c" would hash
// the same as "a" and "bc".
std::string settings_digest(std::string_view tag, const std::vector<std::string>& parts) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx.get(), tag.data(), tag.size());
    const unsigned char nul = 0;
    EVP_DigestUpdate(ctx.get(), &nul, 1);
    for (const std::string& part : parts) {
        std::array<unsigned char, 8> length{};
        auto size = static_cast<std::uint64_t>(part.size());
        // Writes the length with the highest byte first, whatever the machine's own byte order, so
        // a digest stays the same across machines. A size of 258 fills the last two bytes with 1
        // and 2 and leaves the other six zero.
        for (int i = 7; i >= 0; --i, size >>= 8) length[static_cast<std::size_t>(i)] = size & 0xFF;
        EVP_DigestUpdate(ctx.get(), length.data(), length.size());
        EVP_DigestUpdate(ctx.get(), part.data(), part.size());
    }
    std::array<unsigned char, 32> digest{};
    unsigned int digest_size = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &digest_size);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (unsigned char byte : digest) {
        hex.push_back(kHex[byte >> 4]);
        hex.push_back(kHex[byte & 0x0F]);
    }
    return hex;
}

namespace {

// Trims first, so spaces around a typed code make no difference.
std::string digest_of(std::string_view code) { return settings_digest(PASS_CODE_TAG, {trim(code)}); }

// Whether a code's digest is the stored one: the same length and bytes, compared
// in a time that does not tell how many leading characters matched.
bool matches_stored(std::string_view code, std::string_view stored) {
    const std::string digest = digest_of(code);
    // The sizes must be compared first, because CRYPTO_memcmp reads stored.size() bytes from both
    // sides.
    return digest.size() == stored.size() && CRYPTO_memcmp(digest.data(), stored.data(), stored.size()) == 0;
}

// The stored digest, trimmed; none when no code is set. A failed read gives the
// cause's own text, without a sentence before it.
Result<std::optional<std::string>> read_pass_code_hash(const Database& database) {
    VTRY(db::Connection connection, open_active(database));
    VTRY(db::Statement stmt,
         connection.prepare("SELECT value FROM quorva_settings WHERE key = 'settings_password_hash'"));
    VTRY(bool row, stmt.step());
    if (!row) return std::optional<std::string>{};
    VTRY(std::string value, stmt.get_text(0));
    std::string trimmed = trim(value);
    // A blank value counts as no code, just like a missing row.
    if (trimmed.empty()) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(trimmed));
}

// Counts bytes, not characters. Three Persian digits also take six bytes in UTF-8, but they fail
// the range check.
bool six_ascii_digits(std::string_view code) {
    if (code.size() != 6) return false;
    for (char c : code)
        if (c < '0' || c > '9') return false;
    return true;
}

Answer get_settings_password_status(Call& call) {
    VTRY(Database database, call.database());
    VTRY(std::optional<std::string> stored, read_pass_code_hash(database));
    Json json = Json::object();
    json["hasPassword"] = stored.has_value();
    return Reply::json(std::move(json));
}

Answer verify_settings_password(Call& call) {
    VTRY(std::string password, call.args.text("password"));
    VTRY(Database database, call.database());
    VTRY(std::optional<std::string> stored, read_pass_code_hash(database));
    // With no code set there is nothing to match, so whatever was typed is accepted.
    if (!stored) return Reply::json(true);
    return Reply::json(matches_stored(password, *stored));
}

Answer set_settings_password(Call& call) {
    VTRY(std::optional<std::string> current_arg, call.args.optional_text("currentPassword"));
    VTRY(std::optional<std::string> new_arg, call.args.optional_text("newPassword"));
    VTRY(Database database, call.database());
    VTRY(std::optional<std::string> stored, read_pass_code_hash(database));
    // Comes before the new code is looked at, so removing the code needs the current one just as
    // changing it does. A missing current code is treated as an empty one and refused.
    if (stored) {
        std::string current = trim(current_arg.value_or(""));
        if (current.empty() || !matches_stored(current, *stored)) return fail("رمز عبور فعلی نادرست است");
    }
    VTRY(db::Connection connection, open_active(database));
    std::string code = trim(new_arg.value_or(""));
    if (code.empty()) {
        // Called on the spot, so that a failure in preparing or in executing the statement comes
        // out as one result and gets the same message in front.
        auto removed = [&]() -> Result<std::int64_t> {
            VTRY(db::Statement stmt,
                 connection.prepare("DELETE FROM quorva_settings WHERE key = 'settings_password_hash'"));
            return stmt.execute();
        }();
        if (!removed) return fail(format_error_text("حذف رمز عبور ناموفق بود", removed.error()));
        return Reply::null();
    }
    // Checked after the empty case, which means removal and would fail this test.
    if (!six_ascii_digits(code)) return fail("کد عبور باید دقیقاً 6 رقم عددی باشد");
    // The key must name the same row as the literal key in the two SQL statements above, or the
    // code saved here would not be found again.
    VCHECK(set_setting(connection, kSettingsPasswordHashKey, digest_of(code), "ذخیره رمز عبور ناموفق بود"));
    return Reply::null();
}

}  // namespace

std::vector<CommandSpec> passcode_commands() {
    return {
        {"get_settings_password_status", get_settings_password_status, Access::read},
        {"verify_settings_password", verify_settings_password, Access::read},
        {"set_settings_password", set_settings_password, Access::write},
    };
}

}  // namespace velmora
