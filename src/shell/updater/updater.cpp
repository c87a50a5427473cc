// The updater: the manifest and its version check, the download with its signature
// check, and putting the new executable in place of the running one.
#include "shell/updater/updater.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "commands/json.hpp"
#include "shell/updater/http.hpp"
#include "shell/updater/version.hpp"

namespace velmora::shell::updater {
namespace {

// Absent and null count as the same: a failure for a required field, an empty string for an
// optional one. A value of another type fails even when the field is optional.
Result<std::string> text_field(const Json& object, std::string_view key, bool required) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        if (required) return fail(fmt::format("the manifest has no \"{}\"", key));
        return std::string();
    }
    if (!found->is_string()) return fail(fmt::format("the manifest's \"{}\" is not text", key));
    return found->get<std::string>();
}

// Reads errno when called, so it has to run before another system call can overwrite the failed
// one's code.
std::string system_error(std::string_view what) {
    return fmt::format("{}: {}", what, std::generic_category().message(errno));
}

// Closes a descriptor and removes a temporary file unless it was kept.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& folder, std::string_view stem) {
        // The file lies in the target's own folder because rename can't cross file systems. For
        // /opt/velmora the pattern is /opt/.velmora.update-XXXXXX.
        std::string pattern = (folder / fmt::format(".{}.update-XXXXXX", stem)).string();
        // mkostemp writes the chosen letters into the pattern, so the path is taken from it
        // afterwards. On failure the path stays empty and the destructor has nothing to remove.
        fd_ = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ >= 0) path_ = pattern;
    }
    ~TemporaryFile() {
        close();
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    // Resetting the descriptor makes a second call harmless; the destructor calls this again after
    // an explicit close.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Forgetting the path is what stops the destructor from unlinking, so call it only once the
    // file has been renamed.
    void keep() { path_.clear(); }

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // One write may take only part of the bytes, so the loop goes on from what was accepted.
        // An interruption by a signal is retried and not counted as a failure.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(system_error("writing the new executable failed"));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<std::vector<std::uint8_t>> read_back(int fd, std::size_t expected) {
    // The spare byte reveals a file that is too long: with 1000 bytes expected, a file of 1001
    // yields 1001 and fails the caller's size comparison. A shorter file ends the loop early and
    // is cut to its real length.
    std::vector<std::uint8_t> bytes(expected + 1);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pread takes its own offset, so reading starts at the beginning although writing left the
        // file position at the end.
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(system_error("reading the new executable back failed"));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

// This machine's ELF class, byte order and architecture.
#if defined(__x86_64__)
using ElfHeader = Elf64_Ehdr;
using ElfSegment = Elf64_Phdr;
constexpr unsigned char kElfClass = ELFCLASS64;
constexpr std::uint16_t kElfMachine = EM_X86_64;
#elif defined(__aarch64__)
using ElfHeader = Elf64_Ehdr;
using ElfSegment = Elf64_Phdr;
constexpr unsigned char kElfClass = ELFCLASS64;
constexpr std::uint16_t kElfMachine = EM_AARCH64;
#elif defined(__i386__)
using ElfHeader = Elf32_Ehdr;
using ElfSegment = Elf32_Phdr;
constexpr unsigned char kElfClass = ELFCLASS32;
constexpr std::uint16_t kElfMachine = EM_386;
#else
using ElfHeader = Elf64_Ehdr;
using ElfSegment = Elf64_Phdr;
constexpr unsigned char kElfClass = ELFCLASS64;
constexpr std::uint16_t kElfMachine = EM_NONE;  // no package is taken here
#endif

// Whether `count` items of `size` bytes from `offset` lie within `total` bytes.
bool within(std::uint64_t offset, std::uint64_t count, std::uint64_t size, std::uint64_t total) {
    // Testing the offset first keeps the subtraction below from wrapping.
    if (offset > total) return false;
    // Dividing avoids a product or sum that could overflow. With 1000 bytes in total and offset
    // 64, 936 remain: 16 items of 56 bytes fit because 936 / 16 = 58, but 17 do not because 936 /
    // 17 = 55.
    return count == 0 || (total - offset) / count >= size;
}

}  // namespace

UpdateLimits shipped_limits() { return UpdateLimits{}; }

std::string release_comment(std::string_view version) { return fmt::format("velmora {}", version); }

