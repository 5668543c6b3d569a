// Zembroline playing pads of three formats by their global shortcuts on a sandbox machine whose
// audio service runs audiodg.exe with the processing object on the microphone. The pads hold an
// Ogg Opus, an MP3 (44.1 kHz) and a FLAC file made here with Debian's encoders; each shortcut is
// pressed through XTest while a window of another application has the focus. What an application
// records from the microphone, read here as the engine delivers it, carries each pad at its level,
// the loud one held by the peak limiter at -1 dBFS; hear-back plays each pad on the speakers at
// the hear-back volume; muting the microphone stops its feed while the pad goes on playing, and
// unmuting brings it back. Another application holds one pad's shortcut, and the log says so.
#include "platform/audio_client.hpp"
#include "platform/audio_effect_slots.hpp"
#include "platform/audio_endpoints.hpp"
#include "platform/audio_files.hpp"
#include "platform/com/guid.hpp"
#include "platform/com/runtime.hpp"
#include "platform/folders.hpp"
#include "platform/hotkeys.hpp"
#include "platform/registry.hpp"
#include "platform/security.hpp"
#include "platform/sandbox.hpp"
#include "platform/services.hpp"
#include "platform/shared_file.hpp"
#include "program_under_display.hpp"
#include "soundboard/feed_transport.hpp"
#include "soundboard_test_support.hpp"
#include "tallomir/windows/apo-runtime/apo_classes.hpp"
#include "tallomir/windows/apo-runtime/stages/soundboard_feed.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/runtime_control_block.hpp"
#include "tallomir/windows/runtime_control_file.hpp"
#include "tallomir/windows/runtime_control_writer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>

// After the test framework: Xlib defines None and Bool as macros.
#include "program/other_application.hpp"

namespace pad_formats_program_test_cases {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000;       // the microphone's and the speakers' engine rate
constexpr float kCeiling = 0.89125f;         // the limiter's -1 dBFS
constexpr float kSilence = 0.02f;            // below this a frame counts as silent
constexpr float kHearVolume = 0.5f;
constexpr std::uint32_t kVkF7 = 0x76, kVkF8 = 0x77, kVkF9 = 0x78, kVkF10 = 0x79;

// Waits on another process's progress, which no event here announces.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
    for (const auto until = Clock::now() + limit; !done();) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

float decibelsToGain(float db) { return std::pow(10.0f, db / 20.0f); }

// A 1 kHz sine, alike on both channels, with 20 ms fades so that no codec rings at its edges.
std::vector<float> fadedSine(std::uint32_t rate, double seconds, float amplitude) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    const auto fade = static_cast<std::size_t>(0.02 * rate);
    std::vector<float> samples(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double edge = std::min({1.0, double(i) / fade, double(frames - 1 - i) / fade});
        const auto x = static_cast<float>(amplitude * edge * std::sin(2 * std::numbers::pi * 1000.0 * i / rate));
        samples[2 * i] = samples[2 * i + 1] = x;
    }
    return samples;
}

// One pad of the board: its file as an encoder made it, its gain and shortcut.
struct PadFile {
    const char* name;
    const char* encoder;
    const char* command;  // %IN% a float WAVE, %IN16% its 16-bit copy, %OUT% the pad's file
    std::uint32_t rate;
    double seconds;
    float amplitude;
    float gainDb;
    std::uint32_t virtualKey;
    KeySym key;
    float level() const { return amplitude * decibelsToGain(gainDb); }
};

const PadFile kOpus{"voice.opus", "opusenc", "opusenc --quiet --bitrate 160 %IN16% %OUT%", 48000, 8.0, 0.5f, 0.0f,
                    kVkF7, XK_F7};
const PadFile kMp3{"jingle.mp3", "ffmpeg", "ffmpeg -nostdin -y -i %IN% -c:a libmp3lame -b:a 192k %OUT%", 44100, 1.0,
                   0.5f, -6.0f, kVkF8, XK_F8};
