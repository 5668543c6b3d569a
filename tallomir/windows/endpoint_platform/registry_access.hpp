#pragma once
// How the configurator reads and changes an endpoint's registry values: one interface,
// IRegistryApi, so that the endpoint logic runs against a scripted registry in tests, and its
// implementation over the platform's registry, Win32RegistryApi.
//
// Every change is a compare-and-swap: a write names the value (or descriptor) it expects to
// replace, and a registry in another state is reported as a conflict, never overwritten. Keys
// the audio system protects are reached by opening with backup semantics, by giving a created key
// its template's owner and group, and by exchanging a key's descriptor (the security exchange:
// the key's own descriptor for a repaired one that lets administrators set values, and back).
//
// Threads: no state beyond the root; calls are independent. Enabled privileges stay enabled for
// the rest of the process.

#include "tallomir/windows/endpoint_autoconfig/endpoint_value_kind.hpp"
#include "tallomir/windows/registry_value.hpp"

#include "platform/registry.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallomir::windows {

// ---- Statuses, kinds and results -----------------------------------------------------------

enum class RegistryIoStatus : std::uint8_t { Ok = 0, AccessDenied = 1, Conflict = 2, Failed = 3, NotFound = 4 };

inline constexpr std::uint8_t kEndpointValueKindCount = 17;

struct RegistryValueReadResult {
    RegistryIoStatus status = RegistryIoStatus::Failed;
    RegistryValueSnapshot value;  // the missing value unless Ok
};

struct KeySecurityReadResult {
    RegistryIoStatus status = RegistryIoStatus::Failed;
    std::vector<std::uint8_t> descriptor;  // self-relative, owner, group and DACL; empty unless Ok
};

struct KeyCreateResult {
    RegistryIoStatus status = RegistryIoStatus::Failed;
    bool created = false;
};

// The descriptors of one exchange: the key's own, the repaired one (administrators own it and may
// query and set values) and the ownership step's (administrators own it, DACL unchanged).
struct SecurityExchangePlan {
    RegistryIoStatus status = RegistryIoStatus::Failed;
    std::vector<std::uint8_t> baseline;
    std::vector<std::uint8_t> repaired;
    std::optional<std::vector<std::uint8_t>> intermediate;
};

// ---- Names and small helpers ---------------------------------------------------------------

// The value name of a kind under FxProperties; nothing above 16.
std::optional<std::string_view> endpointValueName(EndpointValueKind kind);
// Slot kind k (0..7) gives k + 9; anything else ModeEFX.
EndpointValueKind modeKindForSlot(std::uint8_t slot);
// The text before the last backslash (empty without one) and after it (the whole path without).
std::string parentKeyPath(std::string_view path);
std::string leafKeyName(std::string_view path);
// 0 Ok; 5 and 1314 AccessDenied; anything else Failed.
RegistryIoStatus statusFromWin32(std::uint32_t code);
// True when the privilege is now enabled for this process.
bool enablePrivilege(std::string_view name);

// ---- The interface -------------------------------------------------------------------------

