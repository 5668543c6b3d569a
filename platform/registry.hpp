#pragma once
// The registry: keys with values and security descriptors, in two hives kept as readable JSON
// files, <root>/registry/HKLM.json and HKCU.json.
//
// Keys are found case-insensitively and keep the case they were created with. A value is a type
// and bytes; string values stay UTF-16LE bytes, and the file shows a readable "text" beside them
// (the bytes are what counts). Each key carries its descriptor as SDDL, and every open is checked
// against the caller's token (security.hpp). Every call reads the hive (reusing the last parse
// while the file is unchanged) and, when it changes it, replaces the whole file atomically (a
// rename) under an exclusive lock on <hive>.lock, so writers in several processes never lose
// each other's changes and readers never see a part of one. As with the registry, a change
// reaches the disk when the key is flushed.
//
// A RegistryKey stands for an open key handle: it names the key and the rights that were
// granted, and each later call finds the key again (ERROR_KEY_DELETED when it has gone).
#include "platform/errors.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------------------------

// Value types.
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;
inline constexpr std::uint32_t REG_QWORD = 11;

// Key rights.
inline constexpr std::uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr std::uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr std::uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr std::uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr std::uint32_t KEY_NOTIFY = 0x0010;
inline constexpr std::uint32_t KEY_READ = 0x00020019;
inline constexpr std::uint32_t KEY_WRITE = 0x00020006;
inline constexpr std::uint32_t KEY_ALL_ACCESS = 0x000F003F;

// Open options.
inline constexpr std::uint32_t REG_OPTION_NON_VOLATILE = 0;
inline constexpr std::uint32_t REG_OPTION_BACKUP_RESTORE = 4;

// Which parts of a descriptor a security call reads or writes.
inline constexpr std::uint32_t OWNER_SECURITY_INFORMATION = 0x1;
inline constexpr std::uint32_t GROUP_SECURITY_INFORMATION = 0x2;
inline constexpr std::uint32_t DACL_SECURITY_INFORMATION = 0x4;
inline constexpr std::uint32_t UNPROTECTED_DACL_SECURITY_INFORMATION = 0x20000000;
inline constexpr std::uint32_t PROTECTED_DACL_SECURITY_INFORMATION = 0x80000000;

// The longest key name, in characters; enumeration buffers hold it and its terminator.
inline constexpr std::size_t kMaxKeyNameChars = 255;

// ---------------------------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------------------------

enum class RegistryHive { LocalMachine, CurrentUser };

// An open key (HKEY).
struct RegistryKey {
    RegistryHive hive = RegistryHive::LocalMachine;
    std::string path;           // backslash-separated, in the stored case; empty for the hive
    std::uint32_t granted = 0;  // the rights granted when it was opened
};

struct CreatedKey {
    RegistryKey key;
    bool openedExisting = false;  // REG_OPENED_EXISTING_KEY, else REG_CREATED_NEW_KEY
};

// ---------------------------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------------------------

// RegOpenKeyExW of `path` below the hive: 2 when a key is missing, 5 when the key's descriptor
// denies `access` to the caller's token. With REG_OPTION_BACKUP_RESTORE an enabled backup
// privilege grants reading and an enabled restore privilege writing, whatever the descriptor
// says; with neither enabled the open fails with ERROR_PRIVILEGE_NOT_HELD (1314).
Result<RegistryKey> openRegistryKey(RegistryHive hive, std::string_view path, std::uint32_t access,
                                    std::uint32_t options = REG_OPTION_NON_VOLATILE);

// RegCreateKeyExW: opens the key, or creates it and the missing keys above it. Creating needs
// KEY_CREATE_SUB_KEY on the parent (or, with REG_OPTION_BACKUP_RESTORE, the restore privilege).
// A new key's descriptor has the caller as owner and group and the parent's inheritable entries.
Result<CreatedKey> createRegistryKey(RegistryHive hive, std::string_view path, std::uint32_t access,
                                     std::uint32_t options = REG_OPTION_NON_VOLATILE);

// One key that createRegistryKeyTree writes: its path below the tree's key ("" for that key
// itself) and the values it gets.
struct RegistryTreeValue {
    std::string name;
    std::uint32_t type = REG_NONE;
    std::vector<std::uint8_t> bytes;
};
struct RegistryTreeKey {
    std::string path;
    std::vector<RegistryTreeValue> values;
};