const PadFile kFlac{"horn.flac", "flac", "flac -s -f -o %OUT% %IN16%", 48000, 1.0, 0.9f, 6.0f, kVkF9, XK_F9};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Frame levels one thread appends while others read them: blocks that never move, and a count
// published once a frame is in place, so that no reader holds up the recording thread. A recording
// thread held up for longer than its capture stream's two seconds loses what the microphone gave.
class LevelLog {
public:
    std::size_t size() const { return count_.load(std::memory_order_acquire); }
    float operator[](std::size_t i) const { return blocks_[i / kBlockFrames][i % kBlockFrames]; }
    // The appending thread's alone; false once the log is full.
    bool push(float level) {
        const std::size_t n = count_.load(std::memory_order_relaxed);
        if (n == kBlockFrames * blocks_.size()) return false;
        auto& block = blocks_[n / kBlockFrames];
        if (!block) block = std::make_unique<float[]>(kBlockFrames);
        block[n % kBlockFrames] = level;
        count_.store(n + 1, std::memory_order_release);
        return true;
    }

private:
    static constexpr std::size_t kBlockFrames = kRate;
    std::array<std::unique_ptr<float[]>, 600> blocks_;  // ten minutes at the engine rate
    std::atomic<std::size_t> count_{0};
};

// The microphone as an application records it: a capture stream of this process, drained on its
// own thread, keeping each frame's largest channel magnitude.
class MicrophoneRecording {
public:
    explicit MicrophoneRecording(std::string endpointId) : thread_([this, id = std::move(endpointId)] { run(id); }) {}
    ~MicrophoneRecording() {
        stop_ = true;
        thread_.join();
    }
    bool running() const { return running_; }
    std::string problem() const {
        std::lock_guard lock(mutex_);
        return problem_;
    }
    std::uint32_t sampleRate() const { return rate_; }
    const LevelLog& levels() const { return levels_; }
    std::size_t frames() const { return levels_.size(); }

private:
    void fail(const std::string& text) {
        std::lock_guard lock(mutex_);
        problem_ = text;
    }
    void run(const std::string& id) {
        const auto endpoint = platform::AudioEndpoint::find(id);
        if (!endpoint) return fail("no microphone " + id);
        // The audio service's engine answers once its process is up.
        std::unique_ptr<platform::AudioClient> client;
        for (const auto until = Clock::now() + 30s;
             platform::AudioClient::activate(*endpoint, client) != platform::S_OK || !client;) {
            if (stop_ || Clock::now() > until) return fail("the microphone could not be activated");
            std::this_thread::sleep_for(50ms);
        }
        platform::com::WAVEFORMATEXTENSIBLE mix{};
        client->getMixFormat(mix);
        const std::uint32_t channels = mix.Format.nChannels;
        rate_ = mix.Format.nSamplesPerSec;
        platform::AudioStreamEvent event;
        if (client->initialize(platform::AUDCLNT_SHAREMODE_SHARED, platform::AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                               20'000'000, 0, &mix.Format) != platform::S_OK ||
            client->setEventHandle(&event) != platform::S_OK || client->start() != platform::S_OK)
            return fail("the microphone's capture stream did not start");
        running_ = true;
        while (!stop_) {
            if (!event.wait(200)) continue;
            std::uint32_t packet = 0;
            while (client->getNextPacketSize(packet) == platform::S_OK && packet > 0) {
                std::uint8_t* data = nullptr;
                std::uint32_t frames = 0, flags = 0;
                if (client->getBuffer(&data, frames, flags) != platform::S_OK) break;
                const auto* samples = reinterpret_cast<const float*>(data);
                const bool silent = (flags & platform::AUDCLNT_BUFFERFLAGS_SILENT) != 0;
                for (std::uint32_t f = 0; f < frames; ++f) {
                    float level = 0.0f;
                    for (std::uint32_t c = 0; !silent && c < channels; ++c)
                        level = std::max(level, std::abs(samples[std::size_t{f} * channels + c]));
                    if (!levels_.push(level)) return fail("the recording outgrew its log");
                }
                client->releaseCaptureBuffer(frames);
            }
        }
        client->stop();
    }

