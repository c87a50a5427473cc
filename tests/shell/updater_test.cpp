// The updater's core: versions, minisign keys and signatures (made by Debian's
// minisign tool), the manifest check and the download and install of a new
// executable, against a loopback server started here.
#include <elf.h>
#include <sys/stat.h>

#include <sodium.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/config.hpp"
#include "shell/updater/updater.hpp"
#include "shell/updater/version.hpp"
#include "support/fixture.hpp"
#include "updater_support.hpp"

namespace velmora::shell::updater {
namespace {

using shell::testing::elf_package;
using shell::testing::LoopbackServer;
using shell::testing::read_bytes;
using shell::testing::TestKey;
using shell::testing::write_bytes;
using shell::testing::write_text;
using ::testing::HasSubstr;

// The failure text, or a mark that the step was accepted.
std::string refusal(const Status& status) { return status ? std::string("(accepted)") : status.error(); }

// Neighbours are compared both ways round. The list holds the awkward steps: alpha before alpha.1,
// numbers before words, beta.2 before beta.11 and 1.0.1 before 1.0.10 by value and not by
// spelling, and a release after its own rc.
TEST(Version, OrdersBySemanticVersioning) {
    // Each is older than the next.
    const char* ordered[] = {
        "0.9.9",      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
        "1.0.0-rc.1", "1.0.0",       "1.0.1",         "1.0.10",           "1.2.0",      "10.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        auto older = parse_version(ordered[i]);
        auto newer = parse_version(ordered[i + 1]);
        ASSERT_TRUE(older && newer) << ordered[i] << " " << ordered[i + 1];
        EXPECT_EQ(compare(*older, *newer), std::strong_ordering::less) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_EQ(compare(*newer, *older), std::strong_ordering::greater) << ordered[i + 1] << " > " << ordered[i];
    }
    // Build metadata after the plus sign has no part in the order.
    EXPECT_EQ(compare(*parse_version("1.0.1+build.5"), *parse_version("1.0.1")), std::strong_ordering::equal);
}

TEST(Version, RefusesWhatIsNotASemanticVersion) {
    // Among these are leading zeros, empty parts after a hyphen or plus, and 18446744073709551616,
    // one more than 64 bits hold, which has to be refused and not wrap round to 0.
    for (const char* text : {"", "1", "1.0", "1.0.1.2", "v1.0.1", "01.0.1", "1.0.01", "1.0.1-", "1.0.1-a..b",
                             "1.0.1-01", "1.0.1+", "1.0.x", " 1.0.1", "18446744073709551616.0.0"})
        EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
}

// One key pair the program trusts, one it does not, and a server for the files.
class UpdaterTest : public ::testing::Test {
protected:
    // Runs once for the suite, so the keys, the server and the www folder are shared by its tests,
    // and files published there need names of their own. The folder comes first because the keys
    // are written into it and the server is started on it.
    static void SetUpTestSuite() {
        folder_ = new velmora::testing::TempDir();
        std::filesystem::create_directories(www());
        good_ = new TestKey(TestKey::generate(folder_->path(), "good"));
        other_ = new TestKey(TestKey::generate(folder_->path(), "other"));
        server_ = new LoopbackServer(www());
    }
    // The server goes before the folder it serves from.
    static void TearDownTestSuite() {
        delete server_;
        delete good_;
        delete other_;
        delete folder_;
    }
    static std::filesystem::path www() { return folder_->path() / "www"; }

    UpdaterTest() {
        limits.https_only = false;  // the loopback server speaks plain HTTP
        // A check may take 5 s in all and a transfer may pause for 1 s; the time bounds in the
        // tests are measured against these.
        limits.check_timeout = std::chrono::milliseconds(5000);
        limits.stall_timeout = std::chrono::milliseconds(1000);
        key = *read_public_key(good_->pubkey);
        std::filesystem::create_directories(app.path() / "bin");
        // These 19 bytes are spelled out again in expect_untouched, so the two must change
        // together.
        write_text(target(), "#!/bin/sh\necho old\n");
        // The mode is set explicitly so the umask has no say, and a replaced executable is later
        // expected to carry it.
        std::filesystem::permissions(target(), std::filesystem::perms(0755));
        old_inode = inode(target());
    }

