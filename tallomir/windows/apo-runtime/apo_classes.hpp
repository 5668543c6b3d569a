#pragma once
// The processing object's three effect classes (endpoint, mode, stream), their registration
// properties, and the module-wide counts that decide whether the library may be unloaded.
//
// Threads: the records are built before the first call and never change; the counts change
// only by atomic increments and decrements, from any thread.

#include "platform/com/audio_processing.hpp"
#include "product_version.hpp"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace tallomir::apo {

using platform::com::CLSID;

inline constexpr CLSID kEndpointEffectClass{
    0x1D128F47, 0xC151, 0x425E, {0xA3, 0x88, 0x15, 0x3D, 0x95, 0x8B, 0xBD, 0x7E}};
inline constexpr CLSID kModeEffectClass{
    0x4729880E, 0xB181, 0x4984, {0x88, 0x01, 0xBA, 0xA8, 0x4F, 0x25, 0xFB, 0xFA}};
inline constexpr CLSID kStreamEffectClass{
    0x8D4DA10A, 0x44F5, 0x4B38, {0x87, 0x14, 0x5B, 0x89, 0x12, 0x7C, 0x65, 0x19}};

// The version text the load report shows and the configurator reports as bundled: formed from the
// one tag the program checks a library against and the library's version note carries.
inline constexpr auto kComponentVersionChars = zemb::versionTextOf<zemb::apoVersionTag>();
inline constexpr std::string_view kComponentVersion{kComponentVersionChars.data(), kComponentVersionChars.size()};

// The record of a class, or null for any other identifier (stream, mode, then endpoint).
const platform::com::APO_REG_PROPERTIES* registrationFor(const CLSID& clsid);

// An APO_REG_PROPERTIES record with one interface entry: in place, equal rate and bit depth on
// both sides, one input and one output connection, no instance limit.
platform::com::APO_REG_PROPERTIES fillApoRegistrationProperties(const CLSID& clsid, std::u16string_view friendlyName);

// The library file that holds this code, its last-write time (a file time) and size; empty and
// zero when they cannot be read. Read anew on each call (a stat, not the file's bytes).
struct ModuleFileFacts {
    std::string path;
    std::uint64_t writeTime = 0;
    std::uint64_t size = 0;
};
ModuleFileFacts moduleFileFacts();

// Live objects of the module and the class factories' server locks.
std::atomic<std::int32_t>& liveObjects();
std::atomic<std::int32_t>& serverLocks();

}  // namespace tallomir::apo