class IRegistryApi {
public:
    virtual ~IRegistryApi() = default;
    virtual RegistryValueReadResult readValue(std::string_view keyPath, EndpointValueKind kind) = 0;
    // Writes `desired` only when the value is exactly `expected`; a desired value that does not
    // exist deletes it. Not flushed: callers that need it on disk call flushKey.
    virtual RegistryIoStatus writeValue(std::string_view keyPath, EndpointValueKind kind,
                                        const RegistryValueSnapshot& expected, const RegistryValueSnapshot& desired) = 0;
    virtual RegistryIoStatus flushKey(std::string_view keyPath) = 0;
    virtual KeySecurityReadResult readKeySecurity(std::string_view keyPath) = 0;
    virtual SecurityExchangePlan prepareSecurityExchange(std::string_view keyPath) = 0;
    // Replaces the key's descriptor only when it is exactly `expected`; Ok only when the key then
    // reads exactly as `desired`.
    virtual RegistryIoStatus exchangeKeySecurity(std::string_view keyPath, const std::vector<std::uint8_t>& expected,
                                                 const std::vector<std::uint8_t>& desired) = 0;
    // The same through an ownership step when the key denies changing its DACL.
    virtual RegistryIoStatus exchangeKeySecurity(std::string_view keyPath, const std::vector<std::uint8_t>& expected,
                                                 const std::vector<std::uint8_t>& desired,
                                                 const std::optional<std::vector<std::uint8_t>>& intermediate) {
        (void)intermediate;
        return exchangeKeySecurity(keyPath, expected, desired);
    }
    // Creates the key with the template's owner and group; `created` says this call created it.
    virtual KeyCreateResult createKeyWithPrivileges(std::string_view keyPath, std::string_view templateKeyPath) {
        (void)keyPath;
        (void)templateKeyPath;
        return {RegistryIoStatus::Failed, false};
    }
    // Deletes an empty key (a key holding values or subkeys is a Conflict).
    virtual RegistryIoStatus deleteKey(std::string_view keyPath) {
        (void)keyPath;
        return RegistryIoStatus::Failed;
    }
};

// This build's registry, below HKEY_LOCAL_MACHINE.
class Win32RegistryApi final : public IRegistryApi {
public:
    RegistryValueReadResult readValue(std::string_view keyPath, EndpointValueKind kind) override;
    RegistryIoStatus writeValue(std::string_view keyPath, EndpointValueKind kind, const RegistryValueSnapshot& expected,
                                const RegistryValueSnapshot& desired) override;
    RegistryIoStatus flushKey(std::string_view keyPath) override;
    KeySecurityReadResult readKeySecurity(std::string_view keyPath) override;
    SecurityExchangePlan prepareSecurityExchange(std::string_view keyPath) override;
    RegistryIoStatus exchangeKeySecurity(std::string_view keyPath, const std::vector<std::uint8_t>& expected,
                                         const std::vector<std::uint8_t>& desired) override;
    RegistryIoStatus exchangeKeySecurity(std::string_view keyPath, const std::vector<std::uint8_t>& expected,
                                         const std::vector<std::uint8_t>& desired,
                                         const std::optional<std::vector<std::uint8_t>>& intermediate) override;
    KeyCreateResult createKeyWithPrivileges(std::string_view keyPath, std::string_view templateKeyPath) override;
    RegistryIoStatus deleteKey(std::string_view keyPath) override;
};

// ---- The security exchange, one key at a time ----------------------------------------------

// The single key operations of one exchange; the object stands for one key.
class IRegistrySecurityExchangeApi {
public:
    virtual ~IRegistrySecurityExchangeApi() = default;
    virtual RegistryIoStatus openForSecurityWrite() = 0;
    virtual RegistryIoStatus openForOwnerWrite() = 0;
    virtual KeySecurityReadResult readSecurity() = 0;
    virtual RegistryIoStatus setOwner(const std::vector<std::uint8_t>& descriptor) = 0;
    virtual RegistryIoStatus applySecurity(const std::vector<std::uint8_t>& descriptor) = 0;
};

// The order of one exchange: compare, (take ownership, compare,) apply, read back.
RegistryIoStatus runSecurityExchange(IRegistrySecurityExchangeApi& api, const std::vector<std::uint8_t>& expected,
                                     const std::vector<std::uint8_t>& desired,
                                     const std::optional<std::vector<std::uint8_t>>& intermediate);

// ---- The commands' key wrapper -------------------------------------------------------------

// Opens `subKey` below `hive` (with `create`, creates it when missing, non-volatile). On failure
// `lastError` holds the registry's error (2 for a missing key) and the result is false.
bool openRegistryKey(platform::RegistryHive hive, std::string_view subKey, std::uint32_t access, bool create,
                     platform::RegistryKey& key, std::uint32_t& lastError);

}  // namespace tallomir::windows
