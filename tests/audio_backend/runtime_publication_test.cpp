#include "audio_backend/system_eq_effects.hpp"
#include "audio_backend/windows_apo_backend.hpp"
#include "audio_backend/text_config.hpp"
#include "audio_backend/windows_apo_backend.hpp"

#include "backend_sandbox.hpp"
#include "platform/audio_endpoints.hpp"
#include "platform/faults.hpp"
#include "system_eq_presets/profile.hpp"

#include <gtest/gtest.h>

namespace zemb {
namespace {

// ---- Publication on the sandbox machine ------------------------------------------------------

class PublicationTest : public test::BackendSandboxTest {
protected:
    std::uint32_t sequenceOf(const std::string& id) {
        const std::string bytes = readWholeFile(tallomir::windows::runtimeControlFilePath(id));
        std::uint32_t sequence = 0;
        std::memcpy(&sequence, bytes.data() + 8, 4);
        return sequence;
    }
    template <typename T>
    T fieldAt(const std::string& id, std::size_t offset) {
        const std::string bytes = readWholeFile(tallomir::windows::runtimeControlFilePath(id));
        T value{};
        std::memcpy(&value, bytes.data() + offset, sizeof(T));
        return value;
    }
    static std::string readWholeFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    Profile profile_;
    Preset preset_;
    SystemEqEffects effects_;
};

TEST_F(PublicationTest, AnUnchangedPublicationWritesNothingAndAnotherWritersBlockIsRewritten) {
    createRuntimeFile(renderId());
    preset_.preamp = -3.0f;
    preset_.bands.resize(3);
    preset_.bands[1].enabled = false;
    WindowsAPOBackend backend;
    ASSERT_TRUE(backend.publishOutputRuntime(renderId(), profile_, &preset_, false, effects_));
    EXPECT_EQ(sequenceOf(renderId()), 2u);
    EXPECT_EQ(fieldAt<std::uint32_t>(renderId(), 12), 1u);      // enabled
    EXPECT_EQ(fieldAt<std::uint32_t>(renderId(), 16), 48000u);  // sample rate
    EXPECT_EQ(fieldAt<std::uint32_t>(renderId(), 20), 2u);      // the disabled band takes no slot

    ASSERT_TRUE(backend.publishOutputRuntime(renderId(), profile_, &preset_, false, effects_));
    EXPECT_EQ(sequenceOf(renderId()), 2u);

    // Another writer (a configurator's neutral block) leaves its own block.
    {
        WindowsAPOBackend other;
        ASSERT_TRUE(other.publishOutputBypass(renderId()));
    }
    EXPECT_EQ(sequenceOf(renderId()), 4u);
    EXPECT_EQ(fieldAt<std::uint32_t>(renderId(), 20), 0u);
    ASSERT_TRUE(backend.publishOutputRuntime(renderId(), profile_, &preset_, false, effects_));
    EXPECT_EQ(sequenceOf(renderId()), 6u);
    EXPECT_EQ(fieldAt<std::uint32_t>(renderId(), 20), 2u);
    EXPECT_FALSE(std::filesystem::exists(backend.textConfigPath(renderId())));
}

// A publication takes the endpoint's format from its audio client: to an endpoint that is present
// but not active the runtime block is not written (the text configuration stands in, as for an
// endpoint without the object); enabled again, the endpoint's block is written.
TEST_F(PublicationTest, APublicationToAnEndpointThatIsNotActiveWritesNoRuntimeBlock) {
    createRuntimeFile(renderId());
    const std::uint32_t before = sequenceOf(renderId());
    preset_.preamp = -3.0f;
    WindowsAPOBackend backend;
    for (const std::uint32_t state : {platform::DEVICE_STATE_DISABLED, platform::DEVICE_STATE_UNPLUGGED}) {
        ASSERT_TRUE(platform::setAudioEndpointState(renderId(), state));
        backend.publishOutputRuntime(renderId(), profile_, &preset_, false, effects_);
        EXPECT_EQ(sequenceOf(renderId()), before) << state;
        EXPECT_TRUE(std::filesystem::exists(backend.textConfigPath(renderId()))) << state;
    }
    ASSERT_TRUE(platform::setAudioEndpointState(renderId(), platform::DEVICE_STATE_ACTIVE));
    EXPECT_TRUE(backend.publishOutputRuntime(renderId(), profile_, &preset_, false, effects_));
    EXPECT_EQ(sequenceOf(renderId()), before + 2);
}

// The configurator recreates the runtime file, or another process shortens it, while the backend
// keeps it mapped: its readers survive the old view, and the next publication maps the file at the
// path again and lands there.
TEST_F(PublicationTest, APublicationReachesAFileRecreatedOrShortenedSinceTheLastOne) {
    const std::filesystem::path path = tallomir::windows::runtimeControlFilePath(renderId());
    struct Row {
        const char* change;
        std::function<void()> apply;
    };
    const std::vector<Row> rows = {
        {"recreated",
         [&] {
             std::filesystem::remove(path);
             createRuntimeFile(renderId());
         }},
        {"shortened to nothing", [&] { std::filesystem::resize_file(path, 0); }},
        {"shortened to its base", [&] { std::filesystem::resize_file(path, 13504); }},
    };
    createRuntimeFile(renderId());
    preset_.bands.resize(2);
    WindowsAPOBackend backend;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.change);
        preset_.preamp = -1.0f;
        ASSERT_TRUE(backend.publishOutputRuntime(renderId(), profile_, &preset_, false, effects_));
        ASSERT_EQ(fieldAt<std::uint32_t>(renderId(), 20), 2u);
        row.apply();
        // The status readers still hold the old view: what it shows now is read, never a crash.
        (void)backend.queryProcessingTelemetry(renderId());
        (void)backend.queryLivePitchStatus(renderId());
        (void)backend.readRuntimeLevels(renderId());
        preset_.preamp = -4.0f;  // a real change, so the block is written again
        ASSERT_TRUE(backend.publishOutputRuntime(renderId(), profile_, &preset_, false, effects_));
        EXPECT_EQ(sequenceOf(renderId()) % 2, 0u);
        EXPECT_NE(sequenceOf(renderId()), 0u);
        EXPECT_EQ(fieldAt<std::uint32_t>(renderId(), 12), 1u);  // enabled
        EXPECT_EQ(fieldAt<std::uint32_t>(renderId(), 20), 2u);  // two bands
        EXPECT_GE(std::filesystem::file_size(path), 13504u);
    }
}

