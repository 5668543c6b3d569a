// Sound files as the soundboard and the convolution loader open them: the first byte picks the
// file name's extension (which decides the decoder), the rest is the file. Each opened file is
// decoded for a bounded number of frames, through the built-in decoders, the media framework's
// stand-in and the resampler to the device's rate; short files are loaded whole.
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

void checkFinite(const float* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(samples[i])) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char* extension = kExtensions[data[0] % std::size(kExtensions)];
    const auto path = zemb::fuzz::writeScratchFile(std::string("sound") + extension, zemb::fuzz::asText(data + 1, size - 1));

    std::vector<float> frames(2 * 1024);
    if (auto source = audio_decode::openSourceDecoder(path)) {
        std::uint32_t total = 0;
        while (total < kFramesRead) {
            const std::uint32_t got = source->read(frames.data(), 1024);
            if (got == 0) break;
            if (got > 1024) std::abort();
            total += got;
        }
    }
    if (auto decoder = soundboard::openDecoderWith(soundboard::defaultSourceFactory())(path, 48000)) {
        std::uint32_t total = 0;
        while (total < kFramesRead) {
            const std::uint32_t got = decoder->read(frames.data(), 1024);
            if (got == 0) break;
            checkFinite(frames.data(), 2 * std::size_t{got});
            total += got;
        }
        (void)decoder->progress();
    }
    if (auto reader = platform::MediaAudioReader::open(path)) {
        std::vector<float> block;
        for (int i = 0; i < 64 && reader->readBlock(block) == platform::MediaAudioReader::Block::Samples; ++i) {
            if (block.size() % reader->channels() != 0) std::abort();
        }
    }
    (void)audio_decode::probeAudioFile(path, 2);
    if (size < 64 * 1024) {
        if (const auto loaded = audio_decode::loadAudioFileFloat(path, 2)) {
            if (loaded->samples.size() != std::size_t{loaded->frames} * loaded->channels) std::abort();
        }
    }
    return 0;
}