    mutable std::mutex mutex_;
    LevelLog levels_;
    std::string problem_;
    std::atomic<std::uint32_t> rate_{0};
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A stretch of sound between silences in a list of frame levels.
struct Sound {
    std::size_t start = 0, end = 0;  // first and one past the last frame above silence
    float peak = 0.0f;
};

// The first sound at or after `from` that is followed by `quietFrames` of silence.
template <typename Levels>
std::optional<Sound> finishedSound(const Levels& levels, std::size_t from, std::size_t quietFrames) {
    Sound sound;
    std::size_t i = from;
    while (i < levels.size() && levels[i] <= kSilence) ++i;
    if (i == levels.size()) return std::nullopt;
    sound.start = sound.end = i;
    for (; i < levels.size(); ++i) {
        if (levels[i] > kSilence) {
            sound.end = i + 1;
            sound.peak = std::max(sound.peak, levels[i]);
        } else if (i - sound.end + 1 >= quietFrames) {
            return sound;
        }
    }
    return std::nullopt;
}

template <typename Levels>
float peakOf(const Levels& levels, std::size_t from, std::size_t to) {
    float peak = 0.0f;
    for (std::size_t i = from; i < std::min(to, levels.size()); ++i) peak = std::max(peak, levels[i]);
    return peak;
}

class PadFormatsProgram : public zemb::test::ProgramUnderDisplay {
protected:
    PadFormatsProgram() : ProgramUnderDisplay("zemb-soundboard-formats") {}

    void SetUp() override {
        ProgramUnderDisplay::SetUp();
        if (IsSkipped()) return;
        for (const PadFile* pad : {&kOpus, &kMp3, &kFlac})
            if (!zemb::test::toolInstalled(pad->encoder)) GTEST_SKIP() << pad->encoder << " is not installed";
        savedToken_ = platform::environmentVariable("ZEMB_PLATFORM_TOKEN");
        auto sandbox = platform::PlatformSandbox::create(root(), fs::path(AUDIODG_PROGRAM));
        ASSERT_TRUE(sandbox) << sandbox.status().message;
        sandbox_.emplace(std::move(*sandbox));
        microphone_ = sandbox_->endpoints()[2].id;
        attachObjectToTheMicrophone();

        json pads = json::array();
        for (const PadFile* pad : {&kOpus, &kMp3, &kFlac}) {
            const fs::path file = encode(*pad);
            ASSERT_TRUE(fs::exists(file)) << pad->command;
            pads.push_back(padEntry(file, pad->gainDb, pad->virtualKey));
        }
        // A fourth pad whose shortcut another application holds.
        pads.push_back(padEntry(base_ / kMp3.name, 0.0f, kVkF10));

        fs::create_directories(settingsFolder());
        std::ofstream(settingsFolder() / "app_settings.json")
            << json{{"gpuChecked", true}, {"hardwareAcceleration", false}}.dump();
        const fs::path general = base_ / "docs" / "Zembroline" / "Input Correction" / "General";
        fs::create_directories(general);
        std::ofstream(general / "soundboard.json") << json{{"schema", 1},
                                                           {"padCount", 4},
                                                           {"hearBack", true},
                                                           {"hearVolume", kHearVolume},
                                                           {"outputVolume", 1.0},
                                                           {"pads", pads}}
                                                          .dump();
    }
    void TearDown() override {
        for (auto& child : children_)
            if (!child.exitStatus()) child.kill();
        children_.clear();
        sandbox_.reset();
        ProgramUnderDisplay::TearDown();
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", savedToken_);
    }

    static json padEntry(const fs::path& file, float gainDb, std::uint32_t key) {
        return {{"clip", file.string()},
                {"gainDb", gainDb},
                {"hotkeyModifiers", platform::MOD_CONTROL | platform::MOD_SHIFT},
                {"hotkeyKey", key},
                {"playMode", "restart"}};
    }

