/*
 * Judges a file's signature by running an external verifier as a child process and reading its
 * exit code. The roots file is chosen anew on each check, and a failure at any step, from the file
 * test to the exit status, ends in false.
 */
#include "platform/code_signatures.hpp"

#include "platform/folders.hpp"
#include "platform/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace platform {

namespace {
const std::filesystem::path kVerifier = "/usr/bin/osslsigncode";
const std::filesystem::path kHostBundle = "/etc/ssl/certs/ca-certificates.crt";
}  // namespace

std::filesystem::path codeSigningRootsFile() {
    const std::filesystem::path root = platformRootPath();
    if (!root.empty()) {
        const std::filesystem::path own = root / "security" / "code-signing-roots.pem";
        // The error_code overload keeps a failed lookup from throwing; the host bundle is used
        // then.
        std::error_code error;
        if (std::filesystem::is_regular_file(own, error)) return own;
    }
    return kHostBundle;
}

bool hasTrustedCodeSignature(const std::filesystem::path& file, std::chrono::milliseconds limit) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return false;
    SpawnOptions options;
    options.program = kVerifier;
    options.arguments = {"verify", "-in", file.string(), "-CAfile", codeSigningRootsFile().string()};
    // The verifier's report goes nowhere: only its exit code counts.
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0) options.descriptors = {{1, quiet}, {2, quiet}};
    auto child = spawnProcess(options);
    if (quiet >= 0) ::close(quiet);
    if (!child.ok()) return false;
    const auto waited = child->wait(limit);
    // A child that outlasts the limit is killed and then waited for, so that it does not linger as
    // a zombie.
    if (!waited.ok() || *waited != WaitResult::Ended) {
        (void)child->kill();
        (void)child->waitForExit();
        return false;
    }
    const auto status = child->exitStatus();
    // An absent status or an abnormal end counts as a failed check, like a nonzero code.
    return status && status->exitedNormally() && status->exitCode == 0;
}

}  // namespace platform
