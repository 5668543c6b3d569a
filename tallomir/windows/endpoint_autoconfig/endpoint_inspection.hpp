#pragma once
// The configurator's picture of one endpoint before and between changes. It is the shared
// endpoint-effect reader's record: the effect-properties key path, the Windows build, the eight
// slot values with the classes each names and the foreign (vendor) ones among them, the system
// effects switch as read, whether the key exists, Bluetooth and the driver identity text.
//
// Threads: plain values; any thread.

#include "tallomir/windows/endpoint_effect_inspection.hpp"

namespace tallomir::windows {

using EndpointInspection = EndpointEffectInspection;
using EffectSlotValue = EffectSlotState;

}  // namespace tallomir::windows
