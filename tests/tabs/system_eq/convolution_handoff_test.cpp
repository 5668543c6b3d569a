// The object's hand-off of a published convolution response reaches the status line from the
// frame's own reads of the load state.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "minimal_backend.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/tiles/convolution_files.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"

namespace zemb {
namespace convolution_handoff_test_cases {

using test::peak;
using test::presetNamed;

// One output with the object running; the hand-off state is set by the test, and every read
// notes the thread it was made on.
class HandoffBackend : public test::MinimalBackend {
public:
    bool isOutputActive(const std::string&) override { return true; }
    std::vector<AudioEndpointEntry> listOutputEndpoints() override {
        return {{"{speakers}", "Speakers", "", 0, true}};
    }
    ConvolutionLoadState queryConvolutionLoadState(const std::string&) override {
        std::lock_guard lock(mutex);
        readers.push_back(std::this_thread::get_id());
        return state;
    }
    void script(std::uint32_t request, std::uint32_t loaded, std::uint32_t failed) {
        std::lock_guard lock(mutex);
        state.requestGeneration = request;
        state.loadedGeneration = loaded;
        state.failedGeneration = failed;
    }
    // The object took the request up and reports the response it loaded.
    void reportLoaded(std::uint32_t generation, std::uint32_t sampleRate, std::uint32_t latencyFrames,
                      bool removePreLatency, bool normalize) {
        std::lock_guard lock(mutex);
        state.requestGeneration = generation;
        state.acceptedGeneration = generation;
        state.loadedGeneration = generation;
        state.irSampleRate = sampleRate;
        state.irLatencyFrames = latencyFrames;
        state.removePreLatency = removePreLatency;
        state.normalize = normalize;
        state.state = 2;
    }
    std::vector<std::thread::id> readerThreads() {
        std::lock_guard lock(mutex);
        return readers;
    }

private:
    std::mutex mutex;
    ConvolutionLoadState state;
    std::vector<std::thread::id> readers;
};

class SystemEqConvolutionHandoff : public ::testing::Test {
protected:
    void SetUp() override {
        test::writeProfile(folder.path(), "Phones", {presetNamed("Main", {peak(1000, 3)})});
        std::ofstream(response) << "RIFF";
    }

    std::unique_ptr<SystemEQTab> make() {
        SystemEQTab::Environment environment;
        environment.sectionFolder = folder.path();
        environment.clock = [this] { return time; };
        environment.requestFrameAfter = [](double) {};
        environment.wake = [this] { ++wakes; };
        auto tab = std::make_unique<SystemEQTab>(backend, nullptr, std::move(environment));
        return tab;
    }
    // One frame, with the tasks it started finished (not yet collected).
    void frame(SystemEQTab& tab) {
        time += 0.05;
        tab.updateRuntime();
        tab.waitForTasks();
    }

