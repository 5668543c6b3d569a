#pragma once
// The desktop's clipboard (the X11 CLIPBOARD selection): the data its owner gives for one of the
// wanted types, asked for as another client would, large transfers (INCR) included.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform {

enum class ClipboardReadStatus {
    Read,         // `type` and `bytes` hold the data
    NotOffered,   // no owner, no display, or none of the wanted types is offered
    Busy,         // the owner did not answer within the limit
    Unreadable,   // the owner refused the type it offered, or the data exceeds the byte limit
};

struct ClipboardData {
    ClipboardReadStatus status = ClipboardReadStatus::NotOffered;
    std::string type;  // the MIME type read
    std::vector<std::uint8_t> bytes;
};

// Reads the first of `wantedTypes` (in their order) that the clipboard offers. Waits at most
// `limit` for each answer of the owner; data above `byteLimit` is refused.
ClipboardData readClipboard(std::span<const std::string> wantedTypes,
                            std::chrono::milliseconds limit = std::chrono::milliseconds(2000),
                            std::size_t byteLimit = std::size_t(1) << 31);

}  // namespace platform
