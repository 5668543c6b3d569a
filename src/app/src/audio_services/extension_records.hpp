#pragma once
// Checks of the plain records an extension module fills in and hands to the host across its C
// interface: the extension descriptor (with its capability requests) and the request record of
// the immediate-mode UI capability. A check reads only, never raises, and answers with a small
// result code that the extension host turns into its own status.
#include <cstddef>
#include <cstdint>

namespace zemb {

inline constexpr std::uint32_t kExtensionDescriptorBytes = 136;
inline constexpr std::uint32_t kExtensionCapabilityRequestBytes = 56;
inline constexpr std::uint32_t kImmediateUiRequestBytes = 392;

enum ExtensionRecordCheck : int {
    kExtensionRecordValid = 0,
    kExtensionRecordMalformed = 1,
    kExtensionRecordUnsupported = 2,
};

// Valid UTF-8 without NUL bytes, overlong forms, surrogates or values above U+10FFFF; empty
// text only when `allowEmpty`. A null pointer is accepted only with length 0.
bool isValidExtensionText(const char* text, std::uint64_t length, bool allowEmpty);
// 0 valid, 1 malformed, 2 unsupported.
int validateExtensionDescriptor(const void* descriptor);
// 0 valid, 1 malformed.
int validateImmediateUiRequest(const void* record);

}  // namespace zemb
