#pragma once
// Staging of the processing object's library: the installed library is copied into the machine
// data folder under "apo\TallomirAPO.<sha256 of its content>.dll", so several builds stand side by
// side and a copy is never overwritten with other bytes. A copy counts as staged only when its
// content hash and its security (owned by SYSTEM or the trusted principal, a protected access
// list that lets nobody else write) both check out. Copies nothing uses any more are pruned.
//
// Threads: any thread. Several configurator runs may stage at once: each copies to its own
// temporary name and the final move replaces the staged name in one step.

#include "tallomir/windows/endpoint_platform/deployed_module.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallomir::windows {

enum class ApoStageStatus : std::int32_t {
    Staged = 0,                // the copy holds the source's bytes and carries a verified descriptor
    SourceUnreadable = 1,      // the source could not be hashed
    InvalidHash = 2,           // no staged name could be formed from the hash
    FolderCreationFailed = 3,  // the staging folder could not be created
    CopyFailed = 4,            // copying to the temporary name or moving it into place failed
    SecurityFailed = 5,        // a reparse point on the way, or a descriptor not applied or verified
    ContentMismatch = 6,       // a copy's content hash differs from the source's
};

struct ApoStageResult {
    ApoStageStatus status = ApoStageStatus::SourceUnreadable;
    std::filesystem::path stagedPath;  // empty for SourceUnreadable and InvalidHash
    std::string contentHash;           // empty for SourceUnreadable
};

struct ApoDeploymentResult {
    DeployedApoStatus resolveStatus = DeployedApoStatus::Missing;
    ApoStageStatus stageStatus = ApoStageStatus::SourceUnreadable;  // stays so when nothing was staged
    std::filesystem::path deployedPath;
    std::filesystem::path stagedPath;
    std::string contentHash;
};

// Exactly 64 characters of 0-9 and a-f.
bool isSha256Hex(std::string_view text);
// The file's SHA-256 as 64 lower-case digits; nothing when it is no regular file or unreadable.
std::optional<std::string> sha256File(const std::filesystem::path& path);
// <dataRoot>/apo/TallomirAPO.<digest>.dll; empty for a digest that is not isSha256Hex.
std::filesystem::path stagedApoModulePath(const std::filesystem::path& dataRoot, std::string_view digest);
bool isStagedApoModulePath(const std::filesystem::path& dataRoot, const std::filesystem::path& path);
// Owner SYSTEM or the trusted principal (administrators when `trustedSid` is empty), a protected
// access list, and write-type rights only for those two.
bool checkModuleFileSecurity(const std::filesystem::path& path, std::string_view trustedSid,
                             bool allowUsersAddSubdirectory);
bool setModuleFileSecurity(const std::filesystem::path& path, std::string_view trustedSid,
                           bool allowUsersAddSubdirectory);
// Absolute, lexically normal, and no existing element on the way up is a link or mount point.
bool isPathFreeOfReparsePoints(const std::filesystem::path& path);
ApoStageResult stageApoModule(const std::filesystem::path& source, const std::filesystem::path& dataRoot,
                              std::string_view trustedSid);
// Resolves the deployed library of `installFolder` and, only when it is resolved, stages it.
ApoDeploymentResult resolveAndStageApoModule(const std::filesystem::path& installFolder,
                                             const std::filesystem::path& dataRoot, std::string_view trustedSid);
// Deletes staged copies and left-over temporary copies not in `keepPaths`; the number deleted.
std::uint64_t pruneStagedApoModules(const std::filesystem::path& dataRoot,
                                    const std::vector<std::filesystem::path>& keepPaths);
// Same file (by identity), or the same text after normalising and lower-casing.
bool pathListContains(const std::vector<std::filesystem::path>& paths, const std::filesystem::path& path);

}  // namespace tallomir::windows
