// A pad's whole clip: a 3-minute stereo MP3 at 44.1 kHz decoded and resampled to 48 kHz by the
// soundboard's default source factory and clip decoder, beside the ffmpeg program decoding and
// resampling the same file to 32-bit float at 48 kHz (`ffmpeg -i … -ar 48000 -f f32le`) in the
// same run. The MP3 is made once with ffmpeg; without ffmpeg both are skipped.
#include "soundboard/clip_decoder.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::filesystem::path& clipPath() {
    static const std::filesystem::path path = [] {
        const auto file = std::filesystem::temp_directory_path() / "zemb-bench-soundboard-3min.mp3";
        if (!std::filesystem::exists(file))
            std::system(("ffmpeg -y -loglevel quiet -f lavfi -i sine=frequency=440:sample_rate=44100:duration=180 "
                         "-f lavfi -i sine=frequency=660:sample_rate=44100:duration=180 "
                         "-filter_complex amerge=inputs=2 -c:a libmp3lame -b:a 192k " + file.string())
                            .c_str());
        return file;
    }();
    return path;
}

bool haveFfmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

void BM_PadClipDecodeAndResample(benchmark::State& state) {
    if (!haveFfmpeg() || !std::filesystem::exists(clipPath())) {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    const auto factory = soundboard::openDecoderWith(soundboard::defaultSourceFactory());
    std::vector<float> block(2 * 480);
    std::uint64_t frames = 0;
    for (auto _ : state) {
        auto decoder = factory(clipPath(), 48000);
        frames = 0;
        for (std::uint32_t got = 480; got == 480;) {
            got = decoder->read(block.data(), 480);
            frames += got;
        }
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_PadClipDecodeAndResample)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_PeerFfmpegDecodeAndResample(benchmark::State& state) {
    if (!haveFfmpeg() || !std::filesystem::exists(clipPath())) {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    const std::string command = "ffmpeg -loglevel quiet -threads 1 -i " + clipPath().string() +
                                " -ar 48000 -f f32le -y /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
}
BENCHMARK(BM_PeerFfmpegDecodeAndResample)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