    std::filesystem::path target() const { return app.path() / "bin" / "velmora"; }
    // The number tells one file from another under the same name, which comparing contents cannot
    // do. A path that cannot be read gives 0, as info starts zeroed.
    static ino_t inode(const std::filesystem::path& path) {
        struct stat info{};
        ::stat(path.c_str(), &info);
        return info.st_ino;
    }

    // A package under a fresh name, signed by `signer` as the release of `version`:
    // `bytes`, or an executable of 300,000 bytes for this machine.
    Release publish(std::string_view name, const TestKey& signer, const std::string& version = "1.0.2",
                    std::vector<std::uint8_t> bytes = {}) {
        package = bytes.empty() ? elf_package(300000, name.size()) : std::move(bytes);
        // The file has to be there before signing, as the tool reads it from disk. package keeps
        // the bytes of the latest call, so a test that needs earlier ones copies them or reads the
        // file.
        write_bytes(www() / name, package);
        Release release;
        release.version = version;
        release.url = server_->url(name);
        release.signature = signer.sign(www() / name, version);
        return release;
    }

    // The signature file of a release with `edit` applied to its text.
    static std::string edited_signature(const Release& release, const std::function<void(std::string&)>& edit) {
        // The signature is unwrapped to the .minisig text, changed and wrapped again. Nothing is
        // signed anew, so the edit is what verification has to notice.
        auto file = *decode_base64(release.signature);
        std::string text(file.begin(), file.end());
        edit(text);
        return base64_encode(std::vector<std::uint8_t>(text.begin(), text.end()));
    }

    // The manifest names one platform; passing another name gives an offer that linux-x86_64
    // cannot use.
    std::string manifest(const Release& release, std::string_view platform = "linux-x86_64") {
        Json body{{"version", release.version},
                  {"notes", "<b>fixes</b>\nline two"},
                  {"pub_date", "2025-01-31T10:00:00Z"},
                  {"platforms", {{platform, {{"url", release.url}, {"signature", release.signature}}}}}};
        return body.dump();
    }

    // The target is as it was, and nothing was left beside it.
    void expect_untouched() {
        EXPECT_EQ(read_bytes(target()), std::vector<std::uint8_t>({'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n',
                                                                   'e', 'c', 'h', 'o', ' ', 'o', 'l', 'd', '\n'}));
        // Equal bytes are not enough: a file swapped for an identical copy would show another
        // number here.
        EXPECT_EQ(inode(target()), old_inode);
        // One entry in the folder means no partly written or temporary file stayed behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app.path() / "bin"),
                                std::filesystem::directory_iterator()),
                  1);
    }

    // Pointers, because these are created in SetUpTestSuite and deleted in TearDownTestSuite; they
    // are null until then.
    static velmora::testing::TempDir* folder_;
    static TestKey* good_;
    static TestKey* other_;
    static LoopbackServer* server_;

    velmora::testing::TempDir app;
    UpdateLimits limits;
    PublicKey key;
    ino_t old_inode = 0;
    std::vector<std::uint8_t> package;
};

velmora::testing::TempDir* UpdaterTest::folder_ = nullptr;
TestKey* UpdaterTest::good_ = nullptr;
TestKey* UpdaterTest::other_ = nullptr;
LoopbackServer* UpdaterTest::server_ = nullptr;