    fs::path encode(const PadFile& pad) {
        const fs::path source = base_ / (std::string(pad.name) + ".source.wav");
        const fs::path source16 = base_ / (std::string(pad.name) + ".source16.wav");
        const fs::path out = base_ / pad.name;
        EXPECT_TRUE(zemb::test::writeStereoWav(source, pad.rate, fadedSine(pad.rate, pad.seconds, pad.amplitude)));
        EXPECT_TRUE(zemb::test::runQuietly("ffmpeg -nostdin -y -i " + source.string() + " -c:a pcm_s16le " +
                                           source16.string()));
        std::string command = replaced(pad.command, "%IN16%", source16.string());
        command = replaced(command, "%IN%", source.string());
        EXPECT_TRUE(zemb::test::runQuietly(replaced(command, "%OUT%", out.string()))) << command;
        return out;
    }

    // The object in the microphone's effect slot, its runtime published with a neutral chain, and
    // the audio service started, as an attached and applied microphone stands on a user's machine.
    void attachObjectToTheMicrophone() {
        // The machine's classes and effect keys are SYSTEM's to change.
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", std::string(platform::kSystemToken));
        for (const auto& clsid : {tallomir::apo::kEndpointEffectClass, tallomir::apo::kModeEffectClass,
                                  tallomir::apo::kStreamEffectClass})
            ASSERT_TRUE(platform::com::registerInprocServer(clsid, TALLOMIR_APO_LIBRARY));
        const fs::path control = tallomir::windows::runtimeControlFilePath(microphone_);
        ASSERT_TRUE(platform::createSharedRuntimeFile(control, tallomir::windows::kRuntimeFileBytes));
        {
            auto file = platform::openSharedFile(control, platform::MapAccess::ReadWrite);
            ASSERT_TRUE(file) << file.status().message;
            ASSERT_TRUE(tallomir::windows::initRuntimeControlFile(*file, tallomir::windows::kRuntimeFileBytes));
            auto view = file->map(platform::MapAccess::ReadWrite);
            ASSERT_TRUE(view);
            auto block = tallomir::windows::initRuntimeControlBlock();
            block.enabled = 1;
            block.sampleRate = kRate;
            block.preampLinear = 1.0f;
            ASSERT_NE(tallomir::windows::publishControlBlock(view->data(), view->size(), block,
                                                             tallomir::windows::PitchAcknowledgementWrite::Copy),
                      0u);
        }
        const auto endpoint = platform::AudioEndpoint::find(microphone_);
        ASSERT_TRUE(endpoint);
        auto key = platform::openRegistryKey(platform::RegistryHive::LocalMachine, endpoint->fxPropertiesKey(),
                                             platform::KEY_SET_VALUE);
        ASSERT_TRUE(key) << key.status().message;
        ASSERT_TRUE(platform::setRegistryValue(
            *key, platform::kEffectSlotPrefix + std::string("7"), platform::REG_SZ,
            platform::registryStringBytes(platform::com::guidToString(tallomir::apo::kEndpointEffectClass))));
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        ASSERT_TRUE(platform::startService("Audiosrv"));
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "user");
    }

