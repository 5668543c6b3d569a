#pragma once
// Security in the Windows byte layout: SIDs, ACLs, self-relative security descriptors, the SDDL
// forms the system writes, the access check, identity tokens and the descriptors of files.
//
// Descriptors travel as bytes in the self-relative layout (revision, control word, four
// little-endian offsets; the parts follow in the order DACL, owner, group), so that bytes read
// here compare equal with the bytes a caller recorded earlier.
//
// Tokens: the identity a process runs with comes from a profile under <root>/tokens/
// (user, admin-elevated, system, localservice), chosen by ZEMB_PLATFORM_TOKEN (default "user")
// and inherited by children. Privileges a profile holds start disabled unless it says "enabled";
// enablePrivilege turns one on for the rest of the process.
//
// Files: a file whose descriptor was set explicitly keeps it in <root>/security/files/, named by
// the file's identity, so that it follows the file through a rename. Any other file's descriptor
// is derived from its POSIX owner and mode.
#include "platform/errors.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------------------------

// Access rights.
inline constexpr std::uint32_t DELETE = 0x00010000;
inline constexpr std::uint32_t READ_CONTROL = 0x00020000;
inline constexpr std::uint32_t WRITE_DAC = 0x00040000;
inline constexpr std::uint32_t WRITE_OWNER = 0x00080000;
inline constexpr std::uint32_t SYNCHRONIZE = 0x00100000;
inline constexpr std::uint32_t GENERIC_READ = 0x80000000;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000;
inline constexpr std::uint32_t GENERIC_EXECUTE = 0x20000000;
inline constexpr std::uint32_t GENERIC_ALL = 0x10000000;
inline constexpr std::uint32_t FILE_ALL_ACCESS = 0x001F01FF;

// Descriptor control bits.
inline constexpr std::uint16_t SE_OWNER_DEFAULTED = 0x0001;
inline constexpr std::uint16_t SE_GROUP_DEFAULTED = 0x0002;
inline constexpr std::uint16_t SE_DACL_PRESENT = 0x0004;
inline constexpr std::uint16_t SE_DACL_DEFAULTED = 0x0008;
inline constexpr std::uint16_t SE_SACL_PRESENT = 0x0010;
inline constexpr std::uint16_t SE_DACL_AUTO_INHERIT_REQ = 0x0100;
inline constexpr std::uint16_t SE_DACL_AUTO_INHERITED = 0x0400;
inline constexpr std::uint16_t SE_DACL_PROTECTED = 0x1000;
inline constexpr std::uint16_t SE_SELF_RELATIVE = 0x8000;

// Entry types and inheritance flags.
inline constexpr std::uint8_t ACCESS_ALLOWED_ACE_TYPE = 0;
inline constexpr std::uint8_t ACCESS_DENIED_ACE_TYPE = 1;
inline constexpr std::uint8_t OBJECT_INHERIT_ACE = 0x01;
inline constexpr std::uint8_t CONTAINER_INHERIT_ACE = 0x02;
inline constexpr std::uint8_t NO_PROPAGATE_INHERIT_ACE = 0x04;
inline constexpr std::uint8_t INHERIT_ONLY_ACE = 0x08;
inline constexpr std::uint8_t INHERITED_ACE = 0x10;

// Privilege names.
inline constexpr std::string_view kBackupPrivilege = "SeBackupPrivilege";
inline constexpr std::string_view kRestorePrivilege = "SeRestorePrivilege";
inline constexpr std::string_view kTakeOwnershipPrivilege = "SeTakeOwnershipPrivilege";

// ---------------------------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------------------------

// A security identifier. Compared by value; `bytes` is its binary form.
struct Sid {
    std::uint64_t authority = 0;  // 48 bits
    std::vector<std::uint32_t> subAuthorities;

    std::vector<std::uint8_t> bytes() const;
    std::string text() const;  // "S-1-5-32-544"
    friend bool operator==(const Sid&, const Sid&) = default;
    friend auto operator<=>(const Sid&, const Sid&) = default;
};

// The SIDs the system names, by their SDDL abbreviation.
namespace sids {
Sid localSystem();            // SY  S-1-5-18
Sid builtinAdministrators();  // BA  S-1-5-32-544
Sid builtinUsers();           // BU  S-1-5-32-545
Sid authenticatedUsers();     // AU  S-1-5-11
Sid localService();           // LS  S-1-5-19
Sid ownerRights();            // OW  S-1-3-4
Sid everyone();               // WD  S-1-1-0
}  // namespace sids

// Reads a SID from "S-1-…" text or an SDDL abbreviation; nothing when malformed.
std::optional<Sid> parseSidText(std::string_view text);
// Reads a SID from binary form at the start of `bytes`; nothing when it does not fit or is not
// revision 1 with at most 15 sub-authorities.
std::optional<Sid> parseSidBytes(std::span<const std::uint8_t> bytes);

struct Ace {
    std::uint8_t type = ACCESS_ALLOWED_ACE_TYPE;
    std::uint8_t flags = 0;
    std::uint32_t mask = 0;
    Sid sid;
    friend bool operator==(const Ace&, const Ace&) = default;
};

struct Acl {
    std::uint8_t revision = 2;
    std::vector<Ace> entries;
    friend bool operator==(const Acl&, const Acl&) = default;
};