TEST_F(UpdaterTest, ReadsKeysInTheConfiguredForm) {
    // The shipped key and the test key both read; the id is the one minisign prints.
    auto shipped = read_public_key(build_app_context(embedded_assets()).updater.pubkey);
    ASSERT_TRUE(shipped) << shipped.error();
    EXPECT_EQ(key_id_text(shipped->id), "CE555D83548E2070");
    const std::vector<std::uint8_t> pub_file = read_bytes(good_->public_file);
    const std::string pub(pub_file.begin(), pub_file.end());
    // minisign names the id as a hexadecimal number (without leading zeros).
    const std::string named =
        pub.substr(pub.rfind(' ', pub.find('\n')) + 1, pub.find('\n') - pub.rfind(' ', pub.find('\n')) - 1);
    // Compared as numbers, so a difference in leading zeros does not count.
    EXPECT_EQ(std::stoull(named, nullptr, 16), std::stoull(key_id_text(key.id), nullptr, 16)) << pub;

    const std::string line = pub.substr(pub.find('\n') + 1);
    for (std::string bad : {std::string("not base64!"), base64_encode(std::vector<std::uint8_t>{'x'}),
                            // the key line alone, without its comment line
                            base64_encode(std::vector<std::uint8_t>(line.begin(), line.end())),
                            // an unknown algorithm tag
                            [&] {
                                std::string file = pub;
                                // The key line is 56 base64 characters for 42 bytes: a two-byte
                                // algorithm tag, an eight-byte id and a 32-byte key.
                                auto raw = *decode_base64(line.substr(0, 56));
                                // Changes the second byte of the tag; the length and the rest stay
                                // valid, so the tag alone is the reason to refuse.
                                raw[1] = 'X';
                                file.replace(file.find('\n') + 1, 56, base64_encode(raw));
                                return base64_encode(std::vector<std::uint8_t>(file.begin(), file.end()));
                            }()})
        EXPECT_FALSE(read_public_key(bad)) << bad;
}

TEST_F(UpdaterTest, SignaturesVerifyOnlyForTheSignedDataAndKey) {
    const Release prehashed = publish("sig-prehashed.bin", *good_);
    // Copied because the next publish replaces package, which from then on holds the foreign
    // file's bytes.
    const std::vector<std::uint8_t> data = package;
    const Release foreign = publish("sig-foreign.bin", *other_);

    auto hashed = read_signature(prehashed.signature);
    ASSERT_TRUE(hashed) << hashed.error();
    EXPECT_EQ(hashed->trusted_comment, "velmora 1.0.2");
    EXPECT_TRUE(verify_signature(data, *hashed, key));

    // The legacy one-shot form is refused as it is read, even when it verifies.
    const std::string legacy = good_->sign(www() / "sig-prehashed.bin", "1.0.2", true);
    EXPECT_THAT(read_signature(legacy).error(), HasSubstr("legacy form"));

    std::vector<std::uint8_t> tampered = data;
    // One flipped bit in the middle of the data is enough.
    tampered[tampered.size() / 2] ^= 1;
    EXPECT_THAT(refusal(verify_signature(tampered, *hashed, key)), HasSubstr("does not verify"));
    // package now matches the foreign signature, so the data is right and the key is wrong; the
    // message shows that the id is compared before the signature itself.
    EXPECT_THAT(refusal(verify_signature(package, *read_signature(foreign.signature), key)),
                HasSubstr("signed with key"));

    // Another key's signature carrying the trusted key's id.
    Signature borrowed = *read_signature(foreign.signature);
    // With the id matching, the refusal has to come from the signature check itself.
    borrowed.key_id = key.id;
    EXPECT_THAT(refusal(verify_signature(package, borrowed, key)), HasSubstr("does not verify"));

    // A trusted comment changed after signing.
    Signature recommented = *hashed;
    recommented.trusted_comment = "velmora 9.0.0";
    // The signature over the data is still good here. minisign signs the comment separately,
    // together with that signature, and this second one fails.
    EXPECT_THAT(refusal(verify_signature(data, recommented, key)), HasSubstr("trusted comment"));
}

