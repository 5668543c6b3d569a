#pragma once
// The one reader of an endpoint's effect slots, as the audio engine reads them when it builds
// an endpoint's chain: the values of the endpoint's FxProperties key named
// "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},N". A REG_SZ or REG_EXPAND_SZ slot names one class,
// a REG_MULTI_SZ slot a list; the composite slots (13, 14, 15) count only from OS build 17134
// and then replace their single slot. A 4-byte REG_DWORD "Disable_SysFx" that is not 0 turns
// every effect of the endpoint off.
#include "platform/audio_endpoints.hpp"
#include "platform/com/guid.hpp"

#include <string>
#include <vector>

namespace platform {

inline constexpr const char* kEffectSlotPrefix = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},";
inline constexpr const char* kDisableSysFxValue = "{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},5";
inline constexpr std::uint32_t kFirstCompositeBuild = 17134;

// One effect the engine loads, with the slot it came from ("SFX", "CEFX", …).
struct EffectSlotEntry {
    std::string slot;
    com::CLSID clsid;
};

struct EndpointEffects {
    bool systemEffectsDisabled = false;
    std::vector<EffectSlotEntry> chain;  // stream, then mode, then endpoint stage
};

// Reads the slots with `buildNumber` deciding the composite slots. A missing key is an empty
// chain; a slot whose text is not a class id is left out.
Result<EndpointEffects> readEndpointEffects(const AudioEndpoint& endpoint, std::uint32_t buildNumber);

}  // namespace platform