    // The speakers' sink: every level the engine wrote since the count `from`.
    std::vector<float> speakerLevelsSince(std::uint64_t from, std::uint64_t& written) const {
        written = 0;
        const auto speakers = platform::defaultAudioEndpoint(platform::eRender, platform::eConsole);
        if (!speakers) return {};
        const auto sink = platform::readSinkRingFile(root() / "audio" / "sinks" / (speakers->fileKey() + ".f32"));
        if (!sink || sink->channels == 0) return {};
        written = sink->framesWritten;
        const std::size_t kept = sink->samples.size() / sink->channels;
        const std::size_t wanted = std::min<std::size_t>(kept, written > from ? written - from : 0);
        std::vector<float> levels;
        for (std::size_t f = kept - wanted; f < kept; ++f) {
            float level = 0.0f;
            for (std::uint32_t c = 0; c < sink->channels; ++c)
                level = std::max(level, std::abs(sink->samples[f * sink->channels + c]));
            levels.push_back(level);
        }
        return levels;
    }
    std::uint64_t speakerFrames() const {
        std::uint64_t written = 0;
        speakerLevelsSince(UINT64_MAX, written);
        return written;
    }
    // Waits until the speakers' last 0.2 s are silent, so one pad's hear-back is over before the next.
    bool speakersQuiet() const {
        return eventually(
            [&] {
                const std::uint64_t now = speakerFrames();
                std::uint64_t written = 0;
                const auto levels = speakerLevelsSince(now - std::min<std::uint64_t>(now, kRate / 5), written);
                return peakOf(levels, 0, levels.size()) <= kSilence;
            },
            20s);
    }

    // The microphone's soundboard feed, once the program has created and stamped it.
    bool mapFeed() {
        return eventually(
            [&] {
                auto file = platform::openSharedFile(system_audio::soundboardFeedPathFor(microphone_),
                                                     platform::MapAccess::ReadOnly);
                if (!file) return false;
                auto mapped = file->map(platform::MapAccess::ReadOnly);
                if (!mapped || !tallomir::windows::isValidSoundboardFeed(mapped->data(), mapped->size())) return false;
                feedView_.emplace(std::move(*mapped));
                return true;
            },
            30s);
    }
    bool feedActive() {
        auto* feed = reinterpret_cast<tallomir::windows::SoundboardFeedRecord*>(feedView_->data());
        return platform::sharedLoad(&feed->active) != 0;
    }

    std::optional<platform::PlatformSandbox> sandbox_;
    std::optional<std::string> savedToken_;
    std::optional<platform::MappedView> feedView_;
    std::string microphone_;
};

