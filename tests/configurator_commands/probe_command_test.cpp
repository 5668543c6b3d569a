// The probe tone in every sample format the probe meets, the library names the module scan
// recognises, the expected transfer of a published runtime, and the probe document when the
// endpoint does not exist.
#include "configurator/probe_command.hpp"
#include "configurator/shared_stream_probe.hpp"
#include "configurator_root.hpp"
#include "platform/files.hpp"
#include "platform/sandbox.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/runtime_control_block.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <sstream>

using namespace tallomir::windows;
namespace com = platform::com;

namespace {

// Block alignment and byte rate are derived, so a case gives just the independent fields: 2
// channels of 16 bits make 2 * 16 / 8 = 4 bytes per frame and 48000 * 4 = 192000 bytes per second.
com::WAVEFORMATEXTENSIBLE formatOf(std::uint16_t tag, std::uint16_t bits, std::uint16_t channels,
                                   std::uint32_t rate = 48000, std::uint16_t cbSize = 0, com::GUID sub = {}) {
    com::WAVEFORMATEXTENSIBLE format{};
    const auto align = static_cast<std::uint16_t>(channels * bits / 8);
    format.Format = {tag, channels, rate, rate * align, align, bits, cbSize};
    format.SubFormat = sub;
    return format;
}

TEST(ProbeTone, IsWrittenInFloatAndPcmAndSilenceOtherwise) {
    struct Case {
        const char* name;
        com::WAVEFORMATEXTENSIBLE format;
        bool tone;
    };
    // SubFormat counts only when cbSize announces the 22 extra bytes of the extensible layout. The
    // third case has the float subtype but a cbSize of 0, so it is treated as a format without a
    // tone.
    const std::vector<Case> cases = {
        {"32-bit float", formatOf(com::WAVE_FORMAT_IEEE_FLOAT, 32, 2), true},
        {"extensible float", formatOf(com::WAVE_FORMAT_EXTENSIBLE, 32, 2, 48000, 22, com::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT), true},
        {"extensible without its extra bytes", formatOf(com::WAVE_FORMAT_EXTENSIBLE, 32, 2, 48000, 0, com::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT), false},
        {"16-bit PCM", formatOf(com::WAVE_FORMAT_PCM, 16, 2), true},
        {"24-bit PCM", formatOf(com::WAVE_FORMAT_EXTENSIBLE, 24, 2, 44100, 22, com::KSDATAFORMAT_SUBTYPE_PCM), true},
        {"64-bit float", formatOf(com::WAVE_FORMAT_IEEE_FLOAT, 64, 2), false},
        {"8-bit PCM", formatOf(com::WAVE_FORMAT_PCM, 8, 2), false},
        {"no rate", formatOf(com::WAVE_FORMAT_PCM, 16, 2, 0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer starts as 0xAB, so bytes the fill leaves untouched cannot pass for silence.
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(c.format.Format.nBlockAlign) * 480, 0xAB);
        double phase = 0.0;
        EXPECT_EQ(fillProbeTone(buffer.data(), 480, c.format, phase), c.tone);
        // A refused format still has its whole buffer zeroed; the false result tells the caller
        // that what it holds is silence and not the tone.
        if (!c.tone) { EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), static_cast<long>(buffer.size())) << "silence"; }
    }

    // 16-bit stereo: the first frame is sin 0, the loudest sample 1/32 of full scale, and the
    // phase goes on in the next buffer.
    const auto pcm = formatOf(com::WAVE_FORMAT_PCM, 16, 2);
    std::vector<std::int16_t> samples(2 * 4800);
    double phase = 0.0;
    ASSERT_TRUE(fillProbeTone(reinterpret_cast<std::uint8_t*>(samples.data()), 4800, pcm, phase));
    EXPECT_EQ(samples[0], 0);
    EXPECT_EQ(samples[1], 0);
    // Full scale is 32768, and 32768 / 32 = 1024.
    EXPECT_EQ(*std::max_element(samples.begin(), samples.end()), 1024);
    EXPECT_EQ(samples[2], samples[3]);
    // The step per second is 2 pi * 997, so 4800 frames at 48000 Hz cover 99.7 turns. The phase is
    // kept below one turn, which leaves 0.7 of a turn, about 4.398.
    EXPECT_NEAR(phase, std::fmod(4800 * 6264.335751258048 / 48000, 6.283185307179586), 1e-6);
    EXPECT_FALSE(fillProbeTone(nullptr, 4800, pcm, phase));
}

// Two forms are recognised, both by the complete name: the plain library name in any letter case,
// and the same name with 64 hexadecimal digits before the extension. 63 digits, a "g" or a further
// suffix make it another file.
TEST(ModuleScan, RecognisesTheInstalledAndTheStagedLibraryNames) {
    EXPECT_TRUE(isApoModuleFileName("TallomirAPO.dll"));
    EXPECT_TRUE(isApoModuleFileName("tallomirapo.DLL"));
    EXPECT_TRUE(isApoModuleFileName("TallomirAPO." + std::string(64, 'a') + ".dll"));
    EXPECT_FALSE(isApoModuleFileName("TallomirAPO." + std::string(63, 'a') + ".dll"));
    EXPECT_FALSE(isApoModuleFileName("TallomirAPO." + std::string(64, 'g') + ".dll"));
    EXPECT_FALSE(isApoModuleFileName("TallomirAPO.dll.pending.1"));
    // The code is printed with eight hexadecimal digits, so 0 keeps its leading zeros.
    EXPECT_EQ(formatHresult(platform::AUDCLNT_E_DEVICE_INVALIDATED), "0x88890004");
    EXPECT_EQ(formatHresult(0), "0x00000000");
}

