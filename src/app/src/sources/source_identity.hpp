#pragma once
// The shared vocabulary of measurement sources: canonical source addresses,
// source identities, the FNV-1a hash used for identities and cache keys, and the
// three classifications of a measured device (rig, kind, driver) with their names.
// Everything here is pure and may run on any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zemb {

// --- Classifications (stored as 32-bit integers, written by name) -----------

enum class RigFamily : std::int32_t { Unknown = 0, Iec711 = 1, Bk5128 = 2, Clone5128 = 3, Gras = 4, Other = 5 };
enum class DeviceKind : std::int32_t { Unknown = 0, Iem = 1, Headphone = 2, Earbud = 3 };
enum class DriverType : std::int32_t {
    Unknown = 0,
    Dynamic = 1,
    BalancedArmature = 2,
    Planar = 3,
    Hybrid = 4,
    Electrostatic = 5,
    Other = 6
};

// Display name; values outside the table give "Unknown".
std::string rigName(RigFamily rig);
std::string deviceKindName(DeviceKind kind);
std::string driverTypeName(DriverType driver);

// Free-text parsers (substring rules for rig and kind, whole names for drivers).
RigFamily rigFromText(std::string_view text);
DeviceKind deviceKindFromText(std::string_view text);
DriverType driverTypeFromText(std::string_view text);

// --- Text helpers -------------------------------------------------------------

// Removes leading and trailing blanks, tabs, line feeds and carriage returns (a vertical tab or
// form feed stays: it is part of the text).
std::string trimWhitespace(std::string_view text);
// "A".."Z" to "a".."z"; every other byte unchanged.
std::string lowercaseAscii(std::string_view text);

// --- Hashes and identities ----------------------------------------------------

// 64-bit FNV-1a of the bytes.
std::uint64_t fnv1a64(std::span<const unsigned char> bytes);
std::uint64_t fnv1a64(std::string_view text);
// The same as 16 lower-case hexadecimal digits.
std::string fnv1a64Hex(std::string_view text);
// Of the floats' little-endian single-precision bytes, in element order.
std::string fnv1a64Hex(std::span<const float> values);

// Canonical form of an http(s) source address; empty when the text is no web address.
std::string canonicalSourceUrl(std::string_view text);
// "source:" + fnv1a64Hex of the canonical address.
std::string sourceIdForUrl(std::string_view text);

// --- Curves --------------------------------------------------------------------

// At least 2 points, equal counts, frequencies finite, positive and strictly
// increasing, values finite.
bool hasValidFrequencyAxis(std::span<const float> frequencies, std::span<const float> values);
// Every value finite (true for none).
bool allFinite(std::span<const float> values);

}  // namespace zemb