TEST_F(UpdaterTest, ManifestOffersOnlyANewerVersionForThisPlatform) {
    const Release release = publish("offer.bin", *good_);
    auto offered = read_manifest(manifest(release), "1.0.1", "linux-x86_64", key, limits);
    // Two layers: the status says whether the manifest was acceptable, the optional inside it
    // whether there is something to offer.
    ASSERT_TRUE(offered) << offered.error();
    ASSERT_TRUE(offered->has_value());
    EXPECT_EQ((*offered)->version, "1.0.2");
    EXPECT_EQ((*offered)->notes, "<b>fixes</b>\nline two");
    EXPECT_EQ((*offered)->date, "2025-01-31T10:00:00Z");
    EXPECT_EQ((*offered)->url, release.url);

    // An offer equal to or older than the running version is no error; the optional is empty, so a
    // program at 2.0.0 is not moved back to 1.0.2.
    for (const char* running : {"1.0.2", "1.0.3", "2.0.0"}) {
        auto none = read_manifest(manifest(release), running, "linux-x86_64", key, limits);
        ASSERT_TRUE(none) << none.error();
        EXPECT_FALSE(none->has_value()) << running;
    }
    // Notes and date may be absent.
    const Release later = publish("offer-1.1.0.bin", *good_, "1.1.0");
    // The package is signed as 1.1.0, so the version named in its trusted comment matches this
    // manifest.
    auto bare =
        read_manifest(Json{{"version", "1.1.0"},
                           {"platforms", {{"linux-x86_64", {{"url", later.url}, {"signature", later.signature}}}}}}
                          .dump(),
                      "1.0.1", "linux-x86_64", key, limits);
    ASSERT_TRUE(bare && bare->has_value());
    EXPECT_EQ((*bare)->notes, "");
}

TEST_F(UpdaterTest, BadManifestsAreRefused) {
    const Release release = publish("bad-manifest.bin", *good_);
    // Correctly signed, but with the key the program does not trust.
    Release foreign = publish("bad-manifest-foreign.bin", *other_);
    Release plain_http = release;
    UpdateLimits https_only = limits;
    // The addresses are plain HTTP throughout; this limit is what makes them refused.
    https_only.https_only = true;
    Json no_url = Json::parse(manifest(release));
    // Each broken manifest starts from a good one and loses or changes a single field, so the
    // expected error has one cause.
    no_url["platforms"]["linux-x86_64"].erase("url");
    Json version_number = Json::parse(manifest(release));
    version_number["version"] = 2;
    Json bad_signature = Json::parse(manifest(release));
    bad_signature["platforms"]["linux-x86_64"]["signature"] = "c2lnbmF0dXJl";
    // A real, signed old release offered under a newer number.
    Release renumbered = publish("bad-manifest-old.bin", *good_, "1.0.0");
    // The signature still verifies; what gives it away is its trusted comment, which names 1.0.0.
    renumbered.version = "1.0.2";
    Release loose_comment = release;
    // Signed by the trusted key over the right file, with a comment that names no version.
    loose_comment.signature = good_->sign_with_comment(www() / "bad-manifest.bin", "velmora test package");
    Release forged_comment = renumbered;  // the old release's comment edited to the offered number
    // Both texts are 13 characters long. The comment now names the offered version, so the name
    // check passes and the comment's own signature has to catch it.
    forged_comment.signature = edited_signature(
        renumbered, [](std::string& text) { text.replace(text.find("velmora 1.0.0"), 13, "velmora 1.0.2"); });
    Release legacy = release;
    legacy.signature = good_->sign(www() / "bad-manifest.bin", "1.0.2", true);
    // Nested 100,000 deep: 200 KB, well inside the manifest's size limit.
    const std::string nested =
        R"({"version":"1.0.2","platforms":{},"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";

    // The limits travel with the case, as one case needs https_only. error is a part of the
    // expected message.
    struct Case {
        std::string name, text;
        UpdateLimits limits;
        std::string error;
    };
    const Case cases[] = {
        {"not JSON", "<html>404</html>", limits, "not valid JSON"},
        {"a list", "[1,2]", limits, "not a JSON object"},
        {"duplicate key", R"({"version":"1.0.2","version":"9.9.9","platforms":{}})", limits, "not valid JSON"},
        {"no version", R"({"platforms":{}})", limits, "no \"version\""},
        {"version not text", version_number.dump(), limits, "\"version\" is not text"},
        {"bad version", R"({"version":"latest","platforms":{}})", limits, "not a semantic version"},
        {"no platforms", R"({"version":"1.0.2"})", limits, "\"platforms\""},
        {"missing platform", manifest(release, "windows-x86_64"), limits, "no package for linux-x86_64"},
        {"no url", no_url.dump(), limits, "no \"url\""},
        {"foreign key", manifest(foreign), limits, "signed with key"},
        {"signature not minisign", bad_signature.dump(), limits, "not a minisign signature"},
        {"plain HTTP package", manifest(plain_http), https_only, "refused address"},
        {"old release renumbered", manifest(renumbered), limits, "does not name version 1.0.2 as \"velmora 1.0.2\""},
        {"comment without the version", manifest(loose_comment), limits, "does not name version 1.0.2"},
        {"comment edited after signing", manifest(forged_comment), limits,
         "trusted comment's signature does not verify"},
        {"legacy signature", manifest(legacy), limits, "legacy form"},
        {"deeply nested", nested, limits, "nested deeper than 64 levels"},
    };
    for (const Case& c : cases) {
        // The running version is older than 1.0.2, so a bad manifest cannot slip by as one with
        // nothing new to offer.
        auto read = read_manifest(c.text, "1.0.1", "linux-x86_64", key, c.limits);
        ASSERT_FALSE(read) << c.name;
        EXPECT_THAT(read.error(), HasSubstr(c.error)) << c.name;
    }
    expect_untouched();
}