// A security descriptor with owner, group and DACL (no SACL). `control` holds the flags other
// than SE_SELF_RELATIVE and SE_DACL_PRESENT, which follow from the form and from `dacl`.
struct SecurityDescriptor {
    std::uint16_t control = 0;
    std::optional<Sid> owner;
    std::optional<Sid> group;
    std::optional<Acl> dacl;
    friend bool operator==(const SecurityDescriptor&, const SecurityDescriptor&) = default;
};

// How generic rights map to an object type's specific rights.
struct GenericMapping {
    std::uint32_t read = 0;
    std::uint32_t write = 0;
    std::uint32_t execute = 0;
    std::uint32_t all = 0;
};
inline constexpr GenericMapping kFileGenericMapping{0x00120089, 0x00120116, 0x001200A0, FILE_ALL_ACCESS};
inline constexpr GenericMapping kKeyGenericMapping{0x00020019, 0x00020006, 0x00020019, 0x000F003F};

// One identity: user, groups, elevation and privileges.
struct Token {
    std::string profile;  // "user", "admin-elevated", …
    Sid user;
    std::vector<Sid> groups;
    bool elevated = false;
    std::set<std::string> privilegesHeld;
    std::set<std::string> privilegesEnabled;  // a subset of the held ones

    bool hasSid(const Sid& sid) const;
    bool privilegeEnabled(std::string_view name) const;
};

// ---------------------------------------------------------------------------------------------
// Descriptors in bytes
// ---------------------------------------------------------------------------------------------

// The self-relative bytes of a descriptor (MakeSelfRelativeSD).
std::vector<std::uint8_t> selfRelativeBytes(const SecurityDescriptor& descriptor);
// Reads self-relative bytes; ERROR_INVALID_SECURITY_DESCR (1338) when they are not valid.
Result<SecurityDescriptor> parseSelfRelative(std::span<const std::uint8_t> bytes);
// IsValidSecurityDescriptor over self-relative bytes: every part parses and fits.
bool isValidSecurityDescriptor(std::span<const std::uint8_t> bytes);
// The stricter check of bytes that came from a caller's record: at least 20 bytes, the
// self-relative flag, no SACL, owner/group/DACL offsets that fit, and a valid descriptor.
bool isWellFormedDescriptor(std::span<const std::uint8_t> bytes);

// ---------------------------------------------------------------------------------------------
// SDDL (the subset the system writes: O:, G:, D: with P/AI/AR, A and D entries with OI CI NP IO
// ID, rights FA GA GR GW GX or 0x hex, and the SIDs SY BA BU AU LS OW WD NS or S-1-…)
// ---------------------------------------------------------------------------------------------

// ConvertStringSecurityDescriptorToSecurityDescriptorW: ERROR_INVALID_PARAMETER when malformed.
Result<SecurityDescriptor> parseSddl(std::string_view text);
// ConvertSecurityDescriptorToStringSecurityDescriptorW, in Windows' own spelling.
std::string printSddl(const SecurityDescriptor& descriptor);

// ---------------------------------------------------------------------------------------------
// Access check
// ---------------------------------------------------------------------------------------------

// Maps the generic bits of `mask` to specific rights.
std::uint32_t mapGenericRights(std::uint32_t mask, const GenericMapping& mapping);

// AccessCheck: the rights granted for `desired` (generic bits mapped), or ERROR_ACCESS_DENIED.
// Entries apply in order, the first that decides a bit wins (so the usual denials-first order
// denies). A descriptor without a DACL grants everything. The owner has READ_CONTROL and
// WRITE_DAC unless an OWNER RIGHTS entry says otherwise; an enabled take-ownership privilege
// grants WRITE_OWNER.
Result<std::uint32_t> accessCheck(const SecurityDescriptor& descriptor, const Token& token, std::uint32_t desired,
                                  const GenericMapping& mapping);

// ---------------------------------------------------------------------------------------------
// Tokens
// ---------------------------------------------------------------------------------------------

// The token profile names.
inline constexpr std::string_view kUserToken = "user";
inline constexpr std::string_view kAdminElevatedToken = "admin-elevated";
inline constexpr std::string_view kSystemToken = "system";
inline constexpr std::string_view kLocalServiceToken = "localservice";

// Writes the four standard profiles under <root>/tokens/ where they are missing.
Status ensureTokenProfiles();
// Reads one profile (2 when there is none).
Result<Token> loadTokenProfile(std::string_view name);
// This process's token: the profile ZEMB_PLATFORM_TOKEN names, with the privileges this
// process enabled.
Result<Token> currentToken();
// AdjustTokenPrivileges for one privilege: ERROR_NOT_ALL_ASSIGNED (1300) when the token does not
// hold it.
Status enablePrivilege(std::string_view name);
// Forgets the privileges this process enabled (for tests that switch profiles).
void resetEnabledPrivileges();

// ---------------------------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------------------------

// The descriptor of a file: its recorded one, else one derived from its owner and mode.
Result<SecurityDescriptor> fileSecurity(const std::filesystem::path& path);
// Records a descriptor for a file (SetFileSecurityW / SetNamedSecurityInfoW).
Status setFileSecurity(const std::filesystem::path& path, const SecurityDescriptor& descriptor);

}  // namespace platform
