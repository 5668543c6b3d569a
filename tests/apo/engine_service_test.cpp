// The processing object in the audio service's own engine process, as on a user's machine: the
// verification record reaches its states and counts the passes, the load report follows the
// milestones (both read from this, another, process), and after the audio service restarts the new
// engine loads the object again, maps the runtime file and plays the user's equalizer without a
// new publication.
#include "apo_sandbox.hpp"
#include "platform/clock.hpp"
#include "platform/services.hpp"
#include "tallomir/windows/load_report.hpp"
#include "tallomir/windows/verification_objects.hpp"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

using namespace platform;
using namespace tallomir::windows;

// Polls `done` until it holds (the engine runs on its own clock in another process).
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class ApoServiceTest : public ApoSandboxTest {
protected:
    void SetUp() override {
        ApoSandboxTest::SetUp();
        ApoSandboxTest::TearDown();
        makeSandbox(std::filesystem::path(AUDIODG_PROGRAM));
        for (const auto& clsid : {tallomir::apo::kEndpointEffectClass, tallomir::apo::kModeEffectClass,
                                  tallomir::apo::kStreamEffectClass})
            ASSERT_TRUE(com::registerInprocServer(clsid, TALLOMIR_APO_LIBRARY));
    }

    std::uint32_t restartService(bool stopFirst) {
        if (stopFirst) {
            EXPECT_TRUE(stopService("Audiosrv"));
            EXPECT_TRUE(eventually([] {
                auto status = queryServiceStatus("Audiosrv");
                return status && status->currentState == SERVICE_STOPPED;
            }));
        }
        EXPECT_TRUE(startService("Audiosrv"));
        EXPECT_TRUE(eventually([] {
            auto status = queryServiceStatus("Audiosrv");
            return status && status->currentState == SERVICE_RUNNING;
        }));
        const std::uint32_t pid = queryServiceStatus("Audiosrv")->processId;
        const std::string locked = "pid " + std::to_string(pid) + " " + renderId() + " LockForProcess " + kEndpointEffectText;
        EXPECT_TRUE(waitForLog([&](const std::string& log) { return log.find(locked) != std::string::npos; },
                               std::chrono::seconds(30)))
            << engineLog();
        return pid;
    }

    // Plays 100 ms of a 1 kHz sine at -12 dBFS and returns the peak the sink received for it.
    float playAndMeasurePeak() {
        AudioStreamEvent event;
        auto client = openRenderStream(renderId(), event);
        if (!client) return -1.0f;
        const std::uint64_t before = sinkOf(renderId()).framesWritten;
        const auto played = sine(4800, 2, 1000.0, 0.25f);
        writeFrames(*client, played.data(), 4800, 8);
        EXPECT_TRUE(eventually([&] { return sinkOf(renderId()).framesWritten >= before + 9600; }));
        // Every frame the sink received since the stream opened (the engine goes on writing silence
        // after the burst, however late this thread looks).
        const auto sink = sinkOf(renderId());
        float peak = 0.0f;
        const std::size_t recent =
            std::min<std::size_t>(sink.samples.size(), static_cast<std::size_t>(sink.framesWritten - before) * 2);
        for (std::size_t i = sink.samples.size() - recent; i < sink.samples.size(); ++i)
            peak = std::max(peak, std::fabs(sink.samples[i]));
        return peak;
    }
};

TEST_F(ApoServiceTest, TheEnginesObjectProvesItselfReportsItsMilestonesAndPlaysTheEqualizerAfterARestart) {
    createRuntimeFile(renderId());
    ASSERT_NE(publish(equalizerBlock({{zemb::EQFilterType::Peaking, 1000.0f, 6.0f, 1.41f, true}}, 0.0f, 0)), 0u);
    placeSlot(renderId(), 7, REG_SZ, {kEndpointEffectText});

    // The configurator's side of a verification attempt, for this build of the library.
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    std::error_code error;
    const auto size = std::filesystem::file_size(TALLOMIR_APO_LIBRARY, error);
    CandidateRecord candidate;
    candidate.nonce = {9, 8, 7, 6, 5, 4, 3, 2, 1, 9, 8, 7, 6, 5, 4, 3};
    candidate.attemptStamp = 1;
    candidate.endpointHash = fnv1a64(renderId());
    candidate.candidateHash = fnv1a64("efx-single");
    std::memcpy(candidate.classId.data(), &tallomir::apo::kEndpointEffectClass, 16);
    candidate.moduleToken = verificationModuleToken(*lastWriteFileTime(TALLOMIR_APO_LIBRARY), size);
    auto attempt = VerificationObjects::create(candidate);
    ASSERT_TRUE(attempt) << attempt.status().message;

    const std::uint32_t first = restartService(false);
    ASSERT_TRUE(eventually([&] {
        auto record = attempt->readRecord();
        return record && record->state == 3;
    }));
    const float peak = playAndMeasurePeak();
    EXPECT_NEAR(20.0 * std::log10(peak / 0.25f), 6.0, 0.2);  // the band's rise, heard
    auto record = attempt->readRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->processId, first);
    EXPECT_EQ(record->moduleToken, candidate.moduleToken);
    EXPECT_GT(record->processingPasses, 0u);
    EXPECT_EQ(record->flags & 1u, 1u);
    EXPECT_TRUE(eventually([&] { return attempt->readRecord()->processingPasses > record->processingPasses; }));

    const auto reportPath = loadReportPath(renderId(), kEndpointEffectText);
    auto stageOf = [&] {
        std::ifstream in(reportPath);
        std::stringstream text;
        text << in.rdbuf();
        return std::string(loadReportValue(text.str(), "stage").value_or(""));
    };
    EXPECT_TRUE(eventually([&] { return stageOf() == "APOProcess"; })) << stageOf();
    const auto marker = readApoLoadMarker(renderId(), kEndpointEffectText);
    EXPECT_TRUE(marker.matches && marker.initialized && marker.runtimeMapped && marker.locked);
    EXPECT_EQ(marker.sampleFormat, "Float32");
    EXPECT_GT(marker.processCalls, 0u);
    EXPECT_EQ(loadReportValue(marker.text, "pid").value_or(""), std::to_string(first));

    // A new engine process: nothing is published again, yet the equalizer is heard.
    const std::uint32_t second = restartService(true);
    EXPECT_NE(second, first);
    EXPECT_NEAR(20.0 * std::log10(playAndMeasurePeak() / 0.25f), 6.0, 0.2);
    EXPECT_TRUE(eventually([&] {
        const auto again = readApoLoadMarker(renderId(), kEndpointEffectText);
        return loadReportValue(again.text, "pid").value_or("") == std::to_string(second);
    }));
}

}  // namespace
