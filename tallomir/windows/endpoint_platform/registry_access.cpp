// Registry access and the security exchange over the platform's registry.
//
// Sections: names · opening keys · values · keys · descriptors · the exchange
#include "tallomir/windows/endpoint_platform/registry_access.hpp"

#include "platform/registry.hpp"
#include "platform/security.hpp"
#include "platform/text.hpp"

#include <array>
#include <limits>

namespace tallomir::windows {
namespace {

using platform::RegistryHive;
using platform::RegistryKey;

// The position is the numeric EndpointValueKind, which endpointValueName uses as a bare index, so
// entries must stay in the enum's order. The last eight, 9 to 16, are the ones modeKindForSlot
// reaches.
constexpr std::array<std::string_view, kEndpointValueKindCount> kValueNames = {
    "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1",  "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},2",
    "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},5",  "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},6",
    "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},7",  "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},13",
    "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},14", "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},15",
    "{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},5",  "{d3993a3f-99c2-4402-b5ec-a92a0367664b},1",
    "{d3993a3f-99c2-4402-b5ec-a92a0367664b},2",  "{d3993a3f-99c2-4402-b5ec-a92a0367664b},5",
    "{d3993a3f-99c2-4402-b5ec-a92a0367664b},6",  "{d3993a3f-99c2-4402-b5ec-a92a0367664b},7",
    "{d3993a3f-99c2-4402-b5ec-a92a0367664b},13", "{d3993a3f-99c2-4402-b5ec-a92a0367664b},14",
    "{d3993a3f-99c2-4402-b5ec-a92a0367664b},15",
};

// Reads and applySecurity share this one set, so the bytes compared before and after a change
// cover the same parts. The SACL is left out; Windows asks a separate access right for it.
constexpr std::uint32_t kOwnerGroupDacl = platform::OWNER_SECURITY_INFORMATION |
                                          platform::GROUP_SECURITY_INFORMATION |
                                          platform::DACL_SECURITY_INFORMATION;

// A path the registry may be asked about: not empty, valid UTF-8, within the length limit.
bool isUsablePath(std::string_view path) {
    // The size is tested before the conversion, so an empty or oversized path never gets that far.
    if (path.empty() || path.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
    // Only the success of the conversion counts and its text is dropped; the opening functions are
    // given the UTF-8 path itself.
    return platform::utf8ToUtf16Strict(path).ok();
}

// ---- Opening keys ----------------------------------------------------------------------------

struct OpenedKey {
    // Starting at Failed lets the openers reject an unusable path with a plain `return {}`.
    RegistryIoStatus status = RegistryIoStatus::Failed;
    // Holds an opened key only when the status is Ok; callers test the status first.
    RegistryKey key;
};

// Splits a missing key or path off from the other errors, which statusFromWin32 would report as
// Failed. Code 2 gives NotFound here, while 5 falls through and gives AccessDenied.
RegistryIoStatus openStatus(std::uint32_t code) {
    if (code == platform::ERROR_FILE_NOT_FOUND || code == platform::ERROR_PATH_NOT_FOUND) return RegistryIoStatus::NotFound;
    return statusFromWin32(code);
}

// The plain open with exactly the rights asked for. An unusable path gives Failed without reaching
// the registry.
OpenedKey openKey(std::string_view path, std::uint32_t access) {
    if (!isUsablePath(path)) return {};
    auto key = platform::openRegistryKey(RegistryHive::LocalMachine, path, access);
    if (!key) return {openStatus(key.code()), {}};
    return {RegistryIoStatus::Ok, std::move(*key)};
}

// For keys whose DACL refuses the caller: with the backup option Windows grants access from the
// enabled backup and restore privileges instead of from the DACL.
OpenedKey openKeyWithBackupIntent(std::string_view path) {
    if (!isUsablePath(path)) return {};
    // The result is ignored on purpose of the next check: the restore privilege alone decides
    // whether the open is attempted.
    enablePrivilege(platform::kBackupPrivilege);
    if (!enablePrivilege(platform::kRestorePrivilege)) return {RegistryIoStatus::AccessDenied, {}};
    auto key = platform::openRegistryKey(RegistryHive::LocalMachine, path, platform::KEY_ALL_ACCESS,
                                         platform::REG_OPTION_BACKUP_RESTORE);
    if (!key) return {openStatus(key.code()), {}};
    return {RegistryIoStatus::Ok, std::move(*key)};
}

// Only a denial leads to the second attempt; NotFound and Failed come back as they are. The
// fallback does not use `access`, it always asks for KEY_ALL_ACCESS.
OpenedKey openKeyOrBackup(std::string_view path, std::uint32_t access) {
    auto opened = openKey(path, access);
    if (opened.status == RegistryIoStatus::AccessDenied) return openKeyWithBackupIntent(path);
    return opened;
}

// ---- Values ------------------------------------------------------------------------------------

RegistryValueReadResult readOpenValue(const RegistryKey& key, EndpointValueKind kind) {
    // A kind beyond the name table ends as Failed here, and writeValue relies on that when it
    // dereferences the name later.
    const auto name = endpointValueName(kind);
    if (!name) return {};
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    // The first query passes no buffer and only learns the type and size; the second one fetches
    // the data.
    auto status = platform::queryRegistryValue(key, *name, type, nullptr, size);
    // A missing value is a successful read of a snapshot with `exists` false, so writeValue can
    // expect absence just as it expects data.
    if (status.code == platform::ERROR_FILE_NOT_FOUND) return {RegistryIoStatus::Ok, {}};
    if (!status) return {statusFromWin32(status.code), {}};
    RegistryValueSnapshot value{true, type, {}};
    // A value without data still exists and keeps its type, which makes it different from a
    // missing one in a comparison.
    if (size == 0) return {RegistryIoStatus::Ok, value};
    value.data.resize(size);
    status = platform::queryRegistryValue(key, *name, type, value.data.data(), size);
    if (!status) return {statusFromWin32(status.code), {}};
    // Type and size are taken again from the second query, since the value may have changed
    // between the two. If it shrank from 12 to 8 bytes, the buffer is cut to 8 so no stale tail
    // enters a comparison.
    value.type = type;
    value.data.resize(size);
    return {RegistryIoStatus::Ok, value};
}

// ---- Descriptors -------------------------------------------------------------------------------

KeySecurityReadResult readOpenSecurity(const RegistryKey& key) {
    std::uint32_t size = 0;
    auto status = platform::getRegistryKeySecurity(key, kOwnerGroupDacl, nullptr, size);
    // The sizing call has no buffer, so "insufficient buffer" is its normal answer and carries the
    // size; any other error ends the read.
    if (!status && status.code != platform::ERROR_INSUFFICIENT_BUFFER) return {statusFromWin32(status.code), {}};
    std::vector<std::uint8_t> bytes(size);
    status = platform::getRegistryKeySecurity(key, kOwnerGroupDacl, bytes.data(), size);
    if (!status) return {statusFromWin32(status.code), {}};
    bytes.resize(size);
    // Descriptors are compared byte for byte later on, so an empty or invalid one is reported as
    // Failed and never handed out with Ok.
    if (bytes.empty() || !platform::isValidSecurityDescriptor(bytes)) return {};
    return {RegistryIoStatus::Ok, std::move(bytes)};
}

// Turns a parse error into an empty optional; the reason is lost, and callers that report a status
// answer Failed.
std::optional<platform::SecurityDescriptor> parseDescriptor(const std::vector<std::uint8_t>& bytes) {
    auto parsed = platform::parseSelfRelative(bytes);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// The source with a new owner and, when given, a new DACL; the group, the defaulted flags and the
// DACL's protection and inheritance bits stay as the source has them.
std::optional<std::vector<std::uint8_t>> rebuildDescriptor(const std::vector<std::uint8_t>& source,
                                                           const platform::Sid& owner,
                                                           const std::optional<platform::Acl>& dacl) {
    if (!platform::isWellFormedDescriptor(source)) return std::nullopt;
    auto parsed = parseDescriptor(source);
    if (!parsed) return std::nullopt;
    platform::SecurityDescriptor rebuilt;
    rebuilt.owner = owner;
    rebuilt.group = parsed->group;
    // Without a new DACL the source's own is kept, which is how the ownership step's descriptor is
    // made.
    rebuilt.dacl = dacl ? dacl : parsed->dacl;
    // The owner-defaulted bit is absent from this set because the owner is being replaced.
    constexpr std::uint16_t kKept = platform::SE_DACL_PROTECTED | platform::SE_DACL_AUTO_INHERITED |
                                    platform::SE_DACL_AUTO_INHERIT_REQ | platform::SE_GROUP_DEFAULTED |
                                    platform::SE_DACL_DEFAULTED;
    // Control bits outside the set are dropped. A source control of 0x9404 leaves 0x1400:
    // protected and auto-inherited stay, the self-relative and DACL-present bits do not come from
    // here.
    rebuilt.control = parsed->control & kKept;
    auto bytes = platform::selfRelativeBytes(rebuilt);
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

// The DACL with administrators granted query and set value: merged into an explicit entry of
// theirs when there is one, else a new explicit entry ahead of the inherited ones.
platform::Acl grantAdministratorsValueAccess(platform::Acl acl) {
    // The list is taken by value, so the caller's DACL stays unchanged while this copy is edited.
    constexpr std::uint32_t kQueryAndSet = platform::KEY_QUERY_VALUE | platform::KEY_SET_VALUE;
    const auto administrators = platform::sids::builtinAdministrators();
    for (auto& ace : acl.entries) {
        // Flags of 0 mean an explicit entry that applies to this key and is not passed on to
        // subkeys. Merging into an inheritable entry would widen access below the key, and an
        // inherited one belongs to the parent.
        if (ace.type == platform::ACCESS_ALLOWED_ACE_TYPE && ace.flags == 0 && ace.sid == administrators) {
            // The rights are added, never replaced: a read mask of 0x20019 becomes 0x2001B.
            ace.mask |= kQueryAndSet;
            return acl;
        }
    }
    // Stops at the first inherited entry, or at the end when there is none. Windows expects
    // explicit entries before inherited ones; explicit denials already in the list stay ahead of
    // the new grant and still win.
    auto position = acl.entries.begin();
    while (position != acl.entries.end() && !(position->flags & platform::INHERITED_ACE)) ++position;
    acl.entries.insert(position, {platform::ACCESS_ALLOWED_ACE_TYPE, 0, kQueryAndSet, administrators});
    return acl;
}

// ---- The exchange on the platform's registry -----------------------------------------------

class Win32SecurityExchange final : public IRegistrySecurityExchangeApi {
public:
    // The path is copied, so the object does not depend on the caller's text. No key is opened
    // until one of the open methods runs.
    explicit Win32SecurityExchange(std::string_view path) : path_(path) {}

    RegistryIoStatus openForSecurityWrite() override {
        // Dropping the old key first means a failed open leaves none behind, and the later
        // operations then answer Failed instead of working on a stale one.
        key_.reset();
        constexpr std::uint32_t kAccess = platform::WRITE_OWNER | platform::WRITE_DAC | platform::READ_CONTROL;
        auto opened = openKey(path_, kAccess);
        if (opened.status == RegistryIoStatus::AccessDenied) {
            // Privileges are raised only after a plain open was denied. Their results are ignored
            // because the second open shows whether they helped.
            enablePrivilege(platform::kTakeOwnershipPrivilege);
            enablePrivilege(platform::kRestorePrivilege);
            opened = openKey(path_, kAccess);
        }
        if (opened.status == RegistryIoStatus::Ok) key_ = std::move(opened.key);
        return opened.status;
    }

    RegistryIoStatus openForOwnerWrite() override {
        key_.reset();
        // Here both privileges are required, unlike in openForSecurityWrite, where they are only
        // tried.
        if (!enablePrivilege(platform::kTakeOwnershipPrivilege) || !enablePrivilege(platform::kRestorePrivilege))
            return RegistryIoStatus::AccessDenied;
        // WRITE_DAC is not requested: the take-ownership privilege gives WRITE_OWNER only, and
        // this path serves keys that refuse DACL changes. READ_CONTROL lets readSecurity compare
        // through the same key.
        auto opened = openKey(path_, platform::WRITE_OWNER | platform::READ_CONTROL);
        if (opened.status == RegistryIoStatus::Ok) key_ = std::move(opened.key);
        return opened.status;
    }

    KeySecurityReadResult readSecurity() override {
        if (!key_) return {};
        return readOpenSecurity(*key_);
    }

    // Takes a complete descriptor but uses only its owner. The one sent holds nothing else, and
    // the information flag names the owner alone, so group and DACL stay as they are on the key.
    RegistryIoStatus setOwner(const std::vector<std::uint8_t>& descriptor) override {
        if (!key_) return RegistryIoStatus::Failed;
        auto parsed = parseDescriptor(descriptor);
        if (!parsed || !parsed->owner) return RegistryIoStatus::Failed;
        platform::SecurityDescriptor ownerOnly;
        ownerOnly.owner = parsed->owner;
        const auto bytes = platform::selfRelativeBytes(ownerOnly);
        return statusFromWin32(
            platform::setRegistryKeySecurity(*key_, platform::OWNER_SECURITY_INFORMATION, bytes).code);
    }

    RegistryIoStatus applySecurity(const std::vector<std::uint8_t>& descriptor) override {
        // The size test must come before the control word is read from bytes 2 and 3.
        if (!key_ || descriptor.size() < 4 || !platform::isValidSecurityDescriptor(descriptor))
            return RegistryIoStatus::Failed;
        // The control word is little-endian at offset 2: bytes 0x04 and 0x94 give 0x9404, in which
        // the protected bit 0x1000 is set.
        const std::uint16_t control = static_cast<std::uint16_t>(descriptor[2] | descriptor[3] << 8);
        // Protection is stated either way, so the key follows the descriptor in both directions:
        // applying one without the bit also lifts protection that the key has at that moment.
        const std::uint32_t information =
            kOwnerGroupDacl | ((control & platform::SE_DACL_PROTECTED) ? platform::PROTECTED_DACL_SECURITY_INFORMATION
                                                                      : platform::UNPROTECTED_DACL_SECURITY_INFORMATION);
        return statusFromWin32(platform::setRegistryKeySecurity(*key_, information, descriptor).code);
    }

private:
    std::string path_;
    // Empty until an open succeeds; each open replaces it, so one exchange holds at most one key.
    std::optional<RegistryKey> key_;
};

}  // namespace

// ---- Names ---------------------------------------------------------------------------------------

std::optional<std::string_view> endpointValueName(EndpointValueKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    // An enum can carry a number outside its named values, so the index is checked before the
    // table is used.
    if (index >= kValueNames.size()) return std::nullopt;
    return kValueNames[index];
}

EndpointValueKind modeKindForSlot(std::uint8_t slot) {
    if (slot > 7) return EndpointValueKind::ModeEFX;
    // Slot 0 gives 9 and slot 7 gives 16, the last index of kValueNames; the check above keeps the
    // cast within the table.
    return static_cast<EndpointValueKind>(slot + 9);
}

// A trailing backslash counts as a separator: for `A\B\` the parent is `A\B` and the leaf name is
// empty, a case createKeyWithPrivileges rejects.
std::string parentKeyPath(std::string_view path) {
    const auto slash = path.rfind('\\');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string leafKeyName(std::string_view path) {
    const auto slash = path.rfind('\\');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Missing keys and values have no status of their own here, so code 2 gives Failed. Callers for
// whom absence means something test for it before they come here.
RegistryIoStatus statusFromWin32(std::uint32_t code) {
    if (code == 0) return RegistryIoStatus::Ok;
    if (code == platform::ERROR_ACCESS_DENIED || code == platform::ERROR_PRIVILEGE_NOT_HELD)
        return RegistryIoStatus::AccessDenied;
    return RegistryIoStatus::Failed;
}

bool enablePrivilege(std::string_view name) { return platform::enablePrivilege(name).ok(); }

// ---- Values ------------------------------------------------------------------------------------

RegistryValueReadResult Win32RegistryApi::readValue(std::string_view keyPath, EndpointValueKind kind) {
    // A missing key gives NotFound, while a missing value in an existing key gives Ok with
    // `exists` false.
    auto opened = openKey(keyPath, platform::KEY_QUERY_VALUE);
    if (opened.status != RegistryIoStatus::Ok) return {opened.status, {}};
    return readOpenValue(opened.key, kind);
}

RegistryIoStatus Win32RegistryApi::writeValue(std::string_view keyPath, EndpointValueKind kind,
                                              const RegistryValueSnapshot& expected,
                                              const RegistryValueSnapshot& desired) {
    // Both rights are needed on one key, because the current value is read and compared through it
    // before the change.
    auto opened = openKey(keyPath, platform::KEY_SET_VALUE | platform::KEY_QUERY_VALUE);
    if (opened.status != RegistryIoStatus::Ok) return opened.status;
    auto current = readOpenValue(opened.key, kind);
    if (current.status != RegistryIoStatus::Ok) return current.status;
    // The whole snapshot has to match: a value that appeared, vanished or changed is a conflict
    // and nothing is written.
    if (current.value != expected) return RegistryIoStatus::Conflict;
    // The dereference holds because readOpenValue has already failed for a kind without a name.
    const auto name = *endpointValueName(kind);
    if (!desired.exists) {
        const auto status = platform::deleteRegistryValue(opened.key, name);
        // A value that is already gone is the wanted result, so deleting with both `expected` and
        // `desired` missing gives Ok.
        return status.code == platform::ERROR_FILE_NOT_FOUND ? RegistryIoStatus::Ok : statusFromWin32(status.code);
    }
    // The registry counts data in 32 bits, so a larger size could not be passed on whole.
    if (desired.data.size() > std::numeric_limits<std::uint32_t>::max()) return RegistryIoStatus::Failed;
    return statusFromWin32(platform::setRegistryValue(opened.key, name, desired.type, desired.data).code);
}

RegistryIoStatus Win32RegistryApi::flushKey(std::string_view keyPath) {
    // The query right is enough for a flush on Windows, so no write access is requested.
    auto opened = openKey(keyPath, platform::KEY_QUERY_VALUE);
    if (opened.status != RegistryIoStatus::Ok) return opened.status;
    return statusFromWin32(platform::flushRegistryKey(opened.key).code);
}

// ---- Keys ----------------------------------------------------------------------------------------

KeySecurityReadResult Win32RegistryApi::readKeySecurity(std::string_view keyPath) {
    // READ_CONTROL covers the owner, group and DACL, the three parts readOpenSecurity asks for.
    auto opened = openKey(keyPath, platform::READ_CONTROL);
    if (opened.status != RegistryIoStatus::Ok) return {opened.status, {}};
    return readOpenSecurity(opened.key);
}

KeyCreateResult Win32RegistryApi::createKeyWithPrivileges(std::string_view keyPath, std::string_view templateKeyPath) {
    const std::string parent = parentKeyPath(keyPath);
    // Refuses a key directly below the hive, which has no parent in the path, and a path ending in
    // a backslash, which has no leaf.
    if (parent.empty() || leafKeyName(keyPath).empty()) return {RegistryIoStatus::Failed, false};

    // The template is read and checked before anything is created, so a bad template leaves no key
    // behind.
    auto templateSecurity = readKeySecurity(templateKeyPath);
    if (templateSecurity.status != RegistryIoStatus::Ok) return {templateSecurity.status, false};
    auto templateDescriptor = parseDescriptor(templateSecurity.descriptor);
    if (!templateDescriptor || !templateDescriptor->owner || !templateDescriptor->group)
        return {RegistryIoStatus::Failed, false};

    // This open is a probe: its status picks the way to create, and the creation itself goes by
    // the full path.
    auto parentKey = openKey(parent, platform::KEY_CREATE_SUB_KEY);
    // A missing parent ends the call. Creating by full path would otherwise make the missing
    // levels too, without the template's owner and group.
    if (parentKey.status == RegistryIoStatus::NotFound || parentKey.status == RegistryIoStatus::Failed)
        return {parentKey.status, false};
    std::uint32_t options = platform::REG_OPTION_NON_VOLATILE;
    if (parentKey.status == RegistryIoStatus::AccessDenied) {
        enablePrivilege(platform::kBackupPrivilege);
        if (!enablePrivilege(platform::kRestorePrivilege)) return {RegistryIoStatus::AccessDenied, false};
        // The backup option takes the place of the non-volatile one, which is 0 on Windows, so the
        // key still persists.
        options = platform::REG_OPTION_BACKUP_RESTORE;
    }
    auto created = platform::createRegistryKey(RegistryHive::LocalMachine, keyPath, platform::KEY_QUERY_VALUE, options);
    if (!created) return {statusFromWin32(created.code()), false};
    // A key that was already there keeps its owner and group, and `created` stays false so the
    // caller does not take it for its own.
    if (created->openedExisting) return {RegistryIoStatus::Ok, false};

    // The key is new: from here on the caller must know, so it can delete it again.
    auto security = readKeySecurity(keyPath);
    if (security.status != RegistryIoStatus::Ok) return {security.status, true};
    auto descriptor = parseDescriptor(security.descriptor);
    if (!descriptor || !descriptor->owner || !descriptor->group) return {RegistryIoStatus::Failed, true};
    // When the new key already has the right owner and group, the privileges and the wider open
    // are skipped.
    if (descriptor->owner != templateDescriptor->owner || descriptor->group != templateDescriptor->group) {
        // Neither result is checked, as the open that follows shows whether access was gained.
        enablePrivilege(platform::kTakeOwnershipPrivilege);
        enablePrivilege(platform::kRestorePrivilege);
        // The registry here asks WRITE_DAC for the group as well; the new key's owner holds it.
        auto ownerKey = openKey(keyPath, platform::WRITE_OWNER | platform::WRITE_DAC | platform::READ_CONTROL);
        if (ownerKey.status != RegistryIoStatus::Ok) return {ownerKey.status, true};
        platform::SecurityDescriptor ownerAndGroup;
        ownerAndGroup.owner = templateDescriptor->owner;
        ownerAndGroup.group = templateDescriptor->group;
        // Only owner and group are named, so the DACL the key received at creation stays.
        const auto status = platform::setRegistryKeySecurity(
            ownerKey.key, platform::OWNER_SECURITY_INFORMATION | platform::GROUP_SECURITY_INFORMATION,
            platform::selfRelativeBytes(ownerAndGroup));
        if (!status) return {statusFromWin32(status.code), true};
    }
    auto flushed = openKey(keyPath, platform::KEY_QUERY_VALUE);
    // A failed flush fails the call, but `created` is still true because the key exists.
    if (flushed.status != RegistryIoStatus::Ok || !platform::flushRegistryKey(flushed.key))
        return {RegistryIoStatus::Failed, true};
    return {RegistryIoStatus::Ok, true};
}

RegistryIoStatus Win32RegistryApi::deleteKey(std::string_view keyPath) {
    auto opened = openKeyOrBackup(keyPath, platform::KEY_QUERY_VALUE | platform::KEY_ENUMERATE_SUB_KEYS);
    if (opened.status != RegistryIoStatus::Ok) return opened.status;
    // Only an empty key goes: a value or a subkey makes it someone's.
    auto subkey = platform::enumerateRegistryKey(opened.key, 0);
    // Asking for entry 0 is enough: finding one proves the key is not empty.
    if (subkey) return RegistryIoStatus::Conflict;
    // Only "no more items" proves there are no subkeys. Any other error leaves that open, so the
    // deletion stops; the same holds for values below.
    if (subkey.code() != platform::ERROR_NO_MORE_ITEMS) return statusFromWin32(subkey.code());
    auto value = platform::enumerateRegistryValue(opened.key, 0);
    if (value) return RegistryIoStatus::Conflict;
    if (value.code() != platform::ERROR_NO_MORE_ITEMS) return statusFromWin32(value.code());

    // Delete access is requested separately and only after the key proved empty, so a key in use
    // is reported as a Conflict before this right matters.
    auto deletable = openKey(keyPath, platform::DELETE);
    if (deletable.status == RegistryIoStatus::AccessDenied) deletable = openKeyWithBackupIntent(keyPath);
    if (deletable.status != RegistryIoStatus::Ok) return deletable.status;
    const auto deleted = platform::deleteRegistryKey(deletable.key);
    if (!deleted) return deleted.code == platform::ERROR_ACCESS_DENIED ? RegistryIoStatus::AccessDenied
                                                                       : RegistryIoStatus::Failed;
    const auto parent = parentKeyPath(keyPath);
    if (parent.empty()) return RegistryIoStatus::Ok;
    auto parentKey = openKey(parent, platform::KEY_QUERY_VALUE);
    // The key is already gone at this point, so a parent that cannot be opened only skips the
    // flush. A flush that is tried and fails does make the result Failed.
    if (parentKey.status != RegistryIoStatus::Ok) return RegistryIoStatus::Ok;
    return platform::flushRegistryKey(parentKey.key) ? RegistryIoStatus::Ok : RegistryIoStatus::Failed;
}

// ---- The exchange ------------------------------------------------------------------------------

SecurityExchangePlan Win32RegistryApi::prepareSecurityExchange(std::string_view keyPath) {
    // Planning only reads. The caller passes the resulting descriptors to exchangeKeySecurity,
    // which compares the key against `baseline` again.
    auto security = readKeySecurity(keyPath);
    if (security.status != RegistryIoStatus::Ok) return {security.status, {}, {}, std::nullopt};
    auto parsed = parseDescriptor(security.descriptor);
    // A descriptor without a DACL gives a Failed plan, as there is no list to add the grant to.
    if (!parsed || !parsed->dacl) return {};
    const auto administrators = platform::sids::builtinAdministrators();
    auto repaired = rebuildDescriptor(security.descriptor, administrators, grantAdministratorsValueAccess(*parsed->dacl));
    // Must be built just as exchangeKeySecurity rebuilds it, from the key's descriptor with only
    // the owner changed, because the two are compared byte for byte.
    auto intermediate = rebuildDescriptor(security.descriptor, administrators, std::nullopt);
    if (!repaired || !intermediate) return {};
    // The baseline is moved out last, since both rebuilds read from it.
    return {RegistryIoStatus::Ok, std::move(security.descriptor), std::move(*repaired), std::move(*intermediate)};
}

RegistryIoStatus Win32RegistryApi::exchangeKeySecurity(std::string_view keyPath,
                                                       const std::vector<std::uint8_t>& expected,
                                                       const std::vector<std::uint8_t>& desired) {
    // With no ownership step, a key that denies the security open ends in AccessDenied.
    return exchangeKeySecurity(keyPath, expected, desired, std::nullopt);
}

RegistryIoStatus Win32RegistryApi::exchangeKeySecurity(std::string_view keyPath,
                                                       const std::vector<std::uint8_t>& expected,
                                                       const std::vector<std::uint8_t>& desired,
                                                       const std::optional<std::vector<std::uint8_t>>& intermediate) {
    // Both descriptors are checked before the key is opened, so a malformed one cannot fail
    // halfway through an exchange.
    if (!platform::isWellFormedDescriptor(expected) || !platform::isWellFormedDescriptor(desired))
        return RegistryIoStatus::Failed;
    if (intermediate) {
        // The ownership step may only give the key the desired owner, nothing else.
        auto desiredDescriptor = parseDescriptor(desired);
        if (!desiredDescriptor || !desiredDescriptor->owner) return RegistryIoStatus::Failed;
        // The step depends on the direction. A plan's `intermediate` fits baseline to repaired;
        // going back needs the repaired descriptor with the baseline's owner, and the plan's own
        // would be refused if it differs.
        auto rebuilt = rebuildDescriptor(expected, *desiredDescriptor->owner, std::nullopt);
        if (!rebuilt || *rebuilt != *intermediate) return RegistryIoStatus::Failed;
    }
    Win32SecurityExchange exchange(keyPath);
    return runSecurityExchange(exchange, expected, desired, intermediate);
}

RegistryIoStatus runSecurityExchange(IRegistrySecurityExchangeApi& api, const std::vector<std::uint8_t>& expected,
                                     const std::vector<std::uint8_t>& desired,
                                     const std::optional<std::vector<std::uint8_t>>& intermediate) {
    // Points to the descriptor the key must have just before the apply: `expected` at first,
    // `intermediate` once the owner has been changed.
    const std::vector<std::uint8_t>* current = &expected;
    auto opened = api.openForSecurityWrite();
    if (opened == RegistryIoStatus::AccessDenied) {
        if (!intermediate) return RegistryIoStatus::AccessDenied;
        if (auto status = api.openForOwnerWrite(); status != RegistryIoStatus::Ok) return status;
        auto before = api.readSecurity();
        if (before.status != RegistryIoStatus::Ok) return before.status;
        // Compared before the owner is touched, so a key in another state is left alone.
        if (before.descriptor != expected) return RegistryIoStatus::Conflict;
        if (auto status = api.setOwner(desired); status != RegistryIoStatus::Ok) return status;
        auto owned = api.readSecurity();
        if (owned.status != RegistryIoStatus::Ok) return owned.status;
        // Reading back proves that only the owner changed; any other difference stops the exchange
        // before the DACL is written.
        if (owned.descriptor != *intermediate) return RegistryIoStatus::Conflict;
        // The key open so far cannot change the DACL. On Windows an owner implicitly holds
        // WRITE_DAC, so after the change of owner this open can succeed where the first was
        // denied.
        opened = api.openForSecurityWrite();
        current = &*intermediate;
    }
    if (opened != RegistryIoStatus::Ok) return opened;
    auto before = api.readSecurity();
    if (before.status != RegistryIoStatus::Ok) return before.status;
    // Runs on both paths, through the same opened key that applySecurity then uses.
    if (before.descriptor != *current) return RegistryIoStatus::Conflict;
    if (auto status = api.applySecurity(desired); status != RegistryIoStatus::Ok) return status;
    auto after = api.readSecurity();
    if (after.status != RegistryIoStatus::Ok) return after.status;
    // A difference here is Failed rather than Conflict: the descriptor was accepted, but the key
    // does not read back as asked.
    return after.descriptor == desired ? RegistryIoStatus::Ok : RegistryIoStatus::Failed;
}

// ---- The commands' key wrapper -------------------------------------------------------------

bool openRegistryKey(platform::RegistryHive hive, std::string_view subKey, std::uint32_t access, bool create,
                     platform::RegistryKey& key, std::uint32_t& lastError) {
    // Creating also opens a key that already exists, and the caller is not told which happened.
    // `key` is assigned only on success; `lastError` is always set, to 0 when it worked.
    if (create) {
        auto created = platform::createRegistryKey(hive, subKey, access);
        lastError = created ? 0 : created.code();
        if (created) key = std::move(created->key);
        return created.ok();
    }
    auto opened = platform::openRegistryKey(hive, subKey, access);
    lastError = opened ? 0 : opened.code();
    if (opened) key = std::move(*opened);
    return opened.ok();
}

}  // namespace tallomir::windows
