#pragma once
// Convolution responses and their "EQIR0001" file: a 36-byte header, little-endian
// f32 samples interleaved frame by frame, and a SHA-256 trailer over everything
// before it. The trailer is the response's identity: equal content, equal name.
// All functions are pure and may run on any worker thread; never on the real-time thread.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace zemb {

enum class ImpulseResponseStatus : std::uint8_t {
    Ok = 0,
    InvalidShape = 1,
    MissingSampleRate = 2,
    NonFiniteSample = 3,
    TooLarge = 4,
    OutOfMemory = 5,
    Truncated = 6,
    BadHeader = 7,
    DigestMismatch = 8,
    TrailingBytes = 9,
};

// One response; owns its samples (sample of frame f, channel c at f * channelCount + c).
struct ImpulseResponse {
    std::uint32_t sampleRate = 0;
    std::uint32_t channelCount = 0;
    std::uint32_t frameCount = 0;
    std::uint32_t peakFrame = 0;  // first frame holding the largest absolute sample
    std::vector<float> samples;
    bool preLatencyRemoved = false;  // the frames before the peak were cut off
    bool normalized = false;         // total energy scaled to channelCount
};

using ImpulseResponseIdentity = std::array<std::uint8_t, 32>;

// The record and its identity are meaningful only when status is Ok.
struct ImpulseResponseResult {
    ImpulseResponseStatus status = ImpulseResponseStatus::InvalidShape;
    ImpulseResponse response;
    ImpulseResponseIdentity identity{};
};

inline constexpr std::size_t kImpulseResponseHeaderBytes = 36;
inline constexpr std::size_t kImpulseResponseTrailerBytes = 32;

// Non-zero rate, channel and frame counts, and exactly channelCount * frameCount samples.
bool isValidImpulseResponse(const ImpulseResponse& response);

// Header and samples without the trailer; empty for an invalid record, a peak frame
// not below the frame count, a non-finite sample or a size that cannot be represented.
std::vector<std::uint8_t> writeImpulseResponseFile(const ImpulseResponse& response);

// The whole file image: body followed by its SHA-256; empty when the body is.
std::vector<std::uint8_t> sealImpulseResponseFile(const ImpulseResponse& response);

// Parses and checks a whole file image; the record only with status Ok.
ImpulseResponseResult readImpulseResponseFile(std::span<const std::uint8_t> bytes);

// The most sample bytes a resampled response may hold: far beyond any real convolution
// response (over two minutes of stereo at 768 kHz), and still an allocation that can succeed.
inline constexpr std::uint64_t kMaxResampledImpulseResponseBytes = 1ull << 30;
// The longest response the main program prepares: the longest halls ring for seconds, so three
// minutes is past any useful response, and a file of hours of silence (a few hundred kilobytes
// compressed) is refused before it is decoded into gigabytes.
inline constexpr std::uint32_t kMaxConvolutionResponseSeconds = 180;
// The most samples (frames x channels) a response the main program prepares may hold: three
// minutes of stereo at 48 kHz. Time alone would let eight channels at 176.4 kHz through (a few
// dozen kilobytes of compressed silence, a gigabyte decoded and a response file of hundreds of
// megabytes), so a response is bounded by both.
inline constexpr std::uint64_t kMaxConvolutionResponseSamples =
    std::uint64_t{kMaxConvolutionResponseSeconds} * 2 * 48000;

// The response at targetRate by linear interpolation, optionally starting at its peak
// and optionally normalised, with the identity of its body. A result above
// kMaxResampledImpulseResponseBytes is refused (OutOfMemory) before anything is allocated.
ImpulseResponseResult resampleImpulseResponse(const ImpulseResponse& response, std::uint32_t targetRate,
                                              bool removePreLatency, bool normalize);

// Receives a file image in order, a piece at a time; false stops the writing.
using ImpulseResponseBytesSink = std::function<bool(std::span<const std::uint8_t>)>;

// The sealed file of resampleImpulseResponse's result without holding that result: the body goes
// to `sink` in pieces as its samples are made, the SHA-256 trailer last, and only a piece is held
// at a time. The same bytes, identity and refusals; the record carries the shape but no samples.
// A sink that answers false ends it with Truncated, and what it took is then no file.
ImpulseResponseResult streamSealedImpulseResponse(const ImpulseResponse& response, std::uint32_t targetRate,
                                                  bool removePreLatency, bool normalize,
                                                  const ImpulseResponseBytesSink& sink);

}  // namespace zemb
