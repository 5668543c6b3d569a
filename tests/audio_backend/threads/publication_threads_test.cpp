// Publishing to two render endpoints in turn (each publication replaces the backend's render
// mapping) while the UI thread reads the levels and the live-pitch status of one: a reader never
// touches a mapping the publication has released.
#include "audio_backend/windows_apo_backend.hpp"

#include "platform/folders.hpp"
#include "platform/sandbox.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/runtime_control_file.hpp"
#include "temporary_folder.hpp"
#include "publish_inputs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zemb {
namespace {

TEST(BackendThreads, PublishingTwoEndpointsWhileTheUiThreadReadsLevels) {
    test::TemporaryFolder folder("backend-threads");
    const auto savedProgramData = platform::environmentVariable("ProgramData");
    platform::setEnvironmentVariable("ProgramData", std::nullopt);
    {
        auto sandbox = platform::PlatformSandbox::create(folder.path() / "root");
        ASSERT_TRUE(sandbox) << sandbox.status().message;
        const std::string first = sandbox->endpoints()[0].id;
        const std::string second = sandbox->endpoints()[1].id;
        for (const std::string& id : {first, second}) {
            ASSERT_TRUE(tallomir::windows::prepareEndpointRuntimeFile(
                tallomir::windows::runtimeControlFilePath(id), tallomir::windows::machineDataDirectory() / "runtime"));
        }
        WindowsAPOBackend backend;
        std::atomic<bool> done{false};
        std::atomic<int> reads{0};
        std::thread ui([&] {
            while (!done.load()) {
                (void)backend.readRuntimeLevels(first);
                (void)backend.queryLivePitchStatus(first);
                (void)backend.queryProcessingTelemetry(first);
                reads.fetch_add(1);
            }
        });
        int published = 0;
        for (int round = 0; round < 16; ++round) {
            const std::string& id = round % 2 == 0 ? first : second;
            published += backend.publishNativeRuntime(id, test::presetPublication(round), EndpointDirection::Render);
        }
        // Let the reader overlap the last replacement as well.
        while (reads.load() < 20) std::this_thread::yield();
        done.store(true);
        ui.join();
        EXPECT_EQ(published, 16);
    }
    platform::setEnvironmentVariable("ProgramData", savedProgramData);
}

}  // namespace
}  // namespace zemb
