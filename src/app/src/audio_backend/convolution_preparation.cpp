/*
 * Turns the impulse response a user chose into a sealed file at the endpoint's rate and describes
 * that file in a runtime block. prepareConvolutionResponse must succeed first: it checks the
 * cache, and on a miss decodes the source, streams the sealed bytes into a staged file, places
 * that file under the name its digest gives, and records the outcome in the ConvolutionCache.
 * fillConvolutionFields then reads frames, channels, size, digest and path from that same cache,
 * so the two calls have to agree on settings and rate.
 */
#include "audio_backend/convolution_preparation.hpp"

#include "audio_backend/publication_blocks.hpp"
#include "dsp/impulse_response.hpp"
#include "platform/text.hpp"
#include "soundboard/audio_file_loading.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/protected_files.hpp"
#include "tallomir/windows/runtime_control_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

namespace zemb {
namespace {

namespace tw = tallomir::windows;

// The most channels a response keeps (the first ones of the source).
constexpr std::uint32_t kResponseChannelLimit = 32;
// A write time no file has: a cache holding it never matches.
constexpr std::int64_t kNoWriteTime = std::numeric_limits<std::int64_t>::min();

// The raw tick count of the file clock, fit for equality tests between two readings of a file but
// not for display. A failed query gives nothing instead of throwing.
std::optional<std::int64_t> lastWriteTime(const std::filesystem::path& path) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(path, error);
    if (error) return std::nullopt;
    return static_cast<std::int64_t>(time.time_since_epoch().count());
}

// Compares the remembered inputs first, then looks at the response file on disk, so a changed
// source or setting costs no file access. Wet, volume and cutoff settings are left out because
// they do not alter the response file.
bool cacheStillHolds(const ConvolutionCache& cache, const std::filesystem::path& source, std::uint64_t size,
                     std::int64_t writeTime, std::uint32_t rate, const ConvolutionSettings& settings) {
    if (!cache.valid || cache.sourcePath != source || cache.sourceSize != size || cache.sourceWriteTime != writeTime ||
        cache.sampleRate != rate || cache.removePreLatency != settings.removePreLatency ||
        cache.normalize != settings.normalize || cache.normalizeWord != (settings.normalize ? 1u : 0u)) {
        return false;
    }
    std::error_code error;
    // symlink_status does not follow links, so a link standing at the response path counts as a
    // miss. A missing file or a failed query fails the same test.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(cache.responsePath, error))) return false;
    const auto responseSize = std::filesystem::file_size(cache.responsePath, error);
    if (error || responseSize != cache.responseSize) return false;
    const auto responseTime = lastWriteTime(cache.responsePath);
    return responseTime && *responseTime == cache.responseWriteTime;
}

std::filesystem::path responseFolder() { return tw::machineDataDirectory() / std::string(tw::kConvolutionFolder); }

// Scans the interleaved samples for the largest magnitude and divides its index by the channel
// count: in stereo, index 5 lies in frame 2. The strict comparison keeps the earliest of equal
// peaks, and starting below zero makes a silent response yield frame 0. The channel count must not
// be zero.
std::uint32_t firstPeakFrame(const audio_decode::LoadedAudio& audio) {
    float largest = -1.0f;
    std::uint32_t peak = 0;
    for (std::size_t i = 0; i < audio.samples.size(); ++i) {
        const float magnitude = std::fabs(audio.samples[i]);
        if (magnitude > largest) {
            largest = magnitude;
            peak = static_cast<std::uint32_t>(i / audio.channels);
        }
    }
    return peak;
}

}  // namespace

// Writes the high half of a byte first and keeps leading zeros, so 0x0a becomes "0a" and 32 bytes
// make 64 digits.
std::filesystem::path convolutionResponsePath(const std::array<std::uint8_t, 32>& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string name;
    for (std::uint8_t byte : digest) {
        name += digits[byte >> 4];
        name += digits[byte & 15];
    }
    return responseFolder() / (name + ".eqir");
}

