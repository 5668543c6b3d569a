/*
 * Converts stereo clips to the player's rate, block by block. openDecoderWith vets the rates and
 * wraps a source in a Decoder, whose read pulls through SincResampler and counts delivered frames
 * for progress. The resampler keeps a sliding history of source frames: fill extends it, read
 * weighs a window of it around a fractional position, then trims what lies behind. buffered_, end_
 * and position_ all count from the start of that history, so trimming must shift them together.
 */
#include "soundboard/clip_decoder.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string_view>

namespace soundboard {

namespace {

constexpr int kPhases = 256;
constexpr std::uint64_t kMinimumRead = 1024;
// Consumed input is dropped only when this much can go at once, so the copy stays rare.
constexpr std::uint64_t kCompactAbove = 8192;
// The highest source rate a clip may have (as the WAVE reader's): the filter's width grows with the
// ratio of the rates, so a header claiming billions of frames per second would otherwise ask for
// gigabytes of filter table before a single frame is read.
constexpr std::uint32_t kHighestClipSourceRate = 768000;

}  // namespace

// Sums the power series of the modified Bessel function I0, deriving each term from the last,
// until a term no longer matters to the sum. For x = 0 the result is exactly 1.
double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k <= 39; ++k) {
        const double r = x / (2.0 * k);
        term *= r * r;
        sum += term;
        if (term < 1e-12 * sum) break;
    }
    return sum;
}

SincResampler::SincResampler(std::uint32_t sourceRate, std::uint32_t targetRate)
    : sourceRate_(sourceRate), targetRate_(targetRate),
      step_(static_cast<double>(sourceRate) / std::max<std::uint32_t>(targetRate, 1)) {
    if (sourceRate == targetRate) return;
    // When the rate goes down, the cutoff drops with it so that high tones do not fold back, and
    // the filter widens to match. 96000 to 48000 gives 0.47 and a half width of ceil(24 / 0.47) =
    // 52; 44100 to 48000 gives 0.94 and 26. The target rate must not be 0 here.
    const double cutoff = std::min(static_cast<double>(targetRate) / sourceRate, 1.0) * 0.94;
    const int n = static_cast<int>(std::ceil(24.0 / cutoff));
    halfWidth_ = n;
    // One row more than there are phases, so blending from row 255 still has a neighbour.
    table_.resize(static_cast<std::size_t>(kPhases + 1) * 2 * n);
    const double windowScale = 1.0 / besselI0(9.0);
    for (int p = 0; p <= kPhases; ++p)
        for (int j = 0; j < 2 * n; ++j) {
            const double d = (j - n + 1) - static_cast<double>(p) / kPhases;
            const double x = d * cutoff;
            const double sinc = std::abs(x) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            const double u = d / n;
            // Kaiser window: 1 at the centre, falling towards the edges. The test also keeps the
            // square root's argument from going negative.
            const double window = std::abs(u) >= 1.0 ? 0.0 : besselI0(9.0 * std::sqrt(1.0 - u * u)) * windowScale;
            table_[static_cast<std::size_t>(p) * 2 * n + j] = static_cast<float>(sinc * cutoff * window);
        }
    // Silence of n frames stands before the clip, so the first output, centred on the clip's first
    // frame, has a full left half.
    history_.assign(2ull * n, 0.0f);
    buffered_ = end_ = static_cast<std::uint64_t>(n);
    position_ = n;
}

// Extends the history to at least `frames` frames. Real frames advance buffered_ and end_ alike;
// once the source returns 0, only buffered_ grows, with silence, so end_ still marks where the
// clip stops.
void SincResampler::fill(audio_decode::SourceDecoder& source, std::uint64_t frames) {
    while (buffered_ < frames) {
        const std::uint64_t r = std::max(kMinimumRead, frames - buffered_);
        history_.resize(2 * (buffered_ + r), 0.0f);
        if (!exhausted_) {
            const std::uint32_t got = source.read(history_.data() + 2 * buffered_, static_cast<std::uint32_t>(r));
            if (got > 0) {
                buffered_ += got;
                end_ += got;
                history_.resize(2 * buffered_);
                continue;
            }
            exhausted_ = true;
            // What a failed read left in the room is replaced by the filter's silent tail.
            std::fill(history_.begin() + static_cast<std::ptrdiff_t>(2 * buffered_), history_.end(), 0.0f);
        }
        buffered_ += r;
    }
}

