// Staging of the object's library: hashing, names, trusted security, the copy and the pruning.
#include "tallomir/windows/endpoint_platform/apo_module_staging.hpp"

#include "platform/clock.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/owned_files.hpp"
#include "platform/process.hpp"
#include "platform/security.hpp"

#include <algorithm>
#include <fstream>

namespace tallomir::windows {
namespace {

// Turns a source library into a verified copy whose file name carries its own SHA-256, and later
// deletes the copies no longer wanted. The digest taken first drives what follows: it forms the
// target name, and the copy is hashed again and compared with it after each step that could have
// changed it. Folders get their access lists before anything is copied into them, and a new copy
// is checked under a temporary name before it takes the final one. Naming and recognising a staged
// copy go through the same path builder, so the two cannot drift apart.
constexpr std::string_view kPrefix = "TallomirAPO.";
constexpr std::string_view kSuffix = ".dll";
constexpr std::uint32_t kWriteRights = 0x500D0156;
constexpr std::uint32_t kAddSubdirectory = 0x4;

bool isRegularFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && !ec;
}

// Text that does not parse yields nothing, which checkModuleFileSecurity turns into a refusal.
std::optional<platform::Sid> trustedPrincipal(std::string_view trustedSid) {
    if (trustedSid.empty()) return platform::sids::builtinAdministrators();
    return platform::parseSidText(trustedSid);
}

// A path that cannot be queried or does not exist also answers true, so callers refuse when in
// doubt.
bool isReparsePoint(const std::filesystem::path& path) {
    auto element = platform::queryPathElement(path);
    return !element || !element->exists || element->reparsePoint || element->symbolicLink;
}

void removeQuietly(const std::filesystem::path& path) { (void)platform::deleteFile(path); }

}  // namespace

