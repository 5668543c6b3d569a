// Identity tokens from the profiles under <root>/tokens/, and the descriptors of files.
#include "platform/security.hpp"

#include "platform/file_stamp.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform {
namespace {

// The interactive user's SID. One fixed machine part, so that stored descriptors stay valid.
constexpr std::string_view kUserSid = "S-1-5-21-1004336348-1177238915-682003330-1001";

std::mutex enabledMutex;
std::set<std::string>& processEnabledPrivileges() {
    static std::set<std::string> enabled;
    return enabled;
}

nlohmann::json defaultProfile(std::string_view name) {
    const nlohmann::json adminPrivileges = {{"SeBackupPrivilege", "disabled"},
                                            {"SeRestorePrivilege", "disabled"},
                                            {"SeTakeOwnershipPrivilege", "disabled"},
                                            {"SeDebugPrivilege", "disabled"},
                                            {"SeChangeNotifyPrivilege", "enabled"}};
    if (name == kAdminElevatedToken)
        return {{"user", kUserSid},
                {"groups", {"WD", "BA", "BU", "AU"}},
                {"elevated", true},
                {"privileges", adminPrivileges}};
    if (name == kSystemToken)
        return {{"user", "SY"}, {"groups", {"BA", "WD", "AU"}}, {"elevated", true}, {"privileges", adminPrivileges}};
    if (name == kLocalServiceToken)
        return {{"user", "LS"},
                {"groups", {"WD", "BU", "AU"}},
                {"elevated", false},
                {"privileges", {{"SeChangeNotifyPrivilege", "enabled"}}}};
    return {{"user", kUserSid},
            {"groups", {"WD", "BU", "AU"}},
            {"elevated", false},
            {"privileges", {{"SeChangeNotifyPrivilege", "enabled"}, {"SeShutdownPrivilege", "disabled"}}}};
}

// Profiles as last parsed, reused while their file is unchanged: every registry and named-object
// call asks for this process's token, and parsing the profile each time made a status query cost
// milliseconds. An edited or replaced profile moves its stamp and is parsed again.
struct ParsedProfile {
    std::filesystem::path path;
    FileStamp stamp;
    Token token;
};
std::mutex parsedProfilesMutex;
std::vector<ParsedProfile>& parsedProfiles() {
    static std::vector<ParsedProfile> parsed;
    return parsed;
}

Result<Token> parseTokenProfile(std::string_view name, const std::string& text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object() || !json.contains("user") || !json["user"].is_string())
        return Status::failure(ERROR_INVALID_PARAMETER);
    Token token;
    token.profile = std::string(name);
    auto user = parseSidText(json["user"].get<std::string>());
    if (!user) return Status::failure(ERROR_INVALID_PARAMETER);
    token.user = *user;
    const auto groups = json.value("groups", nlohmann::json::array());
    for (const auto& group : groups) {
        auto sid = group.is_string() ? parseSidText(group.get<std::string>()) : std::nullopt;
        if (!sid) return Status::failure(ERROR_INVALID_PARAMETER);
        token.groups.push_back(*sid);
    }
    token.elevated = json.value("elevated", false);
    const auto privileges = json.value("privileges", nlohmann::json::object());
    for (const auto& [privilege, state] : privileges.items()) {
        token.privilegesHeld.insert(privilege);
        if (state == "enabled") token.privilegesEnabled.insert(privilege);
    }
    return token;
}

Result<std::filesystem::path> tokensFolder() {
    auto root = platformRoot();
    if (!root) return root.status();
    return *root / "tokens";
}

std::string currentProfileName() {
    auto name = nonEmptyEnvironmentVariable("ZEMB_PLATFORM_TOKEN");
    return name ? *name : std::string(kUserToken);
}

// Identifies a file across renames: device, inode and birth time (so a reused inode of a
// deleted file does not inherit its descriptor).
Result<std::string> fileKey(const std::filesystem::path& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &info) != 0)
        return Status::fromErrno(errno, FileOperation::Open, path);
    const auto birth =
        (info.stx_mask & STATX_BTIME) ? info.stx_btime.tv_sec * 1'000'000'000ll + info.stx_btime.tv_nsec : 0;
    return std::to_string(::makedev(info.stx_dev_major, info.stx_dev_minor)) + "-" + std::to_string(info.stx_ino) +
           "-" + std::to_string(birth);
}

