#pragma once
// The seventeen registry values of an endpoint's FxProperties key the configurator reads and
// changes: the eight effect slots (kinds 0..7, the slot numbers everywhere in the configurator),
// the system-effects switch, and the eight processing-mode lists (slot kind + 9).
//
// Threads: plain values; any thread.

#include <cstdint>

namespace tallomir::windows {

enum class EndpointValueKind : std::uint8_t {
    LFX = 0,
    GFX = 1,
    SFX = 2,
    MFX = 3,
    EFX = 4,
    CSFX = 5,
    CMFX = 6,
    CEFX = 7,
    DisableSysFx = 8,
    ModeLFX = 9,
    ModeGFX = 10,
    ModeSFX = 11,
    ModeMFX = 12,
    ModeEFX = 13,
    ModeCSFX = 14,
    ModeCMFX = 15,
    ModeCEFX = 16,
};

}  // namespace tallomir::windows