// A failure before the file is placed leaves the cache as it was, so the description of an earlier
// response survives.
bool prepareConvolutionResponse(const ConvolutionSettings& settings, std::uint32_t sampleRate,
                                ConvolutionCache& cache) {
    std::error_code error;
    // The cache compares this path, so it is made absolute; a relative one would depend on the
    // current folder.
    const std::filesystem::path source = std::filesystem::absolute(std::filesystem::u8path(settings.sourcePath), error);
    if (error) return false;
    // Size and write time are taken before decoding and stored later. If the source is changed
    // meanwhile, the next call sees a mismatch and prepares it again.
    const auto size = std::filesystem::file_size(source, error);
    if (error) return false;
    const auto writeTime = lastWriteTime(source);
    if (!writeTime) return false;
    if (cacheStillHolds(cache, source, size, *writeTime, sampleRate, settings)) return true;

    // The decoded samples move into the response, which is resampled and sealed piece by piece
    // straight into the file: only the decoded samples are ever held whole, and they are bounded by
    // time, and by samples as the response will have them at the endpoint's rate, before and while
    // they are decoded (a few kilobytes at 8 kHz would otherwise become a file of hundreds of
    // megabytes at 48 kHz). A response file, once written, stays in the folder for as long as the
    // folder does: nothing deletes one that is no longer used.
    tw::StagedRuntimeFile staged(responseFolder());
    // Declared outside the inner block so that the result outlives the samples, which are released
    // when the block ends.
    ImpulseResponseResult prepared;
    {
        auto decoded = audio_decode::loadAudioFileFloatLasting(source, kResponseChannelLimit,
                                                               audio_decode::convolutionResponseLengthAt(sampleRate))
                           .audio;
        // The zero checks also guard the divisions by the channel count below.
        if (!decoded || decoded->channels == 0 || decoded->sampleRate == 0 || decoded->samples.empty()) return false;
        ImpulseResponse input;
        input.sampleRate = decoded->sampleRate;
        input.channelCount = decoded->channels;
        // Frame count and peak are taken before the move empties the decoded samples. The division
        // drops an incomplete last frame: 7 stereo samples give 3 frames, and the resize below
        // trims them to 6.
        input.frameCount = static_cast<std::uint32_t>(decoded->samples.size() / decoded->channels);
        input.peakFrame = firstPeakFrame(*decoded);
        input.samples = std::move(decoded->samples);
        decoded.reset();
        input.samples.resize(std::size_t{input.frameCount} * input.channelCount);
        prepared =
            streamSealedImpulseResponse(input, sampleRate, settings.removePreLatency, settings.normalize,
                                        [&](std::span<const std::uint8_t> bytes) { return staged.append(bytes); });
    }
    if (prepared.status != ImpulseResponseStatus::Ok) return false;
    // The name comes from the identity of the sealed content, known only after streaming, which is
    // why the bytes go to a staged file first.
    const std::filesystem::path path = convolutionResponsePath(prepared.identity);
    if (!staged.place(path)) return false;
    cache.valid = true;
    cache.sourcePath = source;
    cache.sourceSize = size;
    cache.sourceWriteTime = *writeTime;
    cache.sampleRate = sampleRate;
    cache.removePreLatency = settings.removePreLatency;
    cache.normalize = settings.normalize;
    cache.normalizeWord = settings.normalize ? 1u : 0u;
    cache.digest = prepared.identity;
    cache.responsePath = path;
    cache.responseSize = staged.size();
    const auto responseTime = lastWriteTime(path);
    if (!responseTime) {
        // The cache is already marked valid here, but frames, channels and latency are not yet
        // updated. The impossible time forces the next call to prepare the response again.
        cache.responseWriteTime = kNoWriteTime;
        return false;
    }
    cache.responseWriteTime = *responseTime;
    cache.frames = prepared.response.frameCount;
    cache.channels = prepared.response.channelCount;
    cache.latencyFrames = prepared.response.peakFrame;
    return true;
}

void fillConvolutionFields(const ConvolutionSettings& settings, const ConvolutionCache& cache,
                           std::uint32_t sampleRate, const tw::RuntimeControlBlock& inFile,
                           tw::RuntimeControlBlock& block) {
    block.convolutionEnabled = 1;
    block.irFrames = cache.frames;
    block.irChannels = cache.channels;
    block.crossover = settings.crossover ? 1 : 0;
    // A response of 512 frames stays unpartitioned; one of 513 is partitioned.
    block.partitioned = cache.frames > 512 ? 1 : 0;
    block.blockFrames = 256;
    // A wet share that is not finite counts as fully wet. Dry is the remainder, so 0.25 wet gives
    // 0.75 dry and the two add up to one.
    const float wet = std::isfinite(settings.wet) ? std::clamp(settings.wet, 0.0f, 1.0f) : 1.0f;
    block.wet = wet;
    block.dry = 1.0f - wet;
    // Decibels are limited to -60 through 24 before conversion, and a value that is not finite
    // means unity gain. For example, -20 dB gives a factor of 0.1.
    const float volumeDb = std::isfinite(settings.volumeDb) ? std::clamp(settings.volumeDb, -60.0f, 24.0f) : 0.0f;
    block.volumeLinear = static_cast<float>(std::pow(10.0, volumeDb / 20.0));
    appendCutoffCascade(EQFilterType::HighPass, settings.highPassHz, settings.type, settings.slopeIndex, sampleRate,
                        block.highPassSections, block.highPassSectionCount);
    appendCutoffCascade(EQFilterType::LowPass, settings.lowPassHz, settings.type, settings.slopeIndex, sampleRate,
                        block.lowPassSections, block.lowPassSectionCount);
    block.irReferenceVersion = 1;
    block.irSampleRate = sampleRate;
    block.irFileBytes = cache.responseSize;
    block.irDigest = cache.digest;
    // Clearing the whole array and copying at most one unit less than its size keeps the path
    // terminated, even when it has to be cut.
    block.irPath.fill(u'\0');
    const std::u16string path = platform::utf8ToUtf16Lenient(cache.responsePath.string());
    std::copy_n(path.begin(), std::min<std::size_t>(path.size(), block.irPath.size() - 1), block.irPath.begin());

    // Comes last because the choice compares the file's block with this one, whose response fields
    // must be filled by then.
    block.irRequestGeneration = tw::chooseIrRequestGeneration(inFile, block);
}

}  // namespace zemb