Result<std::filesystem::path> sidecarPath(const std::filesystem::path& path) {
    auto key = fileKey(path);
    if (!key) return key.status();
    auto root = platformRoot();
    if (!root) return root.status();
    return *root / "security" / "files" / (*key + ".json");
}

// The permission bits other users get from a descriptor: what its entries for users, everyone
// and authenticated users allow (a null DACL allows all), as read, write and execute (search for
// a folder, which also needs it to be listed).
unsigned otherUsersModeBits(const SecurityDescriptor& descriptor, bool folder) {
    if (!descriptor.dacl) return 7;
    std::uint32_t allowed = 0, denied = 0;
    for (const Ace& entry : descriptor.dacl->entries) {
        if (!(entry.sid == sids::builtinUsers() || entry.sid == sids::everyone() ||
              entry.sid == sids::authenticatedUsers()) ||
            (entry.flags & INHERIT_ONLY_ACE) != 0)
            continue;
        const std::uint32_t rights = mapGenericRights(entry.mask, kFileGenericMapping);
        if (entry.type == ACCESS_ALLOWED_ACE_TYPE) allowed |= rights & ~denied;
        else if (entry.type == ACCESS_DENIED_ACE_TYPE) denied |= rights & ~allowed;
    }
    unsigned bits = 0;
    if (allowed & 0x0001) bits |= folder ? 5 : 4;  // read data, list a folder
    if (allowed & 0x0006) bits |= folder ? 3 : 2;  // write or append data, add files and folders
    if (allowed & 0x0020) bits |= 1;               // execute, traverse
    return bits;
}

