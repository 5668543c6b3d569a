#pragma once
// How the direct slot configuration and the restore commands reach an endpoint: its effect key
// opened (created when asked) with the privileges a protected key needs, values read and written
// as whole snapshots, the exclusive-mode switches, and the audio services stopped and started
// around the writes.
//
// Threads: the command's thread, under the machine transaction lock.

#include "tallomir/windows/auto_config_records.hpp"
#include "tallomir/windows/registry_value.hpp"

#include "platform/registry.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tallomir::windows {

// ---- Keys and values -----------------------------------------------------------------------

struct EndpointKeyOpening {
    std::optional<platform::RegistryKey> key;
    std::uint32_t error = 0;  // the Windows error of the last attempt when no key opened
};

// Opens a key below HKEY_LOCAL_MACHINE (creating it and its parents when `create`). A key the
// audio system protects lets administrators only read: with `privilegedWhenDenied` an access
// denial says so on `errors` and the key is opened once more with backup semantics (the restore
// privilege), which writes values while leaving the key's owner and access list as they are.
EndpointKeyOpening openEndpointKey(const std::string& path, std::uint32_t access, bool create,
                                   bool privilegedWhenDenied, std::ostream& errors);
// The value as the registry holds it; the absent snapshot when it is missing or unreadable.
RegistryValueSnapshot readRegistryValue(const platform::RegistryKey& key, std::string_view name);
// Sets an existing snapshot with its type and bytes, deletes an absent one (an already missing
// value counts as deleted).
bool writeRegistryValue(const platform::RegistryKey& key, std::string_view name, const RegistryValueSnapshot& value);

// ---- Device options ------------------------------------------------------------------------

// The exclusive-mode switches under the endpoint's Properties key.
inline constexpr std::string_view kExclusiveControlPropertyName = "{b3f8fa53-0004-438e-9003-51a46e139bfc},3";
inline constexpr std::string_view kExclusivePriorityPropertyName = "{b3f8fa53-0004-438e-9003-51a46e139bfc},4";

// REG_DWORD 0 to the exclusive-control and exclusive-priority switches of the endpoint's
// Properties key (never created); both are tried; true when both and the flush succeeded.
bool disableExclusiveMode(std::string_view endpointId, EndpointDirection direction);

// ---- Audio services ------------------------------------------------------------------------

// The audio service, midisrv (when the machine has it) and the endpoint builder, stopped in this
// order and started in the reverse one, waited for up to 15 s; refused, with nothing stopped, when
// the audio service or the endpoint builder cannot be opened.
bool stopAudioServices();
bool startAudioServices();
// Both always run; true when both succeeded.
bool restartAudioServices();
// The audio service alone stopped and started again, each waited for up to 15 s; one already
// stopped counts as stopped and one already running as started.
bool restartAudioEngineService();
// Waits up to 15 s until the audio engine answers for the endpoint again. Here the engine is a
// process the service starts and may still be starting when the service reports running; on
// Windows the endpoint is back as soon as the service runs.
bool waitForEndpointBack(std::string_view endpointId);

}  // namespace tallomir::windows
