#pragma once
// Loading the convolution response a runtime names. The runtime file is writable by every local
// user, so the name is not trusted: only a regular file directly inside the response folder, with
// no link on the way, whose size equals both the declared byte count and the size the declared
// frames and channels give, is opened and read, and nothing is allocated before those checks.
// The content must then parse as an "EQIR0001" response whose rate, frames, channels and identity
// equal the declared ones.
//
// Threads: workers only (file system and allocation).

#include "dsp/impulse_response.hpp"
#include "tallomir/windows/runtime_control_block.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tallomir::windows {

enum class ResponseFileRefusal : std::uint8_t {
    None = 0,
    NoReference,      // no file reference, no size or an unterminated or empty path
    BadPathText,      // the path is not valid UTF-16, or not an absolute normalised path
    OutsideFolder,    // not directly inside the response folder
    Link,             // the file or the folder is a link or reparse point
    NotRegularFile,   // missing, a folder, a device or a pipe
    SizeMismatch,     // the file's size differs from the declared byte count
    ShapeMismatch,    // the declared byte count disagrees with the declared frames and channels
    TooLarge,         // beyond what a response may hold
    ReadFailed,       // open or read failed, a short read, or bytes after the declared end
    ChangedWhileOpen, // the path named another file after opening
    Unparsable,       // not an "EQIR0001" response
    Mismatch,         // rate, frames, channels or identity differ from the declared ones
};

// The full English sentence of a refusal.
std::string_view responseFileRefusalText(ResponseFileRefusal refusal);  // read by tests

struct ResponseFileResult {
    ResponseFileRefusal refusal = ResponseFileRefusal::NoReference;
    std::optional<zemb::ImpulseResponse> response;  // set only without refusal
};

// The folder response files live in: the machine data folder's "convolution".
std::filesystem::path convolutionResponsesDirectory();

// Reads the response the payload's convolution section names, from `responsesFolder` only.
ResponseFileResult loadConvolutionResponse(const RuntimeControlBlock& payload,
                                           const std::filesystem::path& responsesFolder);

}  // namespace tallomir::windows