std::uint32_t rightsOfModeBits(unsigned bits) {
    std::uint32_t rights = 0;
    if (bits & 4) rights |= 0x00120089;  // read
    if (bits & 2) rights |= 0x00120116;  // write
    if (bits & 1) rights |= 0x001200A0;  // execute
    return bits == 7 ? FILE_ALL_ACCESS : rights;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tokens
// ---------------------------------------------------------------------------------------------

Status ensureTokenProfiles() {
    auto folder = tokensFolder();
    if (!folder) return folder.status();
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    if (ec) return Status::fromErrno(ec.value(), FileOperation::CreateDirectory, *folder);
    for (auto name : {kUserToken, kAdminElevatedToken, kSystemToken, kLocalServiceToken}) {
        const auto path = *folder / (std::string(name) + ".json");
        if (std::filesystem::exists(path)) continue;
        auto status = replaceFileAtomically(path, defaultProfile(name).dump(2) + "\n", false);
        if (!status && status.code != ERROR_ALREADY_EXISTS) return status;
    }
    return Status::success();
}

Result<Token> loadTokenProfile(std::string_view name) {
    auto folder = tokensFolder();
    if (!folder) return folder.status();
    const auto path = *folder / (std::string(name) + ".json");
    const auto before = fileStamp(path);
    if (before) {
        std::lock_guard lock(parsedProfilesMutex);
        for (const ParsedProfile& parsed : parsedProfiles())
            if (parsed.path == path && parsed.stamp == *before) return parsed.token;
    } else if (auto status = ensureTokenProfiles(); !status) {
        return status;
    }
    auto text = readFile(path);
    if (!text) return text.status();
    auto token = parseTokenProfile(name, *text);
    if (!token) return token;
    // Kept only when the file did not change while it was read and has settled.
    if (const auto after = fileStamp(path); before && after && *after == *before && settledLongAgo(*before)) {
        std::lock_guard lock(parsedProfilesMutex);
        auto& parsed = parsedProfiles();
        const auto same =
            std::find_if(parsed.begin(), parsed.end(), [&](const ParsedProfile& p) { return p.path == path; });
        if (same != parsed.end())
            *same = {path, *before, *token};
        else
            parsed.push_back({path, *before, *token});
    }
    return token;
}

Result<Token> currentToken() {
    auto token = loadTokenProfile(currentProfileName());
    if (!token) return token;
    std::lock_guard lock(enabledMutex);
    for (const auto& privilege : processEnabledPrivileges())
        if (token->privilegesHeld.contains(privilege)) token->privilegesEnabled.insert(privilege);
    return token;
}

Status enablePrivilege(std::string_view name) {
    auto token = loadTokenProfile(currentProfileName());
    if (!token) return token.status();
    if (!token->privilegesHeld.contains(std::string(name))) return Status::failure(ERROR_NOT_ALL_ASSIGNED);
    std::lock_guard lock(enabledMutex);
    processEnabledPrivileges().insert(std::string(name));
    return Status::success();
}

void resetEnabledPrivileges() {
    std::lock_guard lock(enabledMutex);
    processEnabledPrivileges().clear();
}

// ---------------------------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------------------------

namespace {

// A record decides a file's descriptor only when its writer could have set the file's mode:
// the file's owner or root, and nobody else may write it. Anything else another user may have
// put there is passed over.
bool trustedRecord(const std::filesystem::path& record, const std::filesystem::path& file) {
    struct stat recorded {}, described {};
    if (::lstat(record.c_str(), &recorded) != 0 || ::stat(file.c_str(), &described) != 0) return false;
    return S_ISREG(recorded.st_mode) && recorded.st_nlink == 1 && (recorded.st_mode & 022) == 0 &&
           (recorded.st_uid == described.st_uid || recorded.st_uid == 0);
}

}  // namespace

Result<SecurityDescriptor> fileSecurity(const std::filesystem::path& path) {
    auto sidecar = sidecarPath(path);
    if (!sidecar) return sidecar.status();
    if (auto text = trustedRecord(*sidecar, path) ? readFile(*sidecar) : Result<std::string>(Status::failure(ERROR_ACCESS_DENIED))) {
        const auto json = nlohmann::json::parse(*text, nullptr, false);
        if (json.is_object() && json.contains("sddl") && json["sddl"].is_string())
            return parseSddl(json["sddl"].get<std::string>());
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return Status::fromErrno(errno, FileOperation::Open, path);
    Sid owner;
    // This program's own files belong to its user, even when the host runs it as root.
    if (info.st_uid == ::getuid())
        owner = *parseSidText(kUserSid);
    else if (info.st_uid == 0)
        owner = sids::builtinAdministrators();
    else
        owner = Sid{22, {1, static_cast<std::uint32_t>(info.st_uid)}};  // another host user
    SecurityDescriptor descriptor;
    descriptor.owner = owner;
    descriptor.group = owner;
    descriptor.dacl = Acl{};
    auto& entries = descriptor.dacl->entries;
    entries.push_back({ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, sids::localSystem()});
    entries.push_back({ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, sids::builtinAdministrators()});
    if (const auto rights = rightsOfModeBits((info.st_mode >> 6) & 7))
        entries.push_back({ACCESS_ALLOWED_ACE_TYPE, 0, rights, owner});
    if (const auto rights = rightsOfModeBits(info.st_mode & 7))
        entries.push_back({ACCESS_ALLOWED_ACE_TYPE, 0, rights, sids::builtinUsers()});
    return descriptor;
}

Status setFileSecurity(const std::filesystem::path& path, const SecurityDescriptor& descriptor) {
    auto sidecar = sidecarPath(path);
    if (!sidecar) return sidecar.status();
    std::error_code ec;
    std::filesystem::create_directories(sidecar->parent_path(), ec);
    if (ec) return Status::fromErrno(ec.value(), FileOperation::CreateDirectory, sidecar->parent_path());
    // What other users may do is decided by the file's mode, which only its owner (or root) can
    // change; the record keeps the whole descriptor for the readers of this layer. A link is
    // never followed to give some other file our access list.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return Status::fromErrno(errno, FileOperation::Open, path);
    if (S_ISLNK(info.st_mode)) return Status::failure(ERROR_ACCESS_DENIED);
    const unsigned others = otherUsersModeBits(descriptor, S_ISDIR(info.st_mode));
    const mode_t mode = (info.st_mode & 07700) | (others << 3) | others;
    if (mode != (info.st_mode & 07777) && ::chmod(path.c_str(), mode) != 0)
        return errno == EPERM ? Status::failure(ERROR_ACCESS_DENIED) : Status::fromErrno(errno, FileOperation::Open, path);
    const nlohmann::json record = {{"path", std::filesystem::absolute(path).string()}, {"sddl", printSddl(descriptor)}};
    auto written = replaceFileAtomically(*sidecar, record.dump(2) + "\n");
    if (written) ::chmod(sidecar->c_str(), 0644);
    return written;
}

}  // namespace platform
