// A convolution named by a publication: its response prepared at the endpoint's rate into a file
// named after its content, which the object's own loader accepts.
#include "audio_backend/convolution_preparation.hpp"
#include "audio_backend/runtime_publication.hpp"
#include "audio_backend/windows_apo_backend.hpp"

#include "backend_sandbox.hpp"
#include "platform/audio_endpoints.hpp"
#include "platform/faults.hpp"
#include "silent_flac.hpp"
#include "dsp/impulse_response.hpp"
#include "platform/text.hpp"
#include "soundboard/audio_file_loading.hpp"
#include "tallomir/windows/apo-runtime/stages/convolution_response_file.hpp"
#include "tallomir/windows/machine_data_folder.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace zemb {
namespace {

namespace tw = tallomir::windows;

class ConvolutionPublicationTest : public test::BackendSandboxTest {
protected:
    static std::string readWholeFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A stereo room at 44.1 kHz: 2000 frames, an impulse at frame 10.
    static audio_decode::LoadedAudio room() {
        audio_decode::LoadedAudio audio;
        audio.sampleRate = 44100;
        audio.channels = 2;
        audio.frames = 2000;
        audio.samples.assign(2 * 2000, 0.0f);
        audio.samples[2 * 10] = 1.0f;
        return audio;
    }
    // A profile's publication whose convolution names `source`.
    static RuntimePublication convolutionOf(const std::filesystem::path& source) {
        RuntimePublication publication;
        publication.enabled = true;
        publication.hasProfile = true;
        publication.hasEffects = true;
        publication.convolution.enabled = true;
        publication.convolution.sourcePath = source.string();
        return publication;
    }
    std::uint32_t sequenceOf(const std::string& id) {
        const std::string bytes = readWholeFile(tw::runtimeControlFilePath(id));
        std::uint32_t sequence = 0;
        std::memcpy(&sequence, bytes.data() + 8, 4);
        return sequence;
    }
};

// A convolution source is prepared at the endpoint's rate into a response file named after its
// content, which the object's own loader accepts; an unchanged source is not prepared again and
// keeps the request generation, a changed one gets a new response and a new generation.
TEST_F(ConvolutionPublicationTest, AConvolutionResponseIsPreparedOnceAndNamedByItsContent) {
    createRuntimeFile(renderId());
    audio_decode::LoadedAudio room = ConvolutionPublicationTest::room();
    room.samples[2 * 10 + 1] = 0.5f;
    room.samples[2 * 300] = 0.25f;
    const auto source = temporary_->path() / "room.wav";
    ASSERT_TRUE(audio_decode::writeWavFloat(source, room));
    RuntimePublication publication = convolutionOf(source);
    publication.convolution.wet = 0.75f;
    publication.convolution.normalize = false;
    auto block = [&] {
        const std::string bytes = readWholeFile(tw::runtimeControlFilePath(renderId()));
        return tw::copyRuntimeControlBlockFromView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    };
    WindowsAPOBackend backend;
    ASSERT_TRUE(backend.publishNativeRuntime(renderId(), publication, EndpointDirection::Render));
    const tw::RuntimeControlBlock first = block();
    EXPECT_EQ(first.convolutionEnabled, 1u);
    EXPECT_EQ(first.irSampleRate, 48000u);
    EXPECT_EQ(first.irChannels, 2u);
    EXPECT_EQ(first.partitioned, first.irFrames > 512 ? 1u : 0u);
    EXPECT_FLOAT_EQ(first.wet, 0.75f);
    EXPECT_FLOAT_EQ(first.dry, 0.25f);
    EXPECT_NE(first.irRequestGeneration, 0u);
    const std::filesystem::path response = convolutionResponsePath(first.irDigest);
    EXPECT_EQ(platform::utf16ToUtf8Lenient(std::u16string(first.irPath.data())), response.string());
    const std::string image = readWholeFile(response);
    EXPECT_EQ(image.size(), first.irFileBytes);
    const ImpulseResponseResult read = readImpulseResponseFile(
        std::span(reinterpret_cast<const std::uint8_t*>(image.data()), image.size()));
    ASSERT_EQ(read.status, ImpulseResponseStatus::Ok);
    EXPECT_EQ(read.response.sampleRate, 48000u);
    EXPECT_EQ(read.identity, first.irDigest);
    EXPECT_EQ(read.response.peakFrame, 11u);  // frame 10 of 44.1 kHz lands near 10.9 at 48 kHz
    EXPECT_EQ(tw::loadConvolutionResponse(first, tw::convolutionResponsesDirectory()).refusal,
              tw::ResponseFileRefusal::None);
    EXPECT_EQ(backend.queryConvolutionLoadState(renderId()).state, 1u);  // asked, not yet loaded

    // Unchanged: the response file stays as it was and nothing is published.
    const auto written = std::filesystem::last_write_time(response);
    const std::uint32_t sequence = sequenceOf(renderId());
    ASSERT_TRUE(backend.publishNativeRuntime(renderId(), publication, EndpointDirection::Render));
    EXPECT_EQ(sequenceOf(renderId()), sequence);
    EXPECT_EQ(std::filesystem::last_write_time(response), written);

    // A changed source: another response under another name, and a new generation.
    room.samples[2 * 300] = -0.5f;
    ASSERT_TRUE(audio_decode::writeWavFloat(source, room));
    std::filesystem::last_write_time(source, std::filesystem::last_write_time(source) + std::chrono::seconds(2));
    ASSERT_TRUE(backend.publishNativeRuntime(renderId(), publication, EndpointDirection::Render));
    const tw::RuntimeControlBlock second = block();
    EXPECT_NE(second.irDigest, first.irDigest);
    EXPECT_EQ(second.irRequestGeneration, first.irRequestGeneration + 1);
    EXPECT_TRUE(std::filesystem::exists(convolutionResponsePath(second.irDigest)));
    EXPECT_TRUE(std::filesystem::exists(response));  // never deleted here
}

// The endpoint's rate changes while a publication runs, at whichever of its reads of the format:
// the response is prepared for the rate the block is written for, and the publication goes through.
TEST_F(ConvolutionPublicationTest, AResponseFollowsARateThatChangesDuringThePublication) {
    createRuntimeFile(renderId());
    const auto source = temporary_->path() / "room.wav";
    ASSERT_TRUE(audio_decode::writeWavFloat(source, room()));
    const RuntimePublication publication = convolutionOf(source);
    auto endpoint = platform::AudioEndpoint::find(renderId());
    ASSERT_TRUE(endpoint);
    std::string hex;
    for (const std::uint8_t byte : platform::floatDeviceFormat(96000, 2)) {
        static const char kDigits[] = "0123456789abcdef";
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    const std::filesystem::path script = root() / "faults.json";
    platform::setEnvironmentVariable(platform::kScriptedFaultsVariable, "1");
    bool changed = true;
    for (int reads = 0; changed && reads < 100; ++reads) {
        SCOPED_TRACE("the rate changes before read " + std::to_string(reads + 1));
        ASSERT_TRUE(platform::setEndpointProperty(renderId(), platform::PKEY_AudioEngine_DeviceFormat,
                                                  platform::REG_BINARY, platform::floatDeviceFormat(48000, 2)));
        const nlohmann::json change = {{"value", platform::PKEY_AudioEngine_DeviceFormat},
                                       {"type", platform::REG_BINARY},
                                       {"hex", hex}};
        const nlohmann::json fault = {{"operation", "registry-read"},
                                      {"path", "HKLM\\" + endpoint->propertiesKey()},
                                      {"skip", reads},
                                      {"count", 1},
                                      {"change", change}};
        std::ofstream(script) << nlohmann::json{{"faults", {fault}}}.dump();
        WindowsAPOBackend backend;
        EXPECT_TRUE(backend.publishNativeRuntime(renderId(), publication, EndpointDirection::Render));
        const std::string bytes = readWholeFile(tw::runtimeControlFilePath(renderId()));
        const tw::RuntimeControlBlock block =
            tw::copyRuntimeControlBlockFromView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        EXPECT_EQ(block.irSampleRate, block.formatSampleRate);
        changed = nlohmann::json::parse(readWholeFile(script))["faults"][0]["count"] == 0;
    }
    EXPECT_FALSE(changed) << "every read of the format was passed";
    std::filesystem::remove(script);
    platform::setEnvironmentVariable(platform::kScriptedFaultsVariable, std::nullopt);
}

// Preparing a long response takes seconds; the runtime lock's other holders (the convolution
// state query of the System EQ reports, the capture tap, the microphone's publication) do not
// wait for it. The query is made once the preparation has opened the source, and returns before
// any response file is written.
TEST_F(ConvolutionPublicationTest, TheRuntimeLockIsNotHeldWhileAResponseIsPrepared) {
    createRuntimeFile(renderId());
    createRuntimeFile(captureId());
    audio_decode::LoadedAudio hall;
    hall.sampleRate = 44100;
    hall.channels = 2;
    hall.frames = 44100 * 60;
    hall.samples.assign(std::size_t{2} * hall.frames, 0.0f);
    hall.samples[0] = 1.0f;
    const auto source = temporary_->path() / "hall.wav";
    ASSERT_TRUE(audio_decode::writeWavFloat(source, hall));
    hall.samples = {};
    const RuntimePublication publication = convolutionOf(source);
    auto responsesWritten = [] {
        std::error_code error;
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(tw::convolutionResponsesDirectory(), error))
            count += entry.path().extension() == ".eqir" ? 1 : 0;
        return count;
    };
    ASSERT_EQ(responsesWritten(), 0u);

    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, source.c_str(), IN_OPEN), 0);
    WindowsAPOBackend backend;
    std::atomic<bool> published{false};
    const int finished = eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(finished, 0);
    std::thread worker([&] {
        published = backend.publishNativeRuntime(renderId(), publication, EndpointDirection::Render);
        const std::uint64_t one = 1;
        EXPECT_EQ(write(finished, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    });
    // The preparation opens the source; a publication that ends first ends the wait as well.
    pollfd events[2] = {{watch, POLLIN, 0}, {finished, POLLIN, 0}};
    ASSERT_GE(poll(events, 2, -1), 1);
    EXPECT_TRUE(events[0].revents & POLLIN) << "the publication ended before it opened the source";
    close(watch);
    backend.queryConvolutionLoadState(renderId());
    EXPECT_EQ(responsesWritten(), 0u) << "the query waited for the whole preparation";
    // The microphone's chain, which the Input Correction tab publishes from its frame.
    RuntimePublication microphone;
    microphone.enabled = true;
    EXPECT_TRUE(backend.publishNativeRuntime(captureId(), microphone, EndpointDirection::Capture));
    EXPECT_EQ(responsesWritten(), 0u) << "the microphone's publication waited for the whole preparation";
    worker.join();
    close(finished);
    EXPECT_TRUE(published);
    EXPECT_EQ(responsesWritten(), 1u);
}

// The resident memory the process reached since the last reset ("VmHWM"), and the reset itself.
std::uint64_t peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A FLAC of silence is a few hundred kilobytes for many minutes: past the duration a response may
// have, or past its samples (eight channels at 176.4 kHz for 20 s are within three minutes, and
// would be 113 MB decoded), it is refused before or while it decodes, and a response within both
// is prepared holding a small multiple of its samples, not copies of every step at once.
TEST_F(ConvolutionPublicationTest, AResponseIsBoundedByItsDurationAndPreparedWithinASmallMultipleOfItsSamples) {
    constexpr std::uint64_t kRate = 48000;
    const auto framesOf = [](std::uint64_t seconds) { return seconds * kRate / 4096 * 4096; };
    const auto writeAs = [&](const std::string& name, const test::SilentFlac::Layout& layout) {
        const auto path = temporary_->path() / name;
        std::ofstream(path, std::ios::binary) << test::SilentFlac::make(layout);
        return path;
    };
    const auto write = [&](const std::string& name, std::uint64_t stated, std::uint64_t frames) {
        return writeAs(name, {10, 48000, 1, 4096, stated, frames});
    };
    // Rate code 2 is 176.4 kHz.
    const std::uint64_t wideFrames = 20 * 176400 / 16384 * 16384;
    const auto writeWide = [&](const std::string& name, std::uint64_t stated) {
        return writeAs(name, {2, 176400, 8, 16384, stated, wideFrames});
    };
    const std::uint64_t sampleBoundBytes = kMaxConvolutionResponseSamples * sizeof(float);
    ConvolutionSettings settings;
    settings.enabled = true;
    const std::uint64_t boundBytes = std::uint64_t{kMaxConvolutionResponseSeconds} * kRate * sizeof(float);
    struct Case {
        const char* name;
        std::filesystem::path file;
        bool prepared;
        std::uint64_t mostBytes;
    };
    const std::uint64_t twoMinutes = framesOf(120);
    // Decoding the long ones whole would take 518 and 230 MB before any copy. The bounds leave room
    // for the decoder's own start (64 MiB) and for a growing buffer's earlier blocks. A response
    // that is prepared holds only its decoded samples whole: it is resampled and sealed into its
    // file piece by piece (holding the resampled copy and its sealed bytes took six times as much).
    const Case cases[] = {
        {"45 minutes, stated", write("stated.flac", framesOf(45 * 60), framesOf(45 * 60)), false, 64u << 20},
        {"20 minutes, length unstated", write("unstated.flac", 0, framesOf(20 * 60)), false, 5 * boundBytes},
        {"2 minutes", write("two.flac", twoMinutes, twoMinutes), true, 2 * twoMinutes * sizeof(float)},
        {"8 channels at 176.4 kHz for 20 s, stated", writeWide("wide-stated.flac", wideFrames), false, 64u << 20},
        // Decoded up to the sample bound (66 MiB), with the decoder's start and a growing buffer's
        // last smaller block beside it.
        {"8 channels at 176.4 kHz for 20 s, length unstated", writeWide("wide-unstated.flac", 0), false,
         3 * sampleBoundBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.sourcePath = c.file.string();
        ConvolutionCache cache;
        resetPeakResident();
        const std::uint64_t before = peakResidentBytes();
        EXPECT_EQ(prepareConvolutionResponse(settings, 48000, cache), c.prepared);
        const std::uint64_t grown = peakResidentBytes() - before;
        EXPECT_LT(grown, c.mostBytes) << "peak grew by " << grown / (1 << 20) << " MiB";
        if (c.prepared) {
            EXPECT_EQ(cache.frames, twoMinutes);
            // The file sealed piece by piece is whole and named by its content.
            const std::string bytes = readWholeFile(cache.responsePath);
            EXPECT_EQ(bytes.size(), cache.responseSize);
            const auto read =
                readImpulseResponseFile(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
            EXPECT_EQ(read.status, ImpulseResponseStatus::Ok);
            EXPECT_EQ(read.identity, cache.digest);
        }
    }
    // Nothing staged is left beside it, from the refused files or the prepared one.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(tw::machineDataDirectory() / "convolution"))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left.size(), 1u) << testing::PrintToString(left);
}

// A response is bounded by the samples it has at the endpoint's rate, not by those of its file:
// three minutes of eight channels at 8 kHz (rate code 4) are 11.5 KB of FLAC and within the samples
// as they stand, and would be a response file of 262 MiB at 48 kHz. Refused before it is decoded,
// and nothing is written; twenty seconds of the same are prepared.
TEST_F(ConvolutionPublicationTest, AResponseIsBoundedByItsSamplesAtTheEndpointsRate) {
    const auto writeLow = [&](const std::string& name, std::uint64_t seconds) {
        const std::uint64_t frames = seconds * 8000 / 4096 * 4096;
        const auto path = temporary_->path() / name;
        std::ofstream(path, std::ios::binary) << test::SilentFlac::make({4, 8000, 8, 4096, frames, frames});
        return path;
    };
    struct Case {
        const char* name;
        std::filesystem::path file;
        bool prepared;
    };
    const Case cases[] = {
        {"179 s of eight channels at 8 kHz", writeLow("long.flac", 179), false},
        {"20 s of eight channels at 8 kHz", writeLow("short.flac", 20), true},
    };
    ConvolutionSettings settings;
    settings.enabled = true;
    const auto folder = tw::machineDataDirectory() / "convolution";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.sourcePath = c.file.string();
        ConvolutionCache cache;
        std::error_code error;
        std::filesystem::remove_all(folder, error);
        EXPECT_EQ(prepareConvolutionResponse(settings, 48000, cache), c.prepared);
        std::uint64_t written = 0;
        if (std::filesystem::exists(folder))
            for (const auto& entry : std::filesystem::directory_iterator(folder)) written += entry.file_size();
        if (c.prepared) {
            EXPECT_EQ(cache.channels, 8u);
            EXPECT_LE(std::uint64_t{cache.frames} * cache.channels, kMaxConvolutionResponseSamples);
            EXPECT_EQ(written, cache.responseSize);
        } else {
            EXPECT_EQ(written, 0u) << "a response of " << written / (1 << 20) << " MiB was written";
        }
    }
}

}  // namespace
}  // namespace zemb