TEST_F(UpdaterTest, CheckFetchesTheManifestWithinItsLimits) {
    const Release release = publish("check.bin", *good_);
    write_text(www() / "latest.json", manifest(release));
    auto found = check_for_update(server_->url("latest.json"), "1.0.1", "linux-x86_64", key, limits);
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->url, release.url);

    // 2 << 20 gives 2,097,152 spaces, about 2 MB; the refusal names the size and not the missing
    // JSON.
    write_text(www() / "huge.json", std::string(2 << 20, ' '));
    // Started and then stopped to get a port on which nothing listens any more.
    LoopbackServer closed(www());
    const std::string unreachable = closed.url("latest.json");
    closed.stop();
    UpdateLimits short_wait = limits;
    // The usual 5 s limit would break the 4 s bound below, so the case also shows that the shorter
    // limit is obeyed.
    short_wait.check_timeout = std::chrono::milliseconds(800);
    UpdateLimits https_only = limits;
    https_only.https_only = true;

    struct Case {
        std::string name, url;
        UpdateLimits limits;
        std::string error;
    };
    const Case cases[] = {
        {"missing file", server_->url("nothing.json"), limits, "status 404"},
        {"too large", server_->url("huge.json"), limits, "larger than"},
        {"unreachable", unreachable, limits, "failed"},
        {"no answer", server_->url("stall"), short_wait, "failed"},
        {"plain HTTP endpoint", server_->url("latest.json"), https_only, "refused address"},
        {"another scheme", "file:///etc/passwd", limits, "refused address"},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        auto read = check_for_update(c.url, "1.0.1", "linux-x86_64", key, c.limits);
        ASSERT_FALSE(read) << c.name;
        EXPECT_THAT(read.error(), HasSubstr(c.error)) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << c.name;
    }
    expect_untouched();
}