class ProbeCommandTest : public zemb::test::ConfiguratorRootTest {
protected:
    void SetUp() override {
        ConfiguratorRootTest::SetUp();
        ASSERT_TRUE(platform::initializeSandboxMachine());
    }
    // Stores the raw bytes of the block cut or zero-padded to the given length, which lets a test
    // publish a file that ends at a chosen tier or one byte before it.
    void writeRuntime(const std::string& id, const RuntimeControlBlock& block, std::size_t bytes) {
        std::string text(reinterpret_cast<const char*>(&block), sizeof block);
        text.resize(bytes, '\0');
        std::filesystem::create_directories(runtimeControlFilePath(id).parent_path());
        ASSERT_TRUE(platform::replaceFileAtomically(runtimeControlFilePath(id), text));
    }
};

// The same endpoint id is used throughout and each write replaces the file before it, so every
// expectation depends on the block fields as they stand at that point.
TEST_F(ProbeCommandTest, ExpectedTransferFollowsThePublishedGain) {
    const std::string id = "{0.0.0.00000000}.{expected}";
    EXPECT_FALSE(expectedRuntimeTransferDb(id)) << "no runtime file";
    RuntimeControlBlock block = initRuntimeControlBlock();
    block.enabled = 1;
    block.sampleRate = 48000;
    writeRuntime(id, block, kRuntimeControlBytes);
    const auto unity = expectedRuntimeTransferDb(id);
    ASSERT_TRUE(unity);
    EXPECT_NEAR(*unity, 0.0f, 0.05f);

    // Halving the amplitude gives 20 * log10(0.5) = -6.02 dB.
    block.preampLinear = 0.5f;
    writeRuntime(id, block, kRuntimeBaseBytes);
    const auto half = expectedRuntimeTransferDb(id);
    ASSERT_TRUE(half) << "a file of the base tier";
    EXPECT_NEAR(*half, -6.02f, 0.1f);

    // A file one byte short of the whole block still holds its output gain (the gain's last byte
    // is the same in 0.5 and in the default 1.0): it counts, as everything the file holds does.
    block.preampLinear = 1.0f;
    block.outputGainPresent = 1;
    block.postGainLinear = 0.5f;
    // 0.5f is 0x3F000000 and 1.0f is 0x3F800000. Stored low byte first, both end in 0x3F, so
    // losing that byte and taking it from the default still yields 0.5. The preamp is back at 1.0,
    // so the -6.02 dB comes from the output gain alone.
    writeRuntime(id, block, kRuntimeOutputGainBytes - 1);
    const auto output = expectedRuntimeTransferDb(id);
    ASSERT_TRUE(output);
    EXPECT_NEAR(*output, -6.02f, 0.1f);

    writeRuntime(id, block, kRuntimeBaseBytes - 1);
    EXPECT_FALSE(expectedRuntimeTransferDb(id)) << "one byte short of the base tier";
    block.version = 51;
    writeRuntime(id, block, kRuntimeControlBytes);
    EXPECT_FALSE(expectedRuntimeTransferDb(id)) << "another version";
    // The version is put back first, so that the zero rate is the one reason left for the refusal.
    block.version = kRuntimeVersion;
    block.sampleRate = 0;
    writeRuntime(id, block, kRuntimeControlBytes);
    EXPECT_FALSE(expectedRuntimeTransferDb(id)) << "no rate";
}

// The probe stops at its first device call but still fills in the document, so a reader finds the
// same 25 members whatever the outcome here. 0x80070490 is the Win32 "element not found" error,
// 1168 or 0x490, wrapped as an HRESULT.
TEST_F(ProbeCommandTest, AnUnknownEndpointFailsAtGetDeviceAndStillPrintsTheDocument) {
    std::ostringstream output;
    EXPECT_EQ(probeRenderEndpoint("{0.0.0.00000000}.{nowhere}", output), kProbeStreamFailed);
    const auto document = nlohmann::json::parse(output.str());
    EXPECT_EQ(document["success"], false);
    EXPECT_EQ(document["stage"], "IMMDeviceEnumerator::GetDevice");
    EXPECT_EQ(document["hresult"], "0x80070490");
    EXPECT_FALSE(document["message"].get<std::string>().empty());
    // Without a runtime file the expectation is null and not 0, because 0 dB would read as a unity
    // transfer.
    EXPECT_EQ(document["expectedTransferDb"], nullptr);
    EXPECT_EQ(document["dspClassification"], "no-processing");
    EXPECT_EQ(document["markerClsid"], "");
    EXPECT_EQ(document.size(), 25u);
}

}  // namespace