Status check_executable(std::span<const std::uint8_t> package) {
    static constexpr std::string_view kRefused = "the package is not an executable for this machine";
    ElfHeader header;
    if (package.size() < sizeof header) return fail(fmt::format("{} (too short)", kRefused));
    // The header is copied out because the package bytes need not be aligned for its type. The
    // size test before it keeps the copy within the package.
    std::memcpy(&header, package.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return fail(fmt::format("{} (not an ELF file)", kRefused));
    if (header.e_ident[EI_CLASS] != kElfClass || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT || kElfMachine == EM_NONE ||
        header.e_machine != kElfMachine)
        return fail(fmt::format("{} (built for another architecture)", kRefused));
    // Position-independent executables carry the type ET_DYN, so both types are accepted.
    if (header.e_type != ET_EXEC && header.e_type != ET_DYN) return fail(fmt::format("{} (not a program)", kRefused));
    const std::uint64_t size = package.size();
    // The entry size must match exactly because the loop below steps by this program's own segment
    // type, and the table must fit so that its reads stay inside the package. A section offset of
    // 0 means there is no section table, which is allowed.
    if (header.e_ehsize != sizeof header || header.e_phentsize != sizeof(ElfSegment) || header.e_phnum == 0 ||
        !within(header.e_phoff, header.e_phnum, sizeof(ElfSegment), size) ||
        (header.e_shoff != 0 && !within(header.e_shoff, header.e_shnum, header.e_shentsize, size)))
        return fail(fmt::format("{} (its headers do not fit its size)", kRefused));
    bool loads = false;
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        ElfSegment segment;
        std::memcpy(&segment, package.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type != PT_LOAD) continue;
        loads = true;
        // The size in the file is tested, not the size in memory, which may be larger because
        // zero-filled data takes no room in the file.
        if (!within(segment.p_offset, 1, segment.p_filesz, size)) return fail(fmt::format("{} (cut short)", kRefused));
    }
    if (!loads) return fail(fmt::format("{} (nothing to load)", kRefused));
    return {};
}

namespace {

// The signature's trusted comment is the key holder's and names `version`.
Status check_release_comment(const Signature& signature, std::string_view version, const PublicKey& key) {
    // The comment is authenticated before its text is compared, since a match with an unverified
    // comment would prove nothing about the version.
    VCHECK(verify_trusted_comment(signature, key));
    // The match is exact, so even an added space fails. The message quotes at most 100 bytes of
    // the comment to stay short.
    if (signature.trusted_comment != release_comment(version))
        return fail(fmt::format("the signature's trusted comment \"{}\" does not name version {} as \"{}\"",
                                signature.trusted_comment.substr(0, 100), version, release_comment(version)));
    return {};
}

}  // namespace

// The manifest's "platforms" object is searched for exactly this text, so a release has to use the
// same spelling, such as "linux-i686" for a 32-bit x86 build.
std::string_view current_platform() {
#if defined(__linux__) && defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__linux__) && defined(__i386__)
    return "linux-i686";
#else
    return "unsupported";
#endif
}

Result<std::optional<Release>> read_manifest(std::string_view text, std::string_view current_version,
                                             std::string_view platform, const PublicKey& key,
                                             const UpdateLimits& limits) {
    auto parsed = parse_json_arguments(text);
    if (!parsed) return fail("the manifest is not valid JSON: " + parsed.error());
    const Json& manifest = *parsed;
    if (!manifest.is_object()) return fail(std::string("the manifest is not a JSON object"));

    Release release;
    VTRY(release.version, text_field(manifest, "version", true));
    VTRY(release.notes, text_field(manifest, "notes", false));
    VTRY(release.date, text_field(manifest, "pub_date", false));
    // Both versions are parsed before they are compared, so an unreadable one is a failure and not
    // taken as "no update".
    VTRY(const Version offered, parse_version(release.version));
    VTRY(const Version running, parse_version(current_version));

    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || !platforms->is_object())
        return fail(std::string("the manifest has no \"platforms\" object"));
    // Equal and older versions give none: 1.0.2 offered to a running 1.0.2 ends here. The platform
    // is looked up only afterwards, so a manifest that is not newer may lack an entry for this
    // platform.
    if (compare(offered, running) != std::strong_ordering::greater) return std::nullopt;

    auto entry = platforms->find(platform);
    if (entry == platforms->end() || !entry->is_object())
        return fail(fmt::format("the manifest offers no package for {}", platform));
    VTRY(release.url, text_field(*entry, "url", true));
    VTRY(release.signature, text_field(*entry, "signature", true));
    // The address is tested now, under the same https setting the download will use, so that a
    // refused one is never offered to the page.
    VCHECK(check_address(release.url, FetchLimits{limits.https_only}));
    // The signature itself is checked once the package is here; its form and key now.
    VTRY(const Signature signature, read_signature(release.signature));
    // The offered version is the signed one: the comment names it.
    VCHECK(check_release_comment(signature, release.version, key));
    return release;
}