TEST_F(UpdaterTest, AGoodPackageReplacesTheExecutable) {
    {
        const Release release = publish("good.bin", *good_);
        std::vector<std::string> events;
        std::uint64_t announced = 0, received = 0;
        DownloadEvents handler{[&](std::optional<std::uint64_t> length) {
                                   events.push_back("started");
                                   // A missing length becomes 0 and so fails the size comparison
                                   // below.
                                   announced = length.value_or(0);
                               },
                               [&](std::size_t bytes) {
                                   // A run of chunks is folded into one entry, since their number
                                   // depends on the transfer; back() relies on started having come
                                   // first.
                                   if (events.back() != "progress") events.push_back("progress");
                                   received += bytes;
                               },
                               [&] { events.push_back("finished"); }};
        auto done = download_and_install(release, key, target(), limits, handler);
        ASSERT_TRUE(done) << done.error();
        EXPECT_THAT(events, ::testing::ElementsAre("started", "progress", "finished"));
        EXPECT_EQ(announced, package.size());
        EXPECT_EQ(received, package.size());
        EXPECT_EQ(read_bytes(target()), package);
        // A new inode shows that a new file took the name and the old one was not written over.
        EXPECT_NE(inode(target()), old_inode);
        // The new file carries the mode that the old one had.
        EXPECT_EQ(std::filesystem::status(target()).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms(0755));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app.path() / "bin"),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

TEST_F(UpdaterTest, AnUpdateReplacesTheProgramWhileItRuns) {
    // The installed program (a copy of sleep here) is running when its update lands:
    // the update must not write into the busy file but put a new one in its place.
    std::filesystem::copy_file("/bin/sleep", target(), std::filesystem::copy_options::overwrite_existing);
    const std::string program = target().string();
    std::string seconds = "30";
    char* argv[] = {const_cast<char*>(program.c_str()), seconds.data(), nullptr};
    pid_t running = 0;
    ASSERT_EQ(posix_spawn(&running, program.c_str(), nullptr, nullptr, argv, environ), 0);
    const std::filesystem::path exe = "/proc/" + std::to_string(running) + "/exe";
    // Confirms that the process runs from the target, without which the rest would prove nothing.
    ASSERT_EQ(std::filesystem::read_symlink(exe), target());

    auto done = download_and_install(publish("while-running.bin", *good_), key, target(), limits, {});
    EXPECT_TRUE(done) << done.error();
    EXPECT_EQ(read_bytes(target()), package);
    // Signal 0 sends nothing and tests that the process exists.
    EXPECT_EQ(::kill(running, 0), 0) << "the running copy goes on with its old file";
    // Linux adds (deleted) when the running file has lost its name, so the target path now belongs
    // to another file.
    EXPECT_EQ(std::filesystem::read_symlink(exe).string(), program + " (deleted)");
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
}

TEST_F(UpdaterTest, RefusedPackagesLeaveTheExecutableUnchanged) {
    const Release good = publish("refused-good.bin", *good_);

    Release tampered = publish("refused-tampered.bin", *good_);
    package[1000] ^= 0x40;
    // Written after signing, so the server hands out bytes with one changed bit under a signature
    // for the original.
    write_bytes(www() / "refused-tampered.bin", package);

    Release foreign = publish("refused-foreign.bin", *other_);

    Release comment = good;  // the trusted comment changed after signing
    // Number and comment agree on 9.0.2, so the comparison of the two passes and the comment's
    // signature decides.
    comment.version = "9.0.2";
    comment.signature = edited_signature(
        good, [](std::string& text) { text.replace(text.find("velmora 1.0.2"), 13, "velmora 9.0.2"); });
    Release renumbered = publish("refused-old.bin", *good_, "1.0.0");
    renumbered.version = "1.0.2";

    // The prehashed signature of a real package relabelled as the one-shot form
    // verifies for the package's 64-byte digest, served as the package.
    Release relabelled = good;
    {
        // Read from disk because package holds a later publish by now.
        const std::vector<std::uint8_t> real = read_bytes(www() / "refused-good.bin");
        // The largest BLAKE2b digest, 64 bytes, which is what minisign signs in its prehashed
        // form.
        std::vector<std::uint8_t> digest(crypto_generichash_BYTES_MAX);
        crypto_generichash(digest.data(), digest.size(), real.data(), real.size(), nullptr, 0);
        write_bytes(www() / "refused-digest.bin", digest);
        relabelled.url = server_->url("refused-digest.bin");
        relabelled.signature = edited_signature(good, [](std::string& text) {
            const std::size_t line = text.find('\n') + 1;
            auto raw = *decode_base64(text.substr(line, text.find('\n', line) - line));
            // The tag goes from ED, prehashed, to Ed, the legacy form.
            raw[1] = 'd';
            text.replace(line, text.find('\n', line) - line, base64_encode(raw));
        });
    }

    // Signed, but nothing this machine can run.
    std::vector<std::uint8_t> text_bytes(300000, 'x');
    // The signature is good here and in the next two, so the refusal has to come from looking at
    // the program itself.
    const Release not_elf = publish("refused-text.bin", *good_, "1.0.2", text_bytes);
#if defined(__x86_64__)
    // A machine that differs from the one the test is built for.
    const std::uint16_t foreign_machine = EM_AARCH64;
#else
    const std::uint16_t foreign_machine = EM_X86_64;
#endif
    const Release other_machine = publish("refused-arm.bin", *good_, "1.0.2", elf_package(300000, 1, foreign_machine));
    std::vector<std::uint8_t> cut_short = elf_package(300000, 2);
    // Cut before it is signed: the signature matches 200,000 bytes while the segment still claims
    // 300,000.
    cut_short.resize(200000);
    const Release truncated = publish("refused-truncated.bin", *good_, "1.0.2", cut_short);

    // From here on the variants keep the good package's signature and change the address, so the
    // transfer is what fails.
    Release cut = good;
    cut.url = server_->url("cut/refused-good.bin");
    Release missing = good;
    missing.url = server_->url("no-such-package.bin");
    LoopbackServer closed(www());
    Release unreachable = good;
    unreachable.url = closed.url("refused-good.bin");
    closed.stop();
    Release stalled = good;
    stalled.url = server_->url("stall");
    Release trickling = good;  // a byte every 0.2 s, never a stall
    trickling.url = server_->url("trickle/refused-good.bin");
    UpdateLimits small = limits;
    // Below the 300,000 bytes of the good package.
    small.max_package_bytes = 100000;
    UpdateLimits short_download = limits;
    // The stall limit of 1 s never trips at a byte every 0.2 s, so the total of 1.5 s has to end
    // it.
    short_download.download_timeout = std::chrono::milliseconds(1500);

    struct Case {
        std::string name;
        Release release;
        UpdateLimits limits;
        std::string error;
    };
    const Case cases[] = {
        {"tampered package", tampered, limits, "does not verify"},
        {"another key", foreign, limits, "signed with key"},
        {"changed trusted comment", comment, limits, "trusted comment's signature does not verify"},
        {"old release renumbered", renumbered, limits, "does not name version 1.0.2"},
        {"relabelled digest", relabelled, limits, "legacy form"},
        {"not an executable", not_elf, limits, "not an executable for this machine (not an ELF file)"},
        {"another architecture", other_machine, limits, "(built for another architecture)"},
        {"executable cut short", truncated, limits, "(cut short)"},
        {"truncated download", cut, limits, "failed"},
        {"missing package", missing, limits, "status 404"},
        {"unreachable", unreachable, limits, "failed"},
        {"stalled download", stalled, limits, "failed"},
        {"larger than allowed", good, small, "larger than"},
        {"trickling download", trickling, short_download, "timed out"},
    };
    for (const Case& c : cases) {
        // Looked at for the truncated download only; a package refused after arriving whole may
        // well have reported its end.
        bool finished = false;
        const auto start = std::chrono::steady_clock::now();
        auto done =
            download_and_install(c.release, key, target(), c.limits, DownloadEvents{{}, {}, [&] { finished = true; }});
        // Six seconds leave room for the stall and total limits, and no case may run on past them.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6)) << c.name;
        ASSERT_FALSE(done) << c.name;
        EXPECT_THAT(done.error(), HasSubstr(c.error)) << c.name;
        // Run after every case, so a target damaged by one refusal is not blamed on the next.
        expect_untouched();
        if (c.name == "truncated download") {
            EXPECT_FALSE(finished);
        }
    }

    // Checked again before anything is written: bytes that were not signed never land.
    std::vector<std::uint8_t> other_bytes(package.size(), 7);
    // Calls the install step directly, past the download, with a good signature over other data.
    EXPECT_FALSE(install_executable(target(), other_bytes, *read_signature(good.signature), key));
    expect_untouched();
}

TEST_F(UpdaterTest, ShippedLimitsAreHttpsOnlyAndBounded) {
    const UpdateLimits shipped = shipped_limits();
    EXPECT_TRUE(shipped.https_only);
    // These pin the shipped values; a change to them has to be made here too.
    EXPECT_EQ(shipped.check_timeout, std::chrono::seconds(30));
    EXPECT_EQ(shipped.stall_timeout, std::chrono::seconds(30));
    EXPECT_EQ(shipped.download_timeout, std::chrono::minutes(10));
    // The exact ceiling is left open, as long as one is set.
    EXPECT_GT(shipped.max_package_bytes, 0u);
    EXPECT_TRUE(running_executable().is_absolute());
}

}  // namespace
}  // namespace velmora::shell::updater