TEST_F(PadFormatsProgram, PadsOfThreeFormatsPlayedByTheirShortcutsReachTheMicrophoneAtTheirLevelsAndAreHeardBack) {
    if (IsSkipped()) return;
    zemb::test::OtherApplication other;
    if (!other.ready()) GTEST_SKIP() << "no XTest on this display";
    other.holdShortcut(XK_F10, ControlMask | ShiftMask);
    MicrophoneRecording microphone(microphone_);
    ASSERT_TRUE(eventually([&] { return microphone.running() || !microphone.problem().empty(); }, 30s));
    ASSERT_TRUE(microphone.running()) << microphone.problem();
    ASSERT_EQ(microphone.sampleRate(), kRate);

    auto& app = start({{"ZEMB_PLATFORM_TOKEN", "user"}, {"ZEMBROLINE_TALLOMIR_WRITES", "1"}});
    const platform::DesktopWindow window = waitForWindow(app, 90s);
    ASSERT_NE(window, 0u) << readText(logFile());
    ASSERT_TRUE(other.takeFocus());

    // The board writes nothing to the log: a shortcut that could not be had says so in its pad's tooltip.
    const std::string log = readText(logFile());
    EXPECT_EQ(log.find("[soundboard]"), std::string::npos) << log;

    const std::size_t quiet = kRate * 3 / 10;
    const auto waitForSound = [&](std::size_t from) {
        std::optional<Sound> sound;
        EXPECT_TRUE(eventually([&] { return (sound = finishedSound(microphone.levels(), from, quiet)).has_value(); }, 40s))
            << readText(logFile());
        return sound;
    };

    // The Opus pad: heard at its level; muting the microphone stops its feed while hear-back goes on.
    {
        const std::uint64_t speakersBefore = speakerFrames();
        const std::size_t from = microphone.frames();
        other.press({XK_Control_L, XK_Shift_L, kOpus.key});
        ASSERT_TRUE(mapFeed()) << readText(logFile());
        std::size_t start = 0;
        ASSERT_TRUE(eventually(
            [&] {
                const auto& levels = microphone.levels();
                for (std::size_t i = from; i < levels.size(); ++i)
                    if (levels[i] > kSilence) return (start = i), levels.size() > i + kRate / 2;
                return false;
            },
            40s))
            << readText(logFile());
        EXPECT_NEAR(peakOf(microphone.levels(), start + kRate / 10, start + kRate / 2), kOpus.level(), 0.03f);

        ASSERT_TRUE(platform::setEndpointMute(microphone_, true));
        ASSERT_TRUE(eventually([&] { return !feedActive(); }, 5s)) << "the feed went on while the microphone was muted";
        const std::uint64_t mutedAt = speakerFrames();
        std::uint64_t written = 0;
        ASSERT_TRUE(eventually([&] { return speakerLevelsSince(mutedAt, written).size() >= kRate / 5; }, 5s));
        EXPECT_NEAR(peakOf(speakerLevelsSince(mutedAt, written), 0, kRate / 5), kOpus.level() * kHearVolume, 0.03f)
            << "the pad stopped instead of its feed";

        const std::size_t unmutedFrom = microphone.frames();
        ASSERT_TRUE(platform::setEndpointMute(microphone_, false));
        ASSERT_TRUE(eventually([&] { return feedActive(); }, 5s)) << "the feed did not come back after the mute";
        const auto back = waitForSound(unmutedFrom);
        ASSERT_TRUE(back);
        EXPECT_NEAR(back->peak, kOpus.level(), 0.03f);
        EXPECT_NEAR(peakOf(speakerLevelsSince(speakersBefore, written), 0, SIZE_MAX), kOpus.level() * kHearVolume, 0.03f);
    }

    // The MP3 (resampled from 44.1 kHz) and the FLAC pad, too loud for the microphone: each clip
    // once, the loud one at the limiter's ceiling on the microphone and unlimited at the hear-back
    // volume on the speakers.
    for (const PadFile* pad : {&kMp3, &kFlac}) {
        SCOPED_TRACE(pad->name);
        ASSERT_TRUE(speakersQuiet());
        const std::uint64_t speakersBefore = speakerFrames();
        const std::size_t from = microphone.frames();
        other.press({XK_Control_L, XK_Shift_L, pad->key});
        const auto sound = waitForSound(from);
        ASSERT_TRUE(sound);
        // The microphone keeps its latency: when the engine thread falls behind its 60 ms lead
        // while a clip starts (a resampled MP3 in a sanitizer build), the object skips ahead.
        const double onMicrophone = double(sound->end - sound->start) / kRate;
        EXPECT_GT(onMicrophone, pad->seconds - 0.2);
        EXPECT_LT(onMicrophone, pad->seconds + 0.06);
        if (pad->level() > kCeiling) {
            EXPECT_LE(sound->peak, kCeiling + 1e-4f);
            EXPECT_GT(sound->peak, kCeiling - 0.03f);
        } else {
            EXPECT_NEAR(sound->peak, pad->level(), 0.03f);
        }
        ASSERT_TRUE(speakersQuiet());
        std::uint64_t written = 0;
        const auto heard = finishedSound(speakerLevelsSince(speakersBefore, written), 0, kRate / 5);
        ASSERT_TRUE(heard);
        // The hear-back stream is buffered: the whole clip once. Its sink never waits for room, so
        // the same stall that makes the microphone skip ahead drops what the stream had no room for.
        const double onSpeakers = double(heard->end - heard->start) / kRate;
        EXPECT_GT(onSpeakers, pad->seconds - 0.2);
        EXPECT_LT(onSpeakers, pad->seconds + 0.06);
        EXPECT_NEAR(heard->peak, pad->level() * kHearVolume, 0.03f);
    }

    ASSERT_TRUE(platform::postDesktopCloseRequest(window));
    const auto waited = app.wait(30s);
    ASSERT_TRUE(waited && *waited == platform::WaitResult::Ended);
    EXPECT_TRUE(app.exitStatus()->exitedNormally());
}

}  // namespace pad_formats_program_test_cases