Result<std::optional<Release>> check_for_update(std::string_view endpoint, std::string_view current_version,
                                                std::string_view platform, const PublicKey& key,
                                                const UpdateLimits& limits) {
    FetchLimits fetch_limits;
    fetch_limits.https_only = limits.https_only;
    fetch_limits.max_bytes = limits.max_manifest_bytes;
    // The check timeout may have been shortened for one request, and connecting must not outlast
    // the whole. With a check timeout of 5000 ms and a connect timeout of 30000, connecting gets
    // 5000.
    fetch_limits.connect_timeout = std::min(limits.connect_timeout, limits.check_timeout);
    fetch_limits.total_timeout = limits.check_timeout;
    VTRY(const auto body, fetch(endpoint, fetch_limits));
    // The bytes are viewed as text without a copy; `body` lives until the call returns, and the
    // release holds strings of its own.
    return read_manifest(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), current_version,
                         platform, key, limits);
}

Status install_executable(const std::filesystem::path& target, std::span<const std::uint8_t> package,
                          const Signature& signature, const PublicKey& key) {
    // Nothing is written for a package that does not verify or could not run here.
    VCHECK(verify_signature(package, signature, key));
    // This runs after the signature check, so headers are parsed only in a package the key holder
    // signed. A properly signed package for another architecture is still refused here.
    VCHECK(check_executable(package));

    struct stat current{};
    // Used when the target can't be examined, for instance because it does not exist yet.
    mode_t mode = 0755;
    if (::stat(target.c_str(), &current) == 0) {
        if (!S_ISREG(current.st_mode)) return fail("the program to replace is not a file: " + target.string());
        // The old permissions are kept without set-user-ID, set-group-ID and sticky bits, and the
        // owner can always read and run the file: 0640 becomes 0740.
        mode = (current.st_mode & 0777) | S_IRUSR | S_IXUSR;
    }
    // A bare file name has an empty parent path, which stands for the current folder.
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    TemporaryFile file(folder, target.filename().string());
    if (file.fd() < 0) return fail(system_error("creating the new executable beside " + target.string() + " failed"));
    VCHECK(write_all(file.fd(), package));
    // The contents are flushed before the rename; otherwise a crash could leave the target's name
    // on a file whose data never reached the disk.
    if (::fsync(file.fd()) != 0) return fail(system_error("saving the new executable failed"));

    // What reached the disk is what was signed.
    VTRY(const auto written, read_back(file.fd(), package.size()));
    // The length is compared first, so a file cut short or grown gets its own message before the
    // signature is checked again.
    if (written.size() != package.size()) return fail(std::string("the new executable was not written whole"));
    VCHECK(verify_signature(written, signature, key));

    // mkostemp creates the file with access for its owner only and no right to run it. The mode is
    // set before the rename, so the target never appears without it.
    if (::fchmod(file.fd(), mode) != 0) return fail(system_error("making the new executable runnable failed"));
    // Linux refuses to run a file that is open for writing, so the descriptor is closed before the
    // file takes the program's name.
    file.close();
    // The rename swaps the name in one step, so anyone opening the target gets the old or the new
    // program whole. A running process keeps the old file's contents.
    if (::rename(file.path().c_str(), target.c_str()) != 0)
        return fail(system_error("putting the new executable in place failed"));
    // From here the temporary name no longer belongs to this file, so the destructor must not
    // unlink it.
    file.keep();
    // Make the new name durable; the install already happened if this fails.
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

Status download_and_install(const Release& release, const PublicKey& key, const std::filesystem::path& target,
                            const UpdateLimits& limits, const DownloadEvents& events) {
    // The stored signature is parsed and its comment checked again before the download, so a
    // release that fails either test costs no package request.
    VTRY(const Signature signature, read_signature(release.signature));
    VCHECK(check_release_comment(signature, release.version, key));
    FetchLimits fetch_limits;
    fetch_limits.https_only = limits.https_only;
    fetch_limits.max_bytes = limits.max_package_bytes;
    fetch_limits.connect_timeout = limits.connect_timeout;
    fetch_limits.stall_timeout = limits.stall_timeout;
    fetch_limits.total_timeout = limits.download_timeout;
    // The package is held in memory whole, up to max_package_bytes, so it can be verified before
    // any file is created.
    VTRY(const auto package, fetch(release.url, fetch_limits, FetchEvents{events.started, events.progress}));
    // Calling an empty std::function throws, hence the test. This event means only that the bytes
    // arrived: verifying and installing follow and can still fail.
    if (events.finished) events.finished();
    // The signature is checked there, before anything is written.
    return install_executable(target, package, signature, key);
}

const std::filesystem::path& running_executable() {
    // The static is set once, even if several threads arrive together, and later calls return the
    // same path.
    static const std::filesystem::path path = [] {
        std::error_code error;
        std::filesystem::path resolved = std::filesystem::read_symlink("/proc/self/exe", error);
        // An unreadable link gives an empty path instead of an exception; UpdaterService refuses
        // to install when its target is empty.
        return error ? std::filesystem::path() : resolved;
    }();
    return path;
}

}  // namespace velmora::shell::updater