    test::TemporaryFolder folder{"system_eq_handoff"};
    std::filesystem::path response = folder.path() / "room.wav";
    std::shared_ptr<HandoffBackend> backend = std::make_shared<HandoffBackend>();
    double time = 100.0;
    std::atomic<int> wakes{0};
};

TEST_F(SystemEqConvolutionHandoff, TheFrameReadsTheLoadStateAndItsOutcomeReachesTheStatus) {
    struct Case {
        const char* name;
        bool loads;
        bool alreadyConcluded;  // the object concluded before the publication was collected
        const char* text;
    };
    const char* loaded = "Convolution active in Tallomir: room.wav";
    const char* refused = "Convolution rejected by Tallomir; previous active response retained: room.wav";
    for (const Case& c : {Case{"loaded", true, false, loaded}, Case{"refused", false, false, refused},
                          Case{"loaded at once", true, true, loaded}}) {
        SCOPED_TRACE(c.name);
        backend = std::make_shared<HandoffBackend>();
        backend->script(5, 4, 0);  // the publication's request, not yet taken up
        auto tab = make();
        ASSERT_EQ(tab->outputEndpoint().endpointId(), "{speakers}");
        tab->library().config().selectConvolutionFile(response);
        tab->publisher().setPublishPending(true);
        frame(*tab);  // publishes
        if (c.alreadyConcluded) backend->script(5, 5, 0);
        frame(*tab);  // collects the publication and reads the request it waits for
        if (!c.alreadyConcluded) {
            EXPECT_EQ(tab->statusText.text(), "Convolution published; awaiting Tallomir preparation: room.wav");
            EXPECT_TRUE(tab->publisher().awaitingConvolutionLoad());
            EXPECT_EQ(tab->publisher().convolutionLoadSequence(), 5);
            frame(*tab);  // not yet taken up: it waits
            EXPECT_TRUE(tab->publisher().awaitingConvolutionLoad());
            c.loads ? backend->script(5, 5, 0) : backend->script(5, 4, 5);
            frame(*tab);  // this frame's read sees the outcome
        }
        EXPECT_FALSE(tab->publisher().awaitingConvolutionLoad());
        EXPECT_EQ(tab->statusText.text(), c.text);

        // The frames read it themselves (the output's latency report reads it too, on its task).
        const std::vector<std::thread::id> readers = backend->readerThreads();
        EXPECT_GE(std::count(readers.begin(), readers.end(), std::this_thread::get_id()), c.alreadyConcluded ? 1 : 3);
    }
}

TEST_F(SystemEqConvolutionHandoff, TheLatencyTheObjectReportsForTheLoadedResponseIsTakenIntoTheSettings) {
    backend->script(5, 4, 0);
    auto tab = make();
    ASSERT_EQ(tab->outputEndpoint().endpointId(), "{speakers}");
    tab->library().config().selectConvolutionFile(response);
    const ConvolutionSettings& settings = tab->library().config().convolution;
    tab->publisher().setPublishPending(true);
    frame(*tab);  // publishes
    frame(*tab);  // collects the publication and starts the first read
    frame(*tab);  // the first read names request 5
    ASSERT_TRUE(tab->publisher().awaitingConvolutionLoad());

    // 480 frames at 48 kHz: the response itself delays by 10 ms.
    backend->reportLoaded(5, 48000, 480, settings.removePreLatency, settings.normalize);
    frame(*tab);
    frame(*tab);
    ASSERT_FALSE(tab->publisher().awaitingConvolutionLoad());
    ASSERT_FALSE(tab->publisher().publishPending());
    tab->convolutionFiles().adoptReportedConvolutionLatency();
    EXPECT_FLOAT_EQ(settings.irLatencyMs, 10.0f);
    EXPECT_GE(settings.latencyMs, settings.irLatencyMs);
}

TEST_F(SystemEqConvolutionHandoff, TheOutputsLatencyCountsTheResponseOnceTheObjectLoadedIt) {
    backend->script(5, 4, 0);
    auto tab = make();
    tab->setActive(true);
    ASSERT_EQ(tab->outputEndpoint().endpointId(), "{speakers}");
    tab->library().config().selectConvolutionFile(response);
    const ConvolutionSettings& settings = tab->library().config().convolution;
    tab->publisher().setPublishPending(true);
    frame(*tab);  // publishes; the output's latency is read while the response loads
    frame(*tab);
    frame(*tab);
    ASSERT_TRUE(tab->publisher().awaitingConvolutionLoad());
    EXPECT_EQ(tab->outputEndpoint().outputLatencyBreakdown().convolutionMs, 0.0f);

    backend->reportLoaded(5, 48000, 480, settings.removePreLatency, settings.normalize);
    for (int i = 0; i < 4; ++i) frame(*tab);
    ASSERT_FALSE(tab->publisher().awaitingConvolutionLoad());
    tab->convolutionFiles().adoptReportedConvolutionLatency();
    const system_eq::LatencyBreakdown latency = tab->outputEndpoint().outputLatencyBreakdown();
    EXPECT_GE(settings.latencyMs, 10.0f);
    EXPECT_FLOAT_EQ(latency.convolutionMs, settings.latencyMs);
    EXPECT_FLOAT_EQ(latency.totalMs, settings.latencyMs);
}

// An output whose object refuses every publication; its status reads note their thread.
class RefusingBackend : public HandoffBackend {
public:
    bool publishOutputRuntime(const std::string&, const Profile&, const Preset*, bool,
                              const SystemEqEffects&) override {
        return false;
    }
    std::string describeOutputStatus(const std::string&) override {
        std::lock_guard lock(statusMutex);
        statusReaders.push_back(std::this_thread::get_id());
        return "Tallomir registered; no instance loaded";
    }
    std::vector<std::thread::id> statusThreads() {
        std::lock_guard lock(statusMutex);
        return statusReaders;
    }

private:
    std::mutex statusMutex;
    std::vector<std::thread::id> statusReaders;
};

TEST_F(SystemEqConvolutionHandoff, ARefusedPublicationSaysWhyFromTheOutputsStatusReadInTheFrame) {
    auto refusing = std::make_shared<RefusingBackend>();
    SystemEQTab::Environment environment;
    environment.sectionFolder = folder.path();
    environment.clock = [this] { return time; };
    environment.requestFrameAfter = [](double) {};
    environment.wake = [] {};
    SystemEQTab tab(refusing, nullptr, std::move(environment));
    ASSERT_EQ(tab.outputEndpoint().endpointId(), "{speakers}");

    tab.publisher().setPublishPending(true);
    frame(tab);  // publishes; the object refuses
    ASSERT_EQ(tab.publisher().publicationsStarted(), 1u);
    tab.statusText.set("");
    const std::size_t readsBeforeCollecting = refusing->statusThreads().size();
    tab.publisher().pollRuntimePublish();  // the frame takes the refusal
    EXPECT_EQ(tab.statusText.text(), "Tallomir registered; no instance loaded");
    EXPECT_FALSE(tab.publisher().publishInFlight());

    // Collecting read the output's status itself, on the frame's thread.
    const std::vector<std::thread::id> readers = refusing->statusThreads();
    ASSERT_EQ(readers.size(), readsBeforeCollecting + 1);
    EXPECT_EQ(readers.back(), std::this_thread::get_id());
}

}  // namespace convolution_handoff_test_cases
}  // namespace zemb
