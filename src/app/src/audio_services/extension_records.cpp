/*
 * Judges raw record memory by reading single fields at fixed byte offsets, without declaring a
 * struct for it. The two validate functions test the pointer first, then the leading size, and
 * only then the fields further in. Text fields and capability requests go through shared helpers
 * that end in the UTF-8 check. Nothing is kept between calls.
 */
#include "audio_services/extension_records.hpp"

#include <cstring>
#include <initializer_list>

namespace zemb {

namespace {

// Fields are read by offset, as the record's layout defines them, whatever the host's packing.
template <typename T>
T fieldAt(const void* record, std::size_t offset) {
    // A byte copy needs no alignment of the record, where a cast and dereference would.
    T value;
    std::memcpy(&value, static_cast<const std::uint8_t*>(record) + offset, sizeof value);
    return value;
}

// A text field is a pointer with its length 8 bytes later; empty text is refused here.
bool textAt(const void* record, std::size_t offset) {
    const auto pointer = fieldAt<const char*>(record, offset);
    // The size is a u32; the four bytes after it only align the view and may hold anything.
    const auto length = fieldAt<std::uint32_t>(record, offset + 8);
    return isValidExtensionText(pointer, length, false);
}

bool wordsZero(const void* record, std::size_t offset, int count) {
    for (int i = 0; i < count; ++i)
        if (fieldAt<std::uint64_t>(record, offset + 8 * static_cast<std::size_t>(i)) != 0) return false;
    return true;
}

bool capabilityRequestValid(const void* request) {
    // The size test comes first and short-circuits, so a request that declares fewer bytes is not
    // read further. The zero words at 40 and 48 reach the end of the 56 bytes.
    return fieldAt<std::uint32_t>(request, 0) >= kExtensionCapabilityRequestBytes &&
           fieldAt<std::uint32_t>(request, 4) == 1 && textAt(request, 8) &&
           fieldAt<std::uint32_t>(request, 28) <= fieldAt<std::uint32_t>(request, 32) &&
           fieldAt<std::uint32_t>(request, 36) <= 1 && wordsZero(request, 40, 2);
}

}  // namespace

bool isValidExtensionText(const char* text, std::uint64_t length, bool allowEmpty) {
    if (text == nullptr && length != 0) return false;
    if (length == 0) return allowEmpty;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (std::uint64_t i = 0; i < length;) {
        const unsigned char lead = bytes[i];
        if (lead == 0) return false;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::uint64_t extra;
        std::uint32_t value;
        // C0 and C1 could only start overlong forms, and F5 upwards only values beyond U+10FFFF,
        // so both fall through to the refusal.
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            value = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            value = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            value = lead & 0x07u;
        } else {
            return false;
        }
        // Written as a subtraction because i < length keeps it from wrapping. With length 3 and a
        // three-byte lead at i = 2, extra 2 > 0 refuses the text before any read past its end.
        if (extra > length - i - 1) return false;
        for (std::uint64_t k = 1; k <= extra; ++k) {
            const unsigned char next = bytes[i + k];
            if (next < 0x80 || next > 0xBF) return false;
            value = (value << 6) | (next & 0x3Fu);
        }
        // Lead bytes alone do not settle this: E0 80 80 decodes to 0, below 0x800, ED A0 80 to the
        // surrogate 0xD800, and F4 90 80 80 to 0x110000.
        const std::uint32_t least = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
        if (value < least || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return false;
        i += extra + 1;
    }
    return true;
}

int validateExtensionDescriptor(const void* descriptor) {
    if (descriptor == nullptr) return kExtensionRecordMalformed;
    if (fieldAt<std::uint32_t>(descriptor, 0) < kExtensionDescriptorBytes || fieldAt<std::uint32_t>(descriptor, 4) != 1 ||
        fieldAt<std::uint32_t>(descriptor, 100) != 0 || !wordsZero(descriptor, 104, 4))
        return kExtensionRecordMalformed;
    if (!textAt(descriptor, 8) || !textAt(descriptor, 24)) return kExtensionRecordMalformed;
    const auto rangeLow = fieldAt<std::uint32_t>(descriptor, 76);
    if (rangeLow > fieldAt<std::uint32_t>(descriptor, 80)) return kExtensionRecordMalformed;
    const auto* requests = fieldAt<const std::uint8_t*>(descriptor, 88);
    const auto requestCount = fieldAt<std::uint32_t>(descriptor, 96);
    if (requestCount != 0 && requests == nullptr) return kExtensionRecordMalformed;
    // Tested after the range order, so a range of 2 to 1 is malformed while 2 to 3 is unsupported.
    // The requests of an unsupported descriptor are not read.
    if (fieldAt<std::uint32_t>(descriptor, 72) != 1 || rangeLow > 1) return kExtensionRecordUnsupported;
    for (std::uint32_t i = 0; i < requestCount; ++i)
        if (!capabilityRequestValid(requests + std::size_t{i} * kExtensionCapabilityRequestBytes))
            return kExtensionRecordMalformed;
    return kExtensionRecordValid;
}

int validateImmediateUiRequest(const void* record) {
    if (record == nullptr) return kExtensionRecordMalformed;
    if (fieldAt<std::uint32_t>(record, 0) < kImmediateUiRequestBytes || fieldAt<std::uint32_t>(record, 4) != 1 ||
        fieldAt<std::uint32_t>(record, 8) == 0 || !wordsZero(record, 360, 4))
        return kExtensionRecordMalformed;
    // Two pointer and count pairs, each count 8 bytes after its pointer; a null pointer is
    // accepted only with count 0.
    for (std::size_t pair : {std::size_t{328}, std::size_t{344}})
        if (fieldAt<std::uint32_t>(record, pair + 8) != 0 && fieldAt<const void*>(record, pair) == nullptr)
            return kExtensionRecordMalformed;
    return kExtensionRecordValid;
}

}  // namespace zemb