bool isSha256Hex(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::string> sha256File(const std::filesystem::path& path) {
    if (!isRegularFile(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    platform::Sha256 hash;
    std::vector<char> block(65536);
    while (in) {
        // The last read is usually short and sets the stream's fail state, yet its bytes still
        // count: a file of 70000 bytes arrives as 65536 and then 4464.
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = in.gcount();
        if (got > 0)
            hash.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(block.data()),
                                                      static_cast<std::size_t>(got)));
    }
    // The loop also ends on a read error; only end of file proves that the digest covers the whole
    // content and not just its beginning.
    if (!in.eof()) return std::nullopt;
    return platform::toHex(hash.finish());
}

std::filesystem::path stagedApoModulePath(const std::filesystem::path& dataRoot, std::string_view digest) {
    if (!isSha256Hex(digest)) return {};
    return dataRoot / "apo" / (std::string(kPrefix) + std::string(digest) + std::string(kSuffix));
}

bool isStagedApoModulePath(const std::filesystem::path& dataRoot, const std::filesystem::path& path) {
    if (!dataRoot.is_absolute() || !path.is_absolute()) return false;
    const auto name = path.filename().string();
    // 80 is 12 characters of prefix, 64 of digest and 4 of suffix.
    if (name.size() != 80 || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
    const auto digest = name.substr(kPrefix.size(), 64);
    if (!isSha256Hex(digest)) return false;
    const auto expected = stagedApoModulePath(dataRoot, digest);
    // Compared element by element without normalising, so a path with an extra ".." is not
    // recognised even if it leads to the same file.
    return std::equal(path.begin(), path.end(), expected.begin(), expected.end());
}

bool checkModuleFileSecurity(const std::filesystem::path& path, std::string_view trustedSid,
                            bool allowUsersAddSubdirectory) {
    if (isReparsePoint(path)) return false;
    auto descriptor = platform::fileSecurity(path);
    const auto trusted = trustedPrincipal(trustedSid);
    // A missing access list is refused because on Windows it grants everyone full access.
    if (!descriptor || !trusted || !descriptor->owner || !descriptor->dacl) return false;
    const auto system = platform::sids::localSystem();
    if (*descriptor->owner != system && *descriptor->owner != *trusted) return false;
    // Without the protected flag, entries inherited from the parent folder could later widen the
    // list.
    if (!(descriptor->control & platform::SE_DACL_PROTECTED)) return false;
    std::error_code ec;
    const bool directory = std::filesystem::is_directory(path, ec);
    // If the directory query fails, `directory` is false and the full mask applies, the stricter
    // choice. With the exemption 0x500D0156 becomes 0x500D0152, so only the add-subdirectory bit
    // is forgiven.
    const std::uint32_t mask =
        allowUsersAddSubdirectory && directory ? (kWriteRights & ~kAddSubdirectory) : kWriteRights;
    for (const auto& ace : descriptor->dacl->entries) {
        // Such an entry applies to children and gives no rights on this object.
        if (ace.flags & platform::INHERIT_ONLY_ACE) continue;
        if (ace.type == platform::ACCESS_DENIED_ACE_TYPE) continue;
        // An entry type this loop does not understand could grant something, so it fails the
        // check.
        if (ace.type != platform::ACCESS_ALLOWED_ACE_TYPE) return false;
        if ((ace.mask & mask) != 0 && ace.sid != system && ace.sid != *trusted) return false;
    }
    return true;
}

bool setModuleFileSecurity(const std::filesystem::path& path, std::string_view trustedSid,
                           bool allowUsersAddSubdirectory) {
    // A descriptor that already passes is left as it is, which makes repeated staging cheap and
    // free of needless writes.
    if (checkModuleFileSecurity(path, trustedSid, allowUsersAddSubdirectory)) return true;
    if (isReparsePoint(path)) return false;
    const std::string principal = trustedSid.empty() ? "BA" : std::string(trustedSid);
    // An empty `trustedSid` gives "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;GRGX;;;BU)": full access for
    // two principals, read and execute for users.
    std::string sddl = "O:" + principal + "D:P(A;;FA;;;SY)(A;;FA;;;" + principal + ")(A;;GRGX;;;BU)";
    if (allowUsersAddSubdirectory) sddl += "(A;;0x4;;;BU)";
    auto wanted = platform::parseSddl(sddl);
    if (!wanted || !wanted->owner || !wanted->dacl) return false;
    auto current = platform::fileSecurity(path);
    // Starting from the current descriptor keeps its other parts; only the owner and the access
    // list are replaced.
    platform::SecurityDescriptor descriptor = current ? *current : platform::SecurityDescriptor{};
    descriptor.owner = wanted->owner;
    descriptor.dacl = wanted->dacl;
    descriptor.control |= platform::SE_DACL_PROTECTED;
    if (!platform::setFileSecurity(path, descriptor)) return false;
    return checkModuleFileSecurity(path, trustedSid, allowUsersAddSubdirectory);
}

bool isPathFreeOfReparsePoints(const std::filesystem::path& path) {
    // The walk below follows parent_path textually, so a ".." left in the path would make it visit
    // the wrong folders.
    if (!path.is_absolute() || path != path.lexically_normal()) return false;
    for (auto current = path;; current = current.parent_path()) {
        auto element = platform::queryPathElement(current);
        // Elements that do not exist yet pass, because staging asks before it creates the folder.
        if (element && element->exists && (element->reparsePoint || element->symbolicLink)) return false;
        if (current.parent_path() == current) return true;
    }
}

ApoStageResult stageApoModule(const std::filesystem::path& source, const std::filesystem::path& dataRoot,
                              std::string_view trustedSid) {
    using enum ApoStageStatus;
    const auto digest = sha256File(source);
    if (!digest) return {SourceUnreadable, {}, {}};
    const auto staged = stagedApoModulePath(dataRoot, *digest);
    if (staged.empty()) return {InvalidHash, {}, *digest};
    const auto folder = staged.parent_path();
    // Must come before create_directories, which would follow a link and create the folder
    // elsewhere.
    if (!isPathFreeOfReparsePoints(folder)) return {SecurityFailed, staged, *digest};
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return {FolderCreationFailed, staged, *digest};
    // Users may add subdirectories to the data root but not to the staging folder.
    if (!setModuleFileSecurity(dataRoot, trustedSid, true) || !setModuleFileSecurity(folder, trustedSid, false))
        return {SecurityFailed, staged, *digest};

    // The name promises the content, so an existing file with other bytes is reported and left in
    // place.
    if (isRegularFile(staged)) {
        if (sha256File(staged) != digest) return {ContentMismatch, staged, *digest};
        if (!setModuleFileSecurity(staged, trustedSid, false)) return {SecurityFailed, staged, *digest};
        // Hashed once more because the file could still be changed until its access list was
        // tightened.
        return {sha256File(staged) == digest ? Staged : ContentMismatch, staged, *digest};
    }
    auto pending = staged;
    pending += ".pending." + std::to_string(platform::currentProcessId()) + "." + std::to_string(platform::tickCount64());
    removeQuietly(pending);  // whatever was planted at the name; the copy is made afresh
    if (!platform::copyToNewFile(source, pending).ok()) {
        removeQuietly(pending);
        return {CopyFailed, staged, *digest};
    }
    // Also catches a source that changed between the first hash and the copy.
    if (sha256File(pending) != digest) {
        removeQuietly(pending);
        return {ContentMismatch, staged, *digest};
    }
    // Done before the move, so the final name never appears with a looser access list from this
    // copy.
    if (!setModuleFileSecurity(pending, trustedSid, false)) {
        removeQuietly(pending);
        return {SecurityFailed, staged, *digest};
    }
    if (!platform::moveFile(pending, staged, {.replaceExisting = true, .writeThrough = true})) {
        removeQuietly(pending);
        // Another run may have staged the same content meanwhile.
        if (!isRegularFile(staged) || sha256File(staged) != digest) return {CopyFailed, staged, *digest};
    }
    if (sha256File(staged) != digest) return {ContentMismatch, staged, *digest};
    // The descriptor travels with the renamed file, so it is only verified here, not set again.
    return {checkModuleFileSecurity(staged, trustedSid, false) ? Staged : SecurityFailed, staged, *digest};
}

ApoDeploymentResult resolveAndStageApoModule(const std::filesystem::path& installFolder,
                                             const std::filesystem::path& dataRoot, std::string_view trustedSid) {
    ApoDeploymentResult result;
    const auto resolved = resolveDeployedApoPath(installFolder);
    result.resolveStatus = resolved.status;
    result.deployedPath = resolved.path;
    // Returning early leaves the stage fields at their defaults.
    if (resolved.status != DeployedApoStatus::Resolved) return result;
    const auto staged = stageApoModule(resolved.path, dataRoot, trustedSid);
    result.stageStatus = staged.status;
    result.stagedPath = staged.stagedPath;
    result.contentHash = staged.contentHash;
    return result;
}

std::uint64_t pruneStagedApoModules(const std::filesystem::path& dataRoot,
                                    const std::vector<std::filesystem::path>& keepPaths) {
    const auto folder = dataRoot / "apo";
    if (!isPathFreeOfReparsePoints(folder)) return 0;
    std::error_code ec;
    std::filesystem::directory_iterator entries(folder, ec);
    if (ec) return 0;
    std::uint64_t deleted = 0;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& path = it->path();
        // Links are skipped first, since is_regular_file follows them and would judge the target.
        if (it->is_symlink(ec) || !isRegularFile(path)) continue;
        const auto name = path.filename().string();
        // A temporary name is the staged name plus ".pending.", a process id and a tick count;
        // this finds those an interrupted run left behind.
        const bool leftover = name.starts_with(kPrefix) && name.find(".dll.pending.") != std::string::npos;
        if (!isStagedApoModulePath(dataRoot, path) && !leftover) continue;
        if (pathListContains(keepPaths, path)) continue;
        // A file that cannot be deleted stays, is not counted and does not end the pass.
        if (platform::deleteFile(path)) ++deleted;
    }
    return deleted;
}

// Identity recognises one file under two spellings; the text comparison serves paths whose file is
// gone and so has no identity. Folding touches ASCII letters only, by adding 32: 'A' (65) becomes
// 'a' (97).
bool pathListContains(const std::vector<std::filesystem::path>& paths, const std::filesystem::path& path) {
    auto folded = [](const std::filesystem::path& p) {
        auto text = p.lexically_normal().string();
        std::transform(text.begin(), text.end(), text.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
        return text;
    };
    const auto identity = platform::fileIdentity(path);
    for (const auto& entry : paths) {
        if (entry.empty()) continue;
        auto other = platform::fileIdentity(entry);
        if (identity && other && *identity == *other) return true;
        if (folded(entry) == folded(path)) return true;
    }
    return false;
}

}  // namespace tallomir::windows
