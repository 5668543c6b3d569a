/*
 * Finds the configurator program and decides which of two copies may run. The copy in the
 * machine-wide folder is taken when the folder and the file both pass the owner and access list
 * check; otherwise the path beside the running program is used. Quoting for command lines also
 * lives here.
 */
#include "audio_backend/configurator_location.hpp"
#include "audio_backend/windows_apo_backend.hpp"

#include "platform/process.hpp"
#include "platform/security.hpp"
#include "tallomir/windows/machine_data_folder.hpp"

namespace zemb {

namespace {

// Rights that change a file or folder, its content or its security.
constexpr std::uint32_t kChangingRights = 0x0002 /*write data, add file*/ | 0x0004 /*append, add folder*/ |
                                          0x0010 /*write extended attributes*/ | 0x0040 /*delete child*/ |
                                          0x0100 /*write attributes*/ | platform::DELETE | platform::WRITE_DAC |
                                          platform::WRITE_OWNER;

bool isTrustedSid(const platform::Sid& sid) {
    return sid == platform::sids::localSystem() || sid == platform::sids::builtinAdministrators();
}

}  // namespace

bool hasTrustedOwnerAndAccess(const std::filesystem::path& path) {
    auto descriptor = platform::fileSecurity(path);
    if (!descriptor || !descriptor->owner || !isTrustedSid(*descriptor->owner)) return false;
    // No access list grants everyone everything.
    if (!descriptor->dacl) return false;
    // Entries that do not allow access can only take rights away, and inherit-only entries apply
    // to children rather than to this object, so both are skipped. A list without entries grants
    // nothing and passes.
    for (const platform::Ace& entry : descriptor->dacl->entries) {
        if (entry.type != platform::ACCESS_ALLOWED_ACE_TYPE || (entry.flags & platform::INHERIT_ONLY_ACE) != 0) {
            continue;
        }
        // An entry may hold generic rights such as "generic write", which share no bits with
        // kChangingRights until they are mapped to file rights.
        const std::uint32_t rights = platform::mapGenericRights(entry.mask, platform::kFileGenericMapping);
        if ((rights & kChangingRights) != 0 && !isTrustedSid(entry.sid)) return false;
    }
    return true;
}

std::filesystem::path currentExecutablePath() {
    auto path = platform::processImagePath(platform::currentProcessId());
    return path ? *path : std::filesystem::path();
}

std::filesystem::path configuratorExecutablePath() {
    const std::filesystem::path bin = tallomir::windows::machineDataDirectory() / tallomir::windows::kBinFolder;
    const std::filesystem::path inBin = bin / kConfiguratorFileName;
    std::error_code error;
    // The folder is checked too, because whoever may add or delete files in it could replace the
    // program without having rights on the file.
    if (std::filesystem::is_regular_file(inBin, error) && hasTrustedOwnerAndAccess(bin) &&
        hasTrustedOwnerAndAccess(inBin)) {
        return inBin;
    }
    const std::filesystem::path program = currentExecutablePath();
    if (!program.empty()) return program.parent_path() / kConfiguratorFileName;
    // An untrusted copy is never the answer, not even for want of another.
    return std::filesystem::exists(inBin, error) ? std::filesystem::path() : inBin;
}

std::string quoteCommandLineArgument(std::string_view argument) {
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // A run of n backslashes before a quote becomes 2n+1: n pairs for the backslashes and
            // one to escape the quote. With one backslash, a\"b is written as a\\\"b.
            quoted.append(2 * backslashes + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    quoted += '"';
    return quoted;
}

bool WindowsAPOBackend::isApoPackageInstalled() {
    std::error_code error;
    return std::filesystem::is_regular_file(configuratorExecutablePath(), error);
}

}  // namespace zemb
