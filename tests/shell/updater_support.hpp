// Helpers of the updater tests: key pairs and signatures made by Debian's minisign
// tool, and a loopback file server in a child process.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <elf.h>
#include <fcntl.h>

#include <cstring>

#include "shell/shell.hpp"

// Gives the updater tests real signatures and a real HTTP peer by running outside programs. Files
// are written first, then signed by the minisign tool, and its output file is wrapped in base64 as
// a manifest or the configuration carries it. The server runs as a child process over a folder and
// reports its port through a pipe, so it must be constructed before an address is built. A tool
// that cannot be started makes the helper throw. Both ways of starting a child pass on this
// process's environment.
extern char** environ;

namespace velmora::shell::testing {

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    write_bytes(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// minisign's files are text with base64 lines of their own; this wraps the whole file once more.
inline std::string base64_of_file(const std::filesystem::path& path) { return base64_encode(read_bytes(path)); }

// A stand-in for a program of `size` bytes: an ELF header for this machine (or
// the machine `machine`), one loadable segment spanning the file, then bytes
// that depend on `seed`.
inline std::vector<std::uint8_t> elf_package(std::size_t size, std::size_t seed, std::uint16_t machine = 0) {
#if defined(__x86_64__) || defined(__aarch64__)
    using Header = Elf64_Ehdr;
    using Segment = Elf64_Phdr;
    const unsigned char elf_class = ELFCLASS64;
#else
    using Header = Elf32_Ehdr;
    using Segment = Elf32_Phdr;
    const unsigned char elf_class = ELFCLASS32;
#endif
#if defined(__x86_64__)
    const std::uint16_t native = EM_X86_64;
#elif defined(__aarch64__)
    const std::uint16_t native = EM_AARCH64;
#else
    const std::uint16_t native = EM_386;
#endif
    std::vector<std::uint8_t> bytes(size);
    // A repeating pattern of 251 values: seed 3 gives 3, 141, 28 and so on. The start is
    // overwritten by the headers below.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7919 + seed) % 251);
    Header header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = elf_class;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = machine != 0 ? machine : native;
    header.e_version = EV_CURRENT;
    // The segment entry follows the header directly, which the second copy below must match.
    header.e_phoff = sizeof(Header);
    header.e_ehsize = sizeof(Header);
    header.e_phentsize = sizeof(Segment);
    header.e_phnum = 1;
    Segment segment{};
    segment.p_type = PT_LOAD;
    // The segment claims the whole file, so a package cut after it is built names more bytes than
    // it has.
    segment.p_filesz = size;
    segment.p_memsz = size;
    // Checked before the copies, which would otherwise write past the end; 120 bytes are the least
    // on a 64-bit build.
    if (size < sizeof header + sizeof segment) throw std::runtime_error("too small for an ELF stand-in");
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, &segment, sizeof segment);
    return bytes;
}

// Runs a program (no shell) with its output discarded; its exit status.
inline int run_program(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    // Returns an error number instead of setting errno; pid may be used only when that number is
    // 0.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, the same as one that could not start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A minisign key pair made for one test run, kept in `folder`.
struct TestKey {
    std::filesystem::path public_file, secret_file;
    std::string pubkey;  // as the configuration holds it: base64 of the public-key file

    static TestKey generate(const std::filesystem::path& folder, const std::string& name) {
        TestKey key{folder / (name + ".pub"), folder / (name + ".key"), {}};
        // -W leaves the secret key without a password, since a prompt would find /dev/null as its
        // input; -f allows overwriting an earlier pair.
        if (run_program({"minisign", "-G", "-W", "-f", "-p", key.public_file, "-s", key.secret_file}) != 0)
            throw std::runtime_error("minisign could not make a key pair (is the minisign package installed?)");
        key.pubkey = base64_of_file(key.public_file);
        return key;
    }

    // Signs a file as the release of `version` is signed; the signature as a manifest
    // carries it (base64 of the .minisig file).
    std::string sign(const std::filesystem::path& file, const std::string& version, bool legacy = false) const {
        // The trusted comment is signed too, so for 1.0.2 the signature is bound to the text
        // velmora 1.0.2.
        return sign_with_comment(file, "velmora " + version, legacy);
    }
    std::string sign_with_comment(const std::filesystem::path& file, const std::string& trusted_comment,
                                  bool legacy = false) const {
        // Signing the same file again overwrites the earlier signature, so the result is read at
        // once.
        const std::filesystem::path signature = file.string() + ".minisig";
        std::vector<std::string> command{"minisign", "-S", "-s",      secret_file, "-m",
                                         file,       "-x", signature, "-t",        trusted_comment};
        if (legacy) command.push_back("-l");
        if (run_program(command) != 0) throw std::runtime_error("minisign could not sign " + file.string());
        return base64_of_file(signature);
    }
};

// `python3 updater_server.py FOLDER` on a free loopback port, stopped with the object.
class LoopbackServer {
public:
    // Waits for the child's first output line, its port, so the address is known when the
    // constructor returns.
    explicit LoopbackServer(const std::filesystem::path& folder) {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard output is joined to the pipe before the child's two original ends are closed.
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
        std::string script = VELMORA_UPDATER_SERVER_SCRIPT, root = folder.string();
        char python[] = "python3";
        char* argv[] = {python, script.data(), root.data(), nullptr};
        const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its write end, or a child that dies silently would leave the
        // read below waiting for an end of file.
        close(pipe_fds[1]);
        if (spawned != 0) {
            close(pipe_fds[0]);
            throw std::runtime_error("python3 could not be started");
        }
        FILE* out = fdopen(pipe_fds[0], "r");
        char line[32] = {};
        const bool read = out != nullptr && std::fgets(line, sizeof line, out) != nullptr;
        if (out != nullptr) std::fclose(out);
        port_ = read ? std::atoi(line) : 0;
        if (port_ <= 0) {
            // The destructor does not run when a constructor throws, so the child is ended here.
            stop();
            throw std::runtime_error("the loopback server did not start");
        }
    }
    ~LoopbackServer() { stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
    }
    int port() const { return port_; }

    // May be called early to get an address where nothing listens; port_ is kept, and the
    // destructor then finds pid_ at 0 and returns. That guard matters, as kill with 0 signals the
    // whole process group.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
    int port_ = 0;
};

}  // namespace velmora::shell::testing