TEST_F(PublicationTest, WhatTheFileCannotCarryFailsWithoutTouchingIt) {
    attachVerified(renderId());
    WindowsAPOBackend backend;
    ASSERT_TRUE(backend.isOutputActive(renderId()));
    ASSERT_TRUE(backend.publishOutputRuntime(renderId(), profile_, &preset_, false, effects_));
    const std::uint32_t before = sequenceOf(renderId());
    SystemEqEffects invalid = effects_;
    invalid.crossfeed = {0.3f, 19.0f, 500.0f};  // invalid settings: the crossfeed is not ready
    EXPECT_FALSE(backend.publishOutputRuntime(renderId(), profile_, &preset_, false, invalid));
    SystemEqEffects convolution = effects_;
    convolution.convolution.enabled = true;
    convolution.convolution.sourcePath = (temporary_->path() / "missing.wav").string();
    EXPECT_FALSE(backend.publishOutputRuntime(renderId(), profile_, &preset_, false, convolution));
    EXPECT_EQ(sequenceOf(renderId()), before);
    // The object is active: no text configuration instead.
    EXPECT_FALSE(std::filesystem::exists(backend.textConfigPath(renderId())));
}

TEST_F(PublicationTest, WithoutTheObjectTheTextConfigurationIsWrittenWhole) {
    WindowsAPOBackend backend;
    profile_.name = "Night\nConvolution: \"/evil.wav\"";
    preset_.preamp = -2.5f;
    preset_.bands.resize(1);
    preset_.bands[0].freqHz = 99.9f;
    preset_.bands[0].gainDb = -3.0f;
    preset_.bands[0].q = 1.41f;
    ASSERT_TRUE(backend.publishOutputRuntime(renderId(), profile_, &preset_, false, effects_));
    const std::filesystem::path path = backend.textConfigPath(renderId());
    EXPECT_EQ(path.filename().string(), textConfigFileName(renderId()));
    const std::string text = readWholeFile(path);
    EXPECT_EQ(text.rfind("# Zembroline EQ config \xE2\x80\x94 generated, do not edit manually\r\n"
                         "# Profile: Night Convolution: \"/evil.wav\"\r\n\r\nPreamp: -2.5 dB\r\n",
                         0),
              0u)
        << text;
    EXPECT_EQ(text.find("\nConvolution:"), std::string::npos);
    // Nothing but the file itself is left in the folder.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);

    // A folder that cannot be written reports failure, and the old file stays.
    ASSERT_TRUE(backend.publishOutputBypass(renderId()));
    EXPECT_EQ(readWholeFile(path), "# Zembroline \xE2\x80\x94 bypass\r\n");
    // A write that fails half-way (the disk full while the new text is written).
    writeFile(root() / "faults.json",
              R"({"faults": [{"operation": "write", "path": "*/zembroline_*", "error": 112}]})");
    platform::setEnvironmentVariable(platform::kScriptedFaultsVariable, "1");
    EXPECT_FALSE(backend.publishOutputRuntime(renderId(), profile_, &preset_, false, effects_));
    EXPECT_FALSE(backend.publishOutputBypass(renderId()));
    platform::setEnvironmentVariable(platform::kScriptedFaultsVariable, std::nullopt);
    EXPECT_EQ(readWholeFile(path), "# Zembroline \xE2\x80\x94 bypass\r\n");
}

TEST(TextConfig, NamesAndBandLines) {
    EXPECT_EQ(textConfigFileName("{0.0.0.00000000}.{a-b}"), "zembroline__0.0.0.00000000_._a-b_.txt");
    EXPECT_EQ(textConfigFileName("plain.id"), "zembroline_plain.id.txt");
    std::vector<EQBand> bands(3);
    bands[1].enabled = false;
    bands[2].freqHz = 99.9f;
    EXPECT_EQ(channelBandLines("L", bands),
              "Channel: L\r\nFilter 1: ON PK Fc 1000 Hz Gain 0 dB Q 1\r\nFilter 3: ON PK Fc 99 Hz Gain 0 dB Q 1\r\n");
    Profile profile;
    profile.channelCorrections.push_back({"Left fix", 0.004f, {}, {}});
    profile.activeCorrectionIndex = 0;
    SystemEqEffects effects;
    EXPECT_EQ(buildTextConfig(profile, nullptr, true, effects).find("# Channel correction"), std::string::npos);
    profile.channelCorrections[0].preamp = -0.006f;
    Preset empty;
    empty.preamp = -4.0f;
    const std::string text = buildTextConfig(profile, &empty, true, effects);
    EXPECT_NE(text.find("# Channel correction (before EQ): Left fix\r\nPreamp: -0.006 dB\r\nChannel: all\r\n\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("# (no EQ bands active)\r\n"), std::string::npos);
}

}  // namespace
}  // namespace zemb