// RegCreateKeyExW of `path` and of each of `keys` below it, each with its values set as
// RegSetValueExW sets them, in one change of the hive: a reader sees all of it or nothing. A new
// key needs KEY_CREATE_SUB_KEY on its parent, an existing one that gets values KEY_SET_VALUE.
Status createRegistryKeyTree(RegistryHive hive, std::string_view path, std::span<const RegistryTreeKey> keys,
                             std::uint32_t options = REG_OPTION_NON_VOLATILE);

// RegDeleteKeyW of an open key (opened with DELETE). A key that has subkeys is refused with
// ERROR_ACCESS_DENIED, as Windows does; the hive itself cannot be deleted.
Status deleteRegistryKey(const RegistryKey& key);

// RegDeleteTreeW followed by RegDeleteKeyW of an open key (opened with DELETE): the key and every
// key below it go in one change of the hive, so no reader ever sees the key half removed.
Status deleteRegistryKeyTree(const RegistryKey& key);

// RegEnumKeyExW: the name of the subkey at `index` (in case-insensitive order), ERROR_NO_MORE_ITEMS
// (259) past the last, ERROR_MORE_DATA (234) when the name and its terminator do not fit in
// `bufferChars`. Needs KEY_ENUMERATE_SUB_KEYS.
Result<std::string> enumerateRegistryKey(const RegistryKey& key, std::uint32_t index,
                                         std::uint32_t bufferChars = kMaxKeyNameChars + 1);

// RegFlushKey: the key's hive is on disk when it returns; changes before it may be lost when
// the machine stops, never half-written.
Status flushRegistryKey(const RegistryKey& key);

// ---------------------------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------------------------

// RegQueryValueExW in its two-pass form. With `data` null, sets `size` to the value's byte count.
// With `data`, copies the bytes when `size` is large enough and sets `size` to the count; else
// fails with ERROR_MORE_DATA (234) and sets `size` to the count needed. `type` is set in both
// cases. A missing value gives ERROR_FILE_NOT_FOUND. Needs KEY_QUERY_VALUE.
Status queryRegistryValue(const RegistryKey& key, std::string_view name, std::uint32_t& type, std::uint8_t* data,
                          std::uint32_t& size);

// RegSetValueExW (names are matched case-insensitively; a new value keeps the given case).
// Needs KEY_SET_VALUE.
Status setRegistryValue(const RegistryKey& key, std::string_view name, std::uint32_t type,
                        std::span<const std::uint8_t> bytes);

// RegDeleteValueW: ERROR_FILE_NOT_FOUND when there is no such value. Needs KEY_SET_VALUE.
Status deleteRegistryValue(const RegistryKey& key, std::string_view name);

// RegEnumValueW: the name of the value at `index` (in the order they were set), 259 past the
// last. Needs KEY_QUERY_VALUE.
Result<std::string> enumerateRegistryValue(const RegistryKey& key, std::uint32_t index);

// The bytes of a string value as the registry keeps them (UTF-16LE with its terminator), and of
// a list of strings (each terminated, then one more terminator).
std::vector<std::uint8_t> registryStringBytes(std::string_view text);
std::vector<std::uint8_t> registryMultiStringBytes(const std::vector<std::string>& texts);  // read by tests

// ---------------------------------------------------------------------------------------------
// Security
// ---------------------------------------------------------------------------------------------

// RegGetKeySecurity in its two-pass form: the self-relative descriptor with the parts `information`
// asks for. ERROR_INSUFFICIENT_BUFFER (122) with `size` set when the buffer is null or too small.
// Needs READ_CONTROL.
Status getRegistryKeySecurity(const RegistryKey& key, std::uint32_t information, std::uint8_t* buffer,
                              std::uint32_t& size);

// RegSetKeySecurity / SetSecurityInfo: replaces the parts `information` names. An owner needs
// WRITE_OWNER and must be one of the caller's SIDs unless the restore privilege is enabled
// (else ERROR_INVALID_OWNER, 1307); a DACL needs WRITE_DAC. PROTECTED_DACL keeps the parent's
// entries out; UNPROTECTED_DACL adds the parent's inheritable entries again.
Status setRegistryKeySecurity(const RegistryKey& key, std::uint32_t information,
                              std::span<const std::uint8_t> descriptor);

}  // namespace platform
