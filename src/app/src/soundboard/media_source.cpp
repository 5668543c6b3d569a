/*
 * Turns sound files into interleaved stereo floats at the file's own rate, pulling decoded blocks
 * from the platform's media reader. open must succeed before read, because it sets the channel
 * count that read divides by. read keeps the current block and a position in it between calls, so
 * block sizes and request sizes need not match.
 */
#include "soundboard/media_source.hpp"

#include "platform/media/media_files.hpp"
#include "audio_services/stereo_downmix.hpp"
#include "soundboard/downmix.hpp"

#include <algorithm>

namespace soundboard {

MediaFoundationSource::MediaFoundationSource() = default;
MediaFoundationSource::~MediaFoundationSource() = default;

bool MediaFoundationSource::open(const std::filesystem::path& path) {
    reader_ = platform::MediaAudioReader::open(path);
    if (!reader_) return false;
    const std::uint32_t rate = reader_->sampleRate();
    const std::uint32_t channels = reader_->channels();
    if (rate == 0 || channels < 1 || channels > 32) return false;
    sampleRate_ = rate;
    channels_ = channels;
    // The duration counts units of 100 ns: 2.5 s at 44100 Hz gives 44100 * 25000000 / 10000000 =
    // 110250 frames. Without a duration the total stays 0.
    if (const auto duration = reader_->duration100ns())
        totalFrames_ = static_cast<std::uint64_t>(rate) * *duration / 10000000ull;
    return true;
}

std::uint32_t MediaFoundationSource::read(float* out, std::uint32_t frames) {
    if (frames == 0 || !reader_) return 0;
    std::uint32_t delivered = 0;
    while (delivered < frames) {
        const std::uint64_t available = (buffer_.size() - consumed_) / channels_;
        if (available > 0) {
            const auto k = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames - delivered, available));
            zemb::downmixToStereo(buffer_.data() + consumed_, channels_, k, out + 2ull * delivered);
            consumed_ += static_cast<std::uint64_t>(k) * channels_;
            delivered += k;
            continue;
        }
        if (ended_) break;
        // No whole frame is left in the block, so the position restarts before the buffer is
        // refilled; a stale position beyond the new size would wrap the unsigned subtraction
        // above.
        consumed_ = 0;
        // Empty blocks (gaps, stream ticks) are read past.
        do {
            if (reader_->readBlock(buffer_) != platform::MediaAudioReader::Block::Samples) {
                buffer_.clear();
                ended_ = true;
                break;
            }
            // Cuts a trailing partial frame: 7 stereo samples become 6, and a block shorter than
            // one frame becomes empty and is read past.
            buffer_.resize(buffer_.size() / channels_ * channels_);
        } while (buffer_.empty());
        audio_decode::zeroNonFinite(buffer_.data(), buffer_.size());
    }
    return delivered;
}

std::unique_ptr<audio_decode::SourceDecoder> openMediaFoundationSource(const std::filesystem::path& path) {
    auto source = std::make_unique<MediaFoundationSource>();
    if (!source->open(path)) return nullptr;
    return source;
}

SourceFactory defaultSourceFactory() {
    return [](const std::filesystem::path& path) -> std::unique_ptr<audio_decode::SourceDecoder> {
        if (audio_decode::isSupportedSourceExtension(path))
            if (auto source = audio_decode::openSourceDecoder(path)) return source;
        return openMediaFoundationSource(path);
    };
}

}  // namespace soundboard