std::uint32_t SincResampler::read(audio_decode::SourceDecoder& source, float* out, std::uint32_t frames) {
    if (halfWidth_ == 0) return source.read(out, frames);
    const int n = halfWidth_;
    const int taps = 2 * n;
    std::uint32_t written = 0;
    for (; written < frames; ++written) {
        const auto b = static_cast<std::uint64_t>(std::floor(position_));
        // The window spans frames b - n + 1 to b + n, hence b + n + 1 frames.
        fill(source, b + n + 1);
        if (exhausted_ && position_ >= static_cast<double>(end_)) break;
        const double phase = (position_ - static_cast<double>(b)) * kPhases;
        // A fraction of 0.3 gives phase 76.8: row 76, blended 0.8 of the way to row 77.
        const int k = std::min(static_cast<int>(phase), kPhases - 1);
        const float f = static_cast<float>(phase - k);
        const float* row = table_.data() + static_cast<std::size_t>(k) * taps;
        const float* next = row + taps;
        const float* frame = history_.data() + 2 * (b - n + 1);
        float left = 0.0f, right = 0.0f;
        for (int j = 0; j < taps; ++j) {
            const float tap = row[j] + (next[j] - row[j]) * f;
            left += tap * frame[2 * j];
            right += tap * frame[2 * j + 1];
        }
        out[2ull * written] = left;
        out[2ull * written + 1] = right;
        position_ += step_;
    }
    // The first frame the next window needs. The upper test keeps the erase inside the buffer when
    // a large step has carried the position beyond what was read.
    const double drop = std::floor(position_) - n + 1;
    if (drop > static_cast<double>(kCompactAbove) && drop < static_cast<double>(buffered_)) {
        const auto d = static_cast<std::uint64_t>(drop);
        history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(2 * d));
        buffered_ -= d;
        end_ -= std::min(d, end_);
        position_ -= static_cast<double>(d);
    }
    return written;
}

Decoder::Decoder(std::unique_ptr<audio_decode::SourceDecoder> source, std::uint32_t targetRate)
    : source_(std::move(source)), resampler_(source_->sampleRate(), targetRate), targetRate_(targetRate),
      totalFrames_(source_->frameCount() * targetRate / std::max<std::uint32_t>(source_->sampleRate(), 1)) {}

std::uint32_t Decoder::read(float* out, std::uint32_t frames) {
    const std::uint32_t got = resampler_.read(*source_, out, frames);
    // A float file may hold infinities and NaNs: silence in their place, never a poisoned mix.
    for (std::size_t i = 0; i < 2 * std::size_t{got}; ++i)
        if (!std::isfinite(out[i])) out[i] = 0.0f;
    framesRead_ += got;
    return got;
}

float Decoder::progress() const {
    if (totalFrames_ == 0) return 0.0f;
    return std::min(1.0f, static_cast<float>(static_cast<double>(framesRead_) / static_cast<double>(totalFrames_)));
}

DecoderFactory openDecoderWith(SourceFactory sourceFactory) {
    return [factory = std::move(sourceFactory)](const std::filesystem::path& path,
                                                std::uint32_t targetRate) -> std::unique_ptr<Decoder> {
        if (!factory || targetRate == 0) return nullptr;
        auto source = factory(path);
        // Rejected before the constructor sizes the filter: 768000 to 48000 already takes a half
        // width of 409.
        if (!source || source->sampleRate() == 0 || source->sampleRate() > kHighestClipSourceRate) return nullptr;
        return std::make_unique<Decoder>(std::move(source), targetRate);
    };
}

bool isSupportedSoundFile(const std::filesystem::path& path) {
    static constexpr std::array<std::string_view, 9> kExtensions{".wav", ".flac", ".mp3", ".m4a", ".aac",
                                                                ".ogg", ".oga",  ".opus", ".wma"};
    const std::string extension = audio_decode::lowercaseExtension(path);
    return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

}  // namespace soundboard
