/*
 * Turns a response into the bytes of a sealed file and back, and resamples a response to another
 * rate. Writing checks the record and lays out header and samples; sealing hashes that body and
 * appends the digest. Reading tests length, digest, header and counts in that order before it
 * makes room for samples. Resampling draws up a plan, then makes the frames in pieces, hashing
 * them as they come and passing them to a vector or a sink. With normalisation the pieces are made
 * twice, first to measure the energy and then to emit them.
 */
#include "dsp/impulse_response.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <new>
#include <optional>

#include "platform/crypto.hpp"

namespace zemb {

namespace {

constexpr char kMagic[8] = {'E', 'Q', 'I', 'R', '0', '0', '0', '1'};
// Keeps the byte count 4 * n within 64 bits: 4 * (2^62 - 1) is 2^64 - 4, and one sample more would
// wrap to 0.
constexpr std::uint64_t kMaxReadSamples = (1ull << 62) - 1;
constexpr std::uint64_t kMaxWriteSamples = (1ull << 62) - 10;  // 36 + 4n must fit 64 bits
constexpr double kMaxFrames = 4294967295.0;

// Low byte first, whatever the host's own byte order: 48000 is 0x0000BB80 and goes out as 80 BB 00
// 00.
void appendWord(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Inverse of appendWord. The bytes are widened before the shifts, because a uint8_t promotes to
// signed int and a top byte of 0x80 or more would run into the sign bit. The caller must have four
// readable bytes at p; alignment does not matter.
std::uint32_t readWord(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

float floatFromBits(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The exact bit pattern is kept, so 0.0 and -0.0 are different file contents and give different
// identities.
std::uint32_t bitsOf(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

bool allSamplesFinite(const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

// The 36 bytes before the samples.
std::vector<std::uint8_t> headerOf(const ImpulseResponse& r) {
    // Eight magic bytes and seven words make 8 + 7 * 4 = 36. The reader takes the fields at fixed
    // offsets, so the order of these appends is part of the format.
    std::vector<std::uint8_t> out(kMagic, kMagic + 8);
    appendWord(out, 1);
    appendWord(out, r.sampleRate);
    appendWord(out, r.channelCount);
    appendWord(out, r.frameCount);
    appendWord(out, r.peakFrame);
    // Bit 0 is the cut pre-latency and bit 1 the normalisation, which the next word repeats. With
    // both set the words are 3 and 1; the reader refuses a file in which the two disagree.
    appendWord(out, (r.preLatencyRemoved ? 1u : 0u) | (r.normalized ? 2u : 0u));
    appendWord(out, r.normalized ? 1u : 0u);
    return out;
}

ImpulseResponseResult failure(ImpulseResponseStatus status) {
    ImpulseResponseResult result;
    result.status = status;
    return result;
}

}  // namespace

// The product is widened first: 65536 channels of 65536 frames would wrap to 0 in 32 bits and
// match an empty vector. Neither peakFrame nor the sample values are examined, so callers test
// those themselves.
bool isValidImpulseResponse(const ImpulseResponse& r) {
    return r.sampleRate != 0 && r.channelCount != 0 && r.frameCount != 0 &&
           r.samples.size() == static_cast<std::uint64_t>(r.channelCount) * r.frameCount;
}

std::vector<std::uint8_t> writeImpulseResponseFile(const ImpulseResponse& r) {
    if (!isValidImpulseResponse(r) || !allSamplesFinite(r.samples)) return {};
    // A peak past the last frame would give a sealed file that every reader refuses.
    if (r.peakFrame >= r.frameCount) return {};
    const std::uint64_t n = static_cast<std::uint64_t>(r.channelCount) * r.frameCount;
    if (n > kMaxWriteSamples) return {};
    std::vector<std::uint8_t> out;
    try {
        // The whole body is reserved at once, so the appends below do not regrow the vector.
        // reserve throws length_error for a size past max_size and bad_alloc when memory runs out,
        // and the handler takes both.
        out.reserve(kImpulseResponseHeaderBytes + 4 * n);
    } catch (const std::exception&) {
        return {};
    }
    const auto header = headerOf(r);
    out.insert(out.end(), header.begin(), header.end());
    for (float s : r.samples) appendWord(out, bitsOf(s));
    return out;
}

std::vector<std::uint8_t> sealImpulseResponseFile(const ImpulseResponse& r) {
    std::vector<std::uint8_t> out = writeImpulseResponseFile(r);
    if (out.empty()) return out;
    // Hashed before the insert, because the trailer covers the body alone and the reader hashes up
    // to the last 32 bytes.
    const platform::Sha256Digest digest = platform::sha256(std::span<const std::uint8_t>(out));
    out.insert(out.end(), digest.begin(), digest.end());
    return out;
}

ImpulseResponseResult readImpulseResponseFile(std::span<const std::uint8_t> bytes) {
    using S = ImpulseResponseStatus;
    // From 36 + 32 = 68 bytes on, neither subtraction of a header or trailer size below can wrap,
    // and the header reads stay inside the input.
    if (bytes.size() < kImpulseResponseHeaderBytes + kImpulseResponseTrailerBytes) return failure(S::Truncated);
    const std::size_t bodySize = bytes.size() - kImpulseResponseTrailerBytes;
    const platform::Sha256Digest digest = platform::sha256(bytes.first(bodySize));
    // Tested ahead of the magic, so a damaged header, or a file cut short but still 68 bytes or
    // longer, gives DigestMismatch. The later statuses describe files whose trailer matches their
    // body.
    if (!std::equal(digest.begin(), digest.end(), bytes.begin() + bodySize)) return failure(S::DigestMismatch);
    if (!std::equal(kMagic, kMagic + 8, bytes.begin())) return failure(S::BadHeader);

    const std::uint8_t* h = bytes.data() + 8;
    const std::uint32_t version = readWord(h), sampleRate = readWord(h + 4), channelCount = readWord(h + 8),
                        frameCount = readWord(h + 12), peakFrame = readWord(h + 16), flags = readWord(h + 20),
                        normalizedWord = readWord(h + 24);
    if (version != 1 || flags >= 4 || normalizedWord != ((flags >> 1) & 1u)) return failure(S::BadHeader);
    if (sampleRate == 0) return failure(S::MissingSampleRate);
    if (channelCount == 0 || frameCount == 0 || peakFrame >= frameCount) return failure(S::InvalidShape);
    const std::uint64_t n = static_cast<std::uint64_t>(channelCount) * frameCount;
    if (n > kMaxReadSamples) return failure(S::TooLarge);
    // The counts are checked against the bytes present before anything is allocated.
    const std::uint64_t sampleBytes = bodySize - kImpulseResponseHeaderBytes;
    // Two channels of 100 frames need exactly 800 sample bytes: 796 is Truncated and 804 is
    // TrailingBytes. Past both tests n is bounded by the input's own size, so a small file with
    // huge counts cannot ask for a huge vector.
    if (sampleBytes < 4 * n) return failure(S::Truncated);
    if (sampleBytes > 4 * n) return failure(S::TrailingBytes);

    ImpulseResponseResult result;
    try {
        result.response.samples.resize(n);
    } catch (const std::bad_alloc&) {
        return failure(S::OutOfMemory);
    }
    const std::uint8_t* p = bytes.data() + kImpulseResponseHeaderBytes;
    for (std::uint64_t i = 0; i < n; ++i) {
        const float v = floatFromBits(readWord(p + 4 * i));
        // A matching digest says nothing about the values, so they are tested too; the samples
        // copied so far are dropped with the local result.
        if (!std::isfinite(v)) return failure(S::NonFiniteSample);
        result.response.samples[i] = v;
    }
    result.status = S::Ok;
    result.response.sampleRate = sampleRate;
    result.response.channelCount = channelCount;
    result.response.frameCount = frameCount;
    result.response.peakFrame = peakFrame;
    result.response.preLatencyRemoved = (flags & 1u) != 0;
    result.response.normalized = (flags & 2u) != 0;
    std::copy(digest.begin(), digest.end(), result.identity.begin());
    return result;
}

namespace {

// Frames made and written at a time: the pieces stay small whatever the response's length.
constexpr std::uint64_t kPieceFrames = 16384;

// Where a resampling reads and what it makes: the frames from `start` on, `frames` of them at
// the target rate, in the shape `shape` (without samples).
struct ResamplePlan {
    // First input frame used: 0, or the peak when the frames before it are cut.
    std::uint64_t start = 0;
    // Input frames from start to the end, at least 1 once planned.
    std::uint64_t span = 0;
    // Output frames; the default stands when span is 1, as there is no interval to stretch.
    std::uint64_t frames = 1;
    ImpulseResponse shape;
};

// Fills plan when it returns Ok. After a refusal plan may be half filled and must not be used.
ImpulseResponseStatus planResample(const ImpulseResponse& in, std::uint32_t targetRate, bool removePreLatency,
                                   bool normalize, ResamplePlan& plan) {
    using S = ImpulseResponseStatus;
    if (!isValidImpulseResponse(in))
        return in.sampleRate != 0 && targetRate != 0 ? S::InvalidShape : S::MissingSampleRate;
    if (targetRate == 0) return S::MissingSampleRate;
    if (!allSamplesFinite(in.samples)) return S::NonFiniteSample;
    const std::uint32_t channels = in.channelCount;
    // The validity check ignores the peak, so a peak past the end is clamped to the last frame,
    // which keeps span at 1 or more.
    plan.start = removePreLatency ? std::min(in.peakFrame, in.frameCount - 1) : 0;
    plan.span = in.frameCount - plan.start;
    if (plan.span > 1) {
        // Scales the intervals between frames, not the frames, so both ends keep their place in
        // time: 44101 frames at 44100 Hz have 44100 intervals, which become 48000 at 48 kHz and
        // give 48001 frames.
        const double length = static_cast<double>(plan.span - 1) * targetRate / in.sampleRate + 1.0;
        if (length > kMaxFrames) return S::TooLarge;
        plan.frames = static_cast<std::uint64_t>(std::llround(length));
    }
    // Refused before allocating: such a body could never be written, or would take more
    // memory than a response may.
    const std::uint64_t samples = plan.frames * channels;
    // The byte limit is the tighter of the two: 2^30 / 4 is 268435456 samples, or 134217728 frames
    // of stereo.
    if (samples > kMaxWriteSamples || samples > kMaxResampledImpulseResponseBytes / sizeof(float))
        return S::OutOfMemory;
    ImpulseResponse& out = plan.shape;
    out.sampleRate = targetRate;
    out.channelCount = channels;
    out.frameCount = static_cast<std::uint32_t>(plan.frames);
    // The peak's position is scaled, not searched for again: frame 441 at 44100 Hz becomes frame
    // 480 at 48 kHz.
    out.peakFrame =
        removePreLatency
            ? 0
            : static_cast<std::uint32_t>(std::llround(static_cast<double>(in.peakFrame) * targetRate / in.sampleRate));
    out.preLatencyRemoved = removePreLatency;
    out.normalized = normalize;
    return S::Ok;
}

// Resampled frames [first, first + count), interleaved, by linear interpolation.
void resampleFrames(const ImpulseResponse& in, const ResamplePlan& plan, std::uint64_t first, std::uint64_t count,
                    float* out) {
    const std::uint32_t channels = in.channelCount;
    const std::uint64_t frames = plan.frames;
    const std::uint64_t span = plan.span;
    for (std::uint64_t i = first; i < first + count; ++i) {
        // Maps output frame i onto the input, end to end: span 3 and frames 5 give 0, 0.5, 1, 1.5
        // and 2. A single output frame would divide by zero, hence the fixed 0. As p depends on
        // the absolute i, a frame gets the same value in both passes and wherever the pieces are
        // split.
        const double p = frames == 1
                             ? 0.0
                             : static_cast<double>(span - 1) * static_cast<double>(i) / static_cast<double>(frames - 1);
        const auto k = static_cast<std::uint64_t>(p);
        // At the last position k + 1 would lie past the samples; the clamp makes both ends the
        // same frame.
        const std::uint64_t k1 = std::min(k + 1, span - 1);
        const auto t = static_cast<float>(p - static_cast<double>(k));
        const float* a = in.samples.data() + (plan.start + k) * channels;
        const float* b = in.samples.data() + (plan.start + k1) * channels;
        float* o = out + (i - first) * channels;
        for (std::uint32_t c = 0; c < channels; ++c) o[c] = a[c] + (b[c] - a[c]) * t;
    }
}

// Makes the resampled frames a piece at a time into `piece` and hands each to `take`; false
// from `take` stops it.
template <typename Take>
bool forEachResampledPiece(const ImpulseResponse& in, const ResamplePlan& plan, std::vector<float>& piece,
                           Take&& take) {
    for (std::uint64_t first = 0; first < plan.frames;) {
        // 40000 frames come as 16384, 16384 and 7232; the resize then makes the span fit the short
        // last piece.
        const std::uint64_t count = std::min(kPieceFrames, plan.frames - first);
        piece.resize(count * in.channelCount);
        resampleFrames(in, plan, first, count, piece.data());
        if (!take(std::span<float>(piece))) return false;
        first += count;
    }
    return true;
}

// The factor that brings the resampled response's energy to its channel count (1 for silence),
// or nothing when the energy is not finite.
std::optional<double> normalizingGain(const ImpulseResponse& in, const ResamplePlan& plan, std::vector<float>& piece) {
    // The energy is summed from double squares; a sample whose square would overflow single
    // precision (|s| above sqrt(FLT_MAX)) still counts as non-finite.
    constexpr double kLargestSquarable = 1.8446742974197924e19;  // sqrt(FLT_MAX)
    double energy = 0.0;
    forEachResampledPiece(in, plan, piece, [&](std::span<float> samples) {
        for (float s : samples) {
            const double d = s;
            // Infinity sticks: later squares leave it infinite or, with a NaN, turn the sum into
            // NaN, and both fail the test below.
            if (std::fabs(d) > kLargestSquarable) energy = std::numeric_limits<double>::infinity();
            energy += d * d;
        }
        return true;
    });
    if (!std::isfinite(energy)) return std::nullopt;
    // Scaling by g multiplies the energy by g * g: two channels with energy 8 give sqrt(2 / 8) =
    // 0.5, and 8 * 0.25 is 2.
    return energy > 0.0 ? std::sqrt(static_cast<double>(plan.shape.channelCount) / energy) : 1.0;
}

// Resamples `in` piece by piece: each piece is appended to `keep` (when given) and goes, as file
// bytes, to the digest and to `sink` (when given). The result holds the shape and identity, no samples.
ImpulseResponseResult resamplePieces(const ImpulseResponse& in, std::uint32_t targetRate, bool removePreLatency,
                                     bool normalize, std::vector<float>* keep, const ImpulseResponseBytesSink* sink) {
    using S = ImpulseResponseStatus;
    try {
        ResamplePlan plan;
        if (const S planned = planResample(in, targetRate, removePreLatency, normalize, plan); planned != S::Ok)
            return failure(planned);
        if (keep != nullptr) keep->reserve(plan.frames * plan.shape.channelCount);
        std::vector<float> piece;
        double gain = 1.0;
        // Samples are emitted as soon as they are made, so the gain has to be known beforehand, at
        // the cost of a separate pass over the frames.
        if (normalize) {
            const auto normalizing = normalizingGain(in, plan, piece);
            if (!normalizing) return failure(S::NonFiniteSample);
            gain = *normalizing;
        }
        // A peak past the last frame would give a sealed file that every reader refuses.
        if (plan.shape.peakFrame >= plan.shape.frameCount) return failure(S::OutOfMemory);
        platform::Sha256 digest;
        // Feeds the digest even without a sink, so the identity comes out the same either way.
        // Without a sink it returns true.
        const auto put = [&](std::span<const std::uint8_t> bytes) {
            digest.update(bytes);
            return sink == nullptr || (*sink)(bytes);
        };
        const auto header = headerOf(plan.shape);
        if (!put(header)) return failure(S::Truncated);
        bool finite = true;
        std::vector<std::uint8_t> bytes;
        const bool whole = forEachResampledPiece(in, plan, piece, [&](std::span<float> samples) {
            if (normalize)
                for (float& s : samples) s = static_cast<float>(static_cast<double>(s) * gain);
            // Tested after the gain, which can itself overflow, and before the piece is kept,
            // hashed or sent.
            finite = std::all_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x); });
            if (!finite) return false;
            if (keep != nullptr) keep->insert(keep->end(), samples.begin(), samples.end());
            bytes.clear();
            for (float s : samples) appendWord(bytes, bitsOf(s));
            return put(bytes);
        });
        // A sample the interpolation carried past single precision cannot be written.
        if (!finite) return failure(S::OutOfMemory);
        // Must follow the finite test, because a non-finite piece also ends the loop with false.
        // Here a false means that the sink refused a piece.
        if (!whole) return failure(S::Truncated);
        ImpulseResponseResult result;
        const platform::Sha256Digest identity = digest.finish();
        // Sent directly and not through put, which would feed the digest into a hash that is
        // already finished.
        if (sink != nullptr && !(*sink)(identity)) return failure(S::Truncated);
        std::copy(identity.begin(), identity.end(), result.identity.begin());
        result.response = std::move(plan.shape);
        result.status = S::Ok;
        return result;
    } catch (const std::bad_alloc&) {
        return failure(S::OutOfMemory);
    }
}

}  // namespace

ImpulseResponseResult resampleImpulseResponse(const ImpulseResponse& in, std::uint32_t targetRate,
                                              bool removePreLatency, bool normalize) {
    std::vector<float> samples;
    ImpulseResponseResult result = resamplePieces(in, targetRate, removePreLatency, normalize, &samples, nullptr);
    // The pieces carry the samples separately from the shape, so they are joined here; after a
    // failure the partly filled vector is discarded.
    if (result.status == ImpulseResponseStatus::Ok) result.response.samples = std::move(samples);
    return result;
}

ImpulseResponseResult streamSealedImpulseResponse(const ImpulseResponse& in, std::uint32_t targetRate,
                                                  bool removePreLatency, bool normalize,
                                                  const ImpulseResponseBytesSink& sink) {
    return resamplePieces(in, targetRate, removePreLatency, normalize, nullptr, &sink);
}

}  // namespace zemb
