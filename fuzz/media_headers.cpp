// Sound files as the soundboard and the convolution loader open them: the first byte picks the
// file name's extension (which decides the decoder), the rest is the file. Each opened file is
// decoded for a bounded number of frames, through the built-in decoders or the media framework's
// stand-in and the resampler to the device's rate, and loaded whole as a response is.
//
// Every path a file can take is run once per input: the soundboard's source is the built-in
// decoder or, failing that, the media framework, so the framework's reader is run on its own only
// when the soundboard did not already read the file through it; probing a file loads it whole, so
// the load stands for both.
#include "fuzz_input.hpp"
#include "platform/media/media_files.hpp"
#include "soundboard/audio_file_loading.hpp"
#include "soundboard/clip_decoder.hpp"
#include "soundboard/media_source.hpp"
#include "soundboard/source_decoder.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr const char* kExtensions[] = {".wav", ".ogg", ".opus", ".aiff", ".flac", ".mp3", ".m4a", ".wma"};
constexpr std::uint32_t kFramesRead = 24000;
constexpr std::uint32_t kBlockFrames = 1024;

void checkFinite(const float* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(samples[i])) std::abort();
}

// The soundboard's source as the resampler reads it, each read checked against what was asked.
class CheckedSource final : public audio_decode::SourceDecoder {
public:
    explicit CheckedSource(std::unique_ptr<audio_decode::SourceDecoder> source) : source_(std::move(source)) {}

    std::uint32_t sampleRate() const override { return source_->sampleRate(); }
    std::uint64_t frameCount() const override { return source_->frameCount(); }
    std::uint32_t read(float* out, std::uint32_t frames) override {
        const std::uint32_t got = source_->read(out, frames);
        if (got > frames) std::abort();
        return got;
    }

private:
    std::unique_ptr<audio_decode::SourceDecoder> source_;
};

// Whether the soundboard's source came from the media framework.
bool decodeAsTheSoundboard(const std::filesystem::path& path) {
    bool throughFramework = false;
    const auto checkedSources = [&](const std::filesystem::path& file) -> std::unique_ptr<audio_decode::SourceDecoder> {
        auto source = soundboard::defaultSourceFactory()(file);
        if (!source) return nullptr;
        throughFramework = dynamic_cast<soundboard::MediaFoundationSource*>(source.get()) != nullptr;
        return std::make_unique<CheckedSource>(std::move(source));
    };
    if (auto decoder = soundboard::openDecoderWith(checkedSources)(path, 48000)) {
        std::vector<float> frames(2 * kBlockFrames);
        std::uint32_t total = 0;
        while (total < kFramesRead) {
            const std::uint32_t got = decoder->read(frames.data(), kBlockFrames);
            if (got == 0) break;
            if (got > kBlockFrames) std::abort();
            checkFinite(frames.data(), 2 * std::size_t{got});
            total += got;
        }
        (void)decoder->progress();
    }
    return throughFramework;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char* extension = kExtensions[data[0] % std::size(kExtensions)];
    const auto path = zemb::fuzz::writeScratchFile(std::string("sound") + extension, zemb::fuzz::asText(data + 1, size - 1));

    if (!decodeAsTheSoundboard(path)) {
        if (auto reader = platform::MediaAudioReader::open(path)) {
            std::vector<float> block;
            for (int i = 0; i < 64 && reader->readBlock(block) == platform::MediaAudioReader::Block::Samples; ++i) {
                if (block.size() % reader->channels() != 0) std::abort();
            }
        }
    }
    if (const auto loaded = audio_decode::loadAudioFileFloat(path, 2)) {
        if (loaded->samples.size() != std::size_t{loaded->frames} * loaded->channels) std::abort();
    }
    return 0;
}
