// The System EQ page's background status: the latency and live-pitch reports asked on tasks of
// their own and kept only for the endpoint still chosen, the status read in the frame at most once
// a second, and the endpoint watcher whose change has the frame list the outputs again (and that
// keeps watching for a missing output while the page is hidden). In the program, an extension's
// artifact turning active on the output has the latency asked again. The page's first frame, and
// the output list chosen from with the mouse (also while an Apply runs), show the output's status.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <imgui.h>
#include <imgui_internal.h>

#include "app.hpp"
#include "audio_backend/endpoint_runtime_service.hpp"
#include "extensions/v1/extension_host.hpp"
#include "headless_ui_context.hpp"
#include "minimal_backend.hpp"
#include "page_fit.hpp"
#include "storage/section_folders.hpp"
#include "storage/storage_locations.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/summary/pipeline_summary.hpp"
#include "tabs/system_eq/endpoint/endpoint_reports.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "without_role_fonts.hpp"

namespace zemb {
namespace background_tasks_test_cases {

using test::peak;
using test::presetNamed;
namespace ext = extensions::v1;

// A gate a backend question waits at until the test opens it.
class Gate {
public:
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // Until a question has come to the gate.
    void waitForArrival() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return arrived_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int arrived_ = 0;
};

// Two outputs, "Speakers" the default; each question is counted and can be scripted to throw or
// to wait at a gate. The endpoint list and the outputs' status sentences are changed by the test
// between frames (UI thread only).
class ScriptedBackend : public test::MinimalBackend {
public:
    ScriptedBackend() { endpoints = {{"{speakers}", "Speakers", "", 0, true}, {"{phones}", "Phones", "", 0, false}}; }

    bool isOutputActive(const std::string&) override { return true; }
    std::string describeOutputStatus(const std::string& id) override {
        // A status question asked off the page's thread waits at the gate while it is closed.
        if (std::this_thread::get_id() != pageThread) statusGate.pass();
        ++statusReads;
        std::lock_guard guard(statusLock);
        const auto scripted = statusOf.find(id);
        return scripted != statusOf.end() ? scripted->second : "Tallomir active on " + id;
    }
    void scriptStatus(const std::string& id, const std::string& sentence) {
        std::lock_guard guard(statusLock);
        statusOf[id] = sentence;
    }
    std::vector<AudioEndpointEntry> listOutputEndpoints() override {
        listGate.pass();
        ++listings;
        return endpoints;
    }
    ConvolutionLoadState queryConvolutionLoadState(const std::string& id) override {
        if (convolutionThrows) throw std::runtime_error("runtime file gone");
        ConvolutionLoadState state;
        state.requestGeneration = state.loadedGeneration = id == "{phones}" ? 9 : 4;
        return state;
    }
    LatencyReport queryLatencyReport(const std::string& id) override {
        latencyGate.pass();
        ++latencyQuestions;
        if (latencyThrows) throw std::runtime_error("no latency");
        return {4, id == "{phones}" ? 21.0f : 12.0f, id == "{phones}" ? 1008u : 576u};
    }
    LivePitchStatus queryLivePitchStatus(const std::string&) override {
        ++pitchQuestions;
        if (pitchThrows) throw std::runtime_error("no pitch");
        LivePitchStatus status;
        status.enabled = status.applied = status.supported = true;
        status.cents = -300.0f;
        return status;
    }
    EndpointAutoConfigStatus autoConfigureOutputWithProgress(const std::string& id,
                                                             EndpointAutoConfigProgressCallback) override {
        applyGate.pass();
        ++applies;
        EndpointAutoConfigStatus status;
        status.endpointId = id;
        if (!canConfigure) {  // as a machine without the object's package answers
            status.outcome = EndpointAutoConfigOutcome::Unsupported;
            status.message = "Native Tallomir APO package is not installed.";
            return status;
        }
        status.outcome = EndpointAutoConfigOutcome::Verified;
        status.exitCode = 0;
        return status;
    }

    std::vector<AudioEndpointEntry> endpoints;
    std::atomic<int> statusReads{0}, listings{0}, latencyQuestions{0}, pitchQuestions{0}, applies{0};
    std::atomic<bool> convolutionThrows{false}, latencyThrows{false}, pitchThrows{false}, canConfigure{true};
    Gate latencyGate, applyGate, listGate, statusGate;
    const std::thread::id pageThread = std::this_thread::get_id();

private:
    std::mutex statusLock;
    std::map<std::string, std::string> statusOf;
};

// A watcher whose count the test moves; it says whether it is still alive.
class CountedWatcher : public audioio::DeviceWatcher {
public:
    CountedWatcher(std::shared_ptr<std::atomic<std::uint64_t>> count, std::shared_ptr<bool> alive, bool listening)
        : count_(std::move(count)), alive_(std::move(alive)), listening_(listening) {
        *alive_ = true;
    }
    ~CountedWatcher() override { *alive_ = false; }
    std::uint64_t changeCount() const override { return count_->load(); }
    bool isListening() const override { return listening_; }

private:
    std::shared_ptr<std::atomic<std::uint64_t>> count_;
    std::shared_ptr<bool> alive_;
    bool listening_;
};

class SystemEqBackgroundTasks : public ::testing::Test {
protected:
    void SetUp() override { test::writeProfile(folder.path(), "Phones", {presetNamed("Main", {peak(1000, 3)})}); }

    std::unique_ptr<SystemEQTab> make(bool listening = true) {
        SystemEQTab::Environment environment;
        environment.sectionFolder = folder.path();
        environment.clock = [this] { return time; };
        environment.requestFrameAfter = [this](double seconds) { frameRequests.push_back(seconds); };
        environment.wake = [] {};
        environment.makeWatcher = [this, listening](std::function<void()>) {
            return std::make_unique<CountedWatcher>(changes, watcherAlive, listening);
        };
        return std::make_unique<SystemEQTab>(backend, nullptr, std::move(environment));
    }
    // One frame after `advance` seconds, with the tasks it started finished and collected.
    void frame(SystemEQTab& tab, double advance = 0.05) {
        time += advance;
        tab.updateRuntime();
        tab.waitForTasks();
    }

    test::TemporaryFolder folder{"system_eq_background"};
    std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
    std::shared_ptr<std::atomic<std::uint64_t>> changes = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<bool> watcherAlive = std::make_shared<bool>(false);
    double time = 100.0;
    std::vector<double> frameRequests;
};

TEST_F(SystemEqBackgroundTasks, ReportsArriveFromTasksAndOnlyForTheEndpointStillChosen) {
    auto tab = make();
    ASSERT_EQ(tab->outputEndpoint().endpointId(), "{speakers}");
    frame(*tab);  // both tasks start
    frame(*tab);  // and are collected
    EXPECT_EQ(tab->endpointReports().reportedLatencyEndpointId(), "{speakers}");
    EXPECT_FLOAT_EQ(tab->endpointReports().reportedLatency().latency.milliseconds, 12.0f);
    EXPECT_EQ(tab->endpointReports().reportedLatency().convolutionLoad.loadedGeneration, 4u);
    EXPECT_EQ(tab->endpointReports().reportedLivePitchEndpointId(), "{speakers}");
    EXPECT_TRUE(tab->endpointReports().reportedLivePitch().applied);
    EXPECT_FLOAT_EQ(tab->endpointReports().reportedLivePitch().cents, -300.0f);

    // The latency is asked again only when asked for; the live pitch at most once a second.
    for (int i = 0; i < 5; ++i) frame(*tab, 0.1);
    EXPECT_EQ(backend->latencyQuestions.load(), 1);
    EXPECT_EQ(backend->pitchQuestions.load(), 1);
    frame(*tab, 0.6);
    EXPECT_EQ(backend->pitchQuestions.load(), 2);
    tab->endpointReports().requestLatencyReportRefresh();
    frame(*tab);
    EXPECT_EQ(backend->latencyQuestions.load(), 2);

    // A report still on its way when another output is chosen is dropped; the new output's
    // report starts at once from zero.
    backend->latencyGate.close();
    tab->endpointReports().requestLatencyReportRefresh();
    time += 0.05;
    tab->updateRuntime();  // the speakers' question waits at the gate
    tab->outputEndpoint().selectOutputEndpoint("{phones}");
    backend->latencyGate.open();
    tab->waitForTasks();
    frame(*tab);  // takes the speakers' answer and asks for the phones
    EXPECT_EQ(tab->endpointReports().reportedLatencyEndpointId(), "{phones}");
    EXPECT_FLOAT_EQ(tab->endpointReports().reportedLatency().latency.milliseconds,
                    0.0f);  // the speakers' answer is not kept
    frame(*tab);
    EXPECT_FLOAT_EQ(tab->endpointReports().reportedLatency().latency.milliseconds, 21.0f);
    EXPECT_EQ(tab->endpointReports().reportedLatency().convolutionLoad.loadedGeneration, 9u);
}

TEST_F(SystemEqBackgroundTasks, AFailedQuestionLeavesOnlyItsOwnPartZero) {
    backend->latencyThrows = true;
    backend->pitchThrows = true;
    auto tab = make();
    frame(*tab);
    frame(*tab);
    EXPECT_EQ(tab->endpointReports().reportedLatencyEndpointId(), "{speakers}");
    EXPECT_EQ(tab->endpointReports().reportedLatency().convolutionLoad.loadedGeneration, 4u);
    EXPECT_FLOAT_EQ(tab->endpointReports().reportedLatency().latency.milliseconds, 0.0f);
    EXPECT_FALSE(tab->endpointReports().reportedLivePitch().applied);

    backend->latencyThrows = false;
    backend->convolutionThrows = true;
    tab->endpointReports().requestLatencyReportRefresh();
    frame(*tab);
    frame(*tab);
    EXPECT_EQ(tab->endpointReports().reportedLatency().convolutionLoad.requestGeneration, 0u);
    EXPECT_FLOAT_EQ(tab->endpointReports().reportedLatency().latency.milliseconds, 12.0f);
}

TEST_F(SystemEqBackgroundTasks, TheStatusIsReadAtMostOnceASecond) {
    auto tab = make();
    const int afterStart = backend->statusReads.load();
    EXPECT_NEAR(tab->outputEndpoint().refreshBackendStatusIfDue(), 0.0, 1e-9);  // read at start-up, none due
    time += 0.5;
    EXPECT_NEAR(tab->outputEndpoint().refreshBackendStatusIfDue(), 0.5, 1e-9);
    EXPECT_EQ(backend->statusReads.load(), afterStart);
    time += 0.5;
    EXPECT_NEAR(tab->outputEndpoint().refreshBackendStatusIfDue(), time, 1e-9);
    EXPECT_EQ(backend->statusReads.load(), afterStart + 1);
}

TEST_F(SystemEqBackgroundTasks, AnUnpluggedOutputIsWatchedForWhileHiddenAndTakenBackByIdentity) {
    auto tab = make();
    tab->setActive(true);
    ASSERT_TRUE(*watcherAlive);
    frame(*tab);
    tab->publisher().setPublishPending(false);
    const int listed = backend->listings.load();
    frame(*tab);
    EXPECT_EQ(backend->listings.load(), listed);  // nothing changed, nothing listed

    // The speakers are unplugged: the phones stand in and the choice is remembered as missing.
    backend->endpoints.erase(backend->endpoints.begin());
    backend->endpoints[0].isDefault = true;
    ++*changes;
    tab->outputEndpoint().updateDeviceDiscovery();
    EXPECT_EQ(tab->outputEndpoint().endpointId(), "{phones}");
    EXPECT_TRUE(tab->outputEndpoint().savedEndpointMissing());
    EXPECT_EQ(tab->outputEndpoint().savedEndpoint().id, "{speakers}");
    EXPECT_TRUE(tab->publisher().publishPending());

    // Hidden, the page keeps watching for them; plugged back, they are chosen again.
    tab->setActive(false);
    tab->outputEndpoint().updateDeviceDiscovery();
    ASSERT_TRUE(*watcherAlive);
    tab->publisher().setPublishPending(false);
    backend->endpoints = {{"{speakers}", "Speakers", "", 0, false}, {"{phones}", "Phones", "", 0, true}};
    ++*changes;
    tab->outputEndpoint().updateDeviceDiscovery();
    EXPECT_EQ(tab->outputEndpoint().endpointId(), "{speakers}");
    EXPECT_FALSE(tab->outputEndpoint().savedEndpointMissing());
    EXPECT_TRUE(tab->publisher().publishPending());
    tab->outputEndpoint().updateDeviceDiscovery();
    EXPECT_FALSE(*watcherAlive);  // nothing is missing any more: a hidden page needs no watcher
}

// The frame that sees the watcher's count move lists the outputs, follows the saved choice and
// reads the status of the output now in use; a change counted while nothing moved lists nothing.
TEST_F(SystemEqBackgroundTasks, TheFrameThatSeesAChangeListsTheOutputsAndShowsTheOneNowInUse) {
    auto tab = make();
    tab->setActive(true);
    frame(*tab);
    const int listed = backend->listings.load();
    backend->endpoints.erase(backend->endpoints.begin());  // the speakers are unplugged
    ++*changes;
    time += 0.05;
    tab->updateRuntime();
    EXPECT_EQ(backend->listings.load(), listed + 1);
    EXPECT_EQ(tab->outputEndpoint().endpointId(), "{phones}");
    EXPECT_TRUE(tab->outputEndpoint().savedEndpointMissing());
    EXPECT_EQ(tab->outputEndpoint().backendStatusText().text(), "Tallomir active on {phones}");
    time += 0.05;
    tab->updateRuntime();
    EXPECT_EQ(backend->listings.load(), listed + 1);
}

// APPLY asks the machine on its task: the frame goes on while the machine is slow to answer. A
// machine that cannot take the object refuses there, and its refusal is the finished task's outcome.
TEST_F(SystemEqBackgroundTasks, ApplyHoldsNoFrame) {
    auto tab = make();
    tab->setActive(true);
    frame(*tab);

    backend->applyGate.close();
    backend->canConfigure = false;
    ASSERT_TRUE(tab->outputEndpoint().startApply());  // the attach waits at the gate; APPLY does not
    EXPECT_EQ(tab->statusText.text(), "Preparing Tallomir");
    time += 0.1;
    tab->updateRuntime();
    EXPECT_TRUE(tab->outputEndpoint().endpointTaskBusy());
    backend->applyGate.open();
    while (tab->outputEndpoint().endpointTaskBusy()) frame(*tab);
    EXPECT_TRUE(tab->outputEndpoint().endpointTaskFinished());
    EXPECT_FALSE(tab->outputEndpoint().endpointTaskSucceeded());
    EXPECT_NE(tab->statusText.text().find("Native Tallomir APO package is not installed."), std::string::npos)
        << tab->statusText.text();
    EXPECT_EQ(backend->applies.load(), 1);

    backend->canConfigure = true;
    ASSERT_TRUE(tab->outputEndpoint().startApply());
    while (tab->outputEndpoint().endpointTaskBusy()) frame(*tab);
    EXPECT_TRUE(tab->outputEndpoint().endpointTaskSucceeded()) << tab->statusText.text();
    EXPECT_EQ(backend->applies.load(), 2);
}

TEST_F(SystemEqBackgroundTasks, NoListingWhileApplyRunsAndPublicationWaitsForIt) {
    auto tab = make();
    tab->setActive(true);
    frame(*tab);
    backend->applyGate.close();
    ASSERT_TRUE(tab->outputEndpoint().startApply());
    backend->applyGate.waitForArrival();  // the task has listed the outputs and waits to attach
    const int listed = backend->listings.load();
    const auto published = tab->publisher().publicationsStarted();
    ++*changes;
    tab->library().activePreset()->bands[0].gainDb = 5.0f;
    tab->editMarks().markBandsEdited(false);
    frameRequests.clear();
    for (int i = 0; i < 3; ++i) {
        time += 0.1;
        tab->updateRuntime();
    }
    EXPECT_EQ(backend->listings.load(), listed);
    EXPECT_EQ(tab->publisher().publicationsStarted(), published);
    EXPECT_TRUE(tab->publisher().publishPending());
    EXPECT_NE(std::find(frameRequests.begin(), frameRequests.end(), 0.1), frameRequests.end());

    backend->applyGate.open();
    while (tab->outputEndpoint().endpointTaskBusy()) frame(*tab);
    EXPECT_TRUE(tab->outputEndpoint().endpointTaskSucceeded());
    EXPECT_GT(tab->publisher().publicationsStarted(), published);  // the edit goes out with the finished task
    frame(*tab);
    EXPECT_GT(backend->listings.load(), listed);  // and the change seen meanwhile is listed now
}

TEST_F(SystemEqBackgroundTasks, AWatcherWithoutNotificationsListsEveryFiveSeconds) {
    auto tab = make(false);
    tab->setActive(true);
    tab->waitForTasks();
    const int listed = backend->listings.load();
    frameRequests.clear();
    frame(*tab, 1.0);
    EXPECT_EQ(backend->listings.load(), listed);
    EXPECT_NE(std::find_if(frameRequests.begin(), frameRequests.end(), [](double s) { return std::abs(s - 4.0) < 1e-6; }),
              frameRequests.end());  // a frame when the five seconds are up
    frame(*tab, 4.0);
    EXPECT_EQ(backend->listings.load(), listed + 1);
}

TEST_F(SystemEqBackgroundTasks, HidingThePageWhileAPreviewIsHeardPublishesTheActivePresetAgain) {
    auto tab = make();
    tab->setActive(true);
    frame(*tab);
    frame(*tab);
    tab->pageViews().previewPreset = 0;
    tab->publisher().setPublishPending(false);
    tab->setActive(false);
    EXPECT_EQ(tab->pageViews().previewPreset, -1);
    EXPECT_TRUE(tab->publisher().publishPending());

    tab->publisher().setPublishPending(false);
    tab->setActive(true);
    tab->setActive(false);  // nothing was previewed: nothing to publish
    EXPECT_FALSE(tab->publisher().publishPending());
}

// The program's System EQ tab next to its endpoint runtime, on a backend whose output adds the
// latency of whatever prepared-audio graph the object reports active.
class ArtifactBackend : public ScriptedBackend {
public:
    LatencyReport queryLatencyReport(const std::string& id) override {
        LatencyReport report = ScriptedBackend::queryLatencyReport(id);
        std::lock_guard guard(lock);
        if (channel.state == PreparedAudioGraphState::ActiveSilenced || channel.state == PreparedAudioGraphState::Active)
            report.milliseconds += 30.0f;
        return report;
    }
    bool writePreparedAudioFile(const std::string&, const PreparedAudioArtifactHandle&, bool) override { return true; }
    bool setPreparedAudioChannelState(const std::string&, std::uint8_t) override { return true; }
    PreparedAudioChannelStatus readPreparedAudioChannel(const std::string&) override {
        std::lock_guard guard(lock);
        return channel;
    }
    // What the object answers once it has loaded `digest`.
    void reportActive(const std::array<std::uint8_t, 32>& digest, std::uint64_t generation) {
        std::lock_guard guard(lock);
        ++channel.statusSequence;
        channel.graphId = digest;
        channel.generation = generation;
        channel.state = PreparedAudioGraphState::ActiveSilenced;
    }

private:
    std::mutex lock;
    PreparedAudioChannelStatus channel;
};

TEST(SystemEqLatencyLine, AnExtensionsArtifactTurningActiveRefreshesTheListedLatency) {
    test::TemporaryFolder folder{"system_eq_artifact_latency"};
    const storage::StorageLocations saved = storage::currentLocations();
    storage::currentLocations() = {folder.path() / "Documents", folder.path() / "Runtime", {}};
    test::writeProfile(storage::sectionPath(storage::currentLocations(), storage::StorageSection::SystemEQ), "Phones",
                       {presetNamed("Main", {peak(1000, 3)})});
    auto backend = std::make_shared<ArtifactBackend>();
    {
        App app;
        app.audioBackend = backend;
        app.endpointRuntimeService = App::createEndpointRuntimeService(backend);
        app.createSystemEqTab();
        ext::ExtensionHostV1Config extension;  // the program's side of the extension's artifact delivery
        app.connectEndpointRuntime(extension);
        SystemEQTab& tab = *app.systemEqTab;
        auto frames = [&](int count) {
            for (int i = 0; i < count; ++i) {
                app.endpointRuntimeService->poll();
                tab.updateRuntime();
                tab.waitForTasks();
            }
        };
        frames(3);
        ASSERT_EQ(tab.endpointReports().reportedLatencyEndpointId(), "{speakers}");
        EXPECT_FLOAT_EQ(tab.endpointReports().reportedLatency().latency.milliseconds, 12.0f);
        const int asked = backend->latencyQuestions.load();

        ext::PreparedAudioArtifactHandle artifact;
        artifact.artifactId.fill(7);
        artifact.path = (folder.path() / "graph.bin").string();
        artifact.byteSize = 4096;
        artifact.generation = 3;
        ASSERT_TRUE(extension.artifactActivate(artifact));
        // The extension asks until the publication is through and the object has answered.
        bool active = false;
        for (int attempt = 0; attempt < 500 && !active; ++attempt) {
            app.endpointRuntimeService->poll();
            backend->reportActive(artifact.artifactId, artifact.generation);
            active = extension.artifactActivationState(artifact.artifactId, artifact.generation) ==
                     ext::ActivationState::Active;
            if (!active) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(active);
        frames(2);
        EXPECT_EQ(backend->latencyQuestions.load(), asked + 1) << "asked again once";
        EXPECT_FLOAT_EQ(tab.endpointReports().reportedLatency().latency.milliseconds, 42.0f);
    }
    storage::currentLocations() = saved;
}

// The page drawn as the program draws it: the frame step, then the page.
class SystemEqPageDrawn : public SystemEqBackgroundTasks {
protected:
    static constexpr float kWidth = 1280, kHeight = 720;

    // One frame of the shown page, with the tasks it started finished (but a task held at a gate).
    void drawn(ImVec2 pointer = ImVec2(-1, -1), bool down = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(kWidth, kHeight);
        io.DeltaTime = 0.05f;
        io.MousePos = pointer;
        io.MouseDown[ImGuiMouseButton_Left] = down;
        time += io.DeltaTime;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        tab->updateRuntime();
        tab->render(kWidth, kHeight);
        ImGui::End();
        ImGui::Render();
        if (!questionHeld) tab->waitForTasks();
    }
    bool drewWhole(const std::string& sentence) const { return test::checkPageFit(kWidth, kHeight).drewWhole(sentence); }
    void click(ImVec2 at) {
        drawn(at);
        drawn(at, true);
        drawn(at);
    }
    // The output list's closed face in the APPLY tile: the line of text above the Apply
    // button and left of it.
    std::optional<test::DrawnLine> listFace() const {
        const system_eq::TileRect button = tab->pageViews().applyButtonRect;
        for (const test::DrawnLine& line : test::checkPageFit(kWidth, kHeight).runs())
            if (line.bottom <= button.y0 && line.top > button.y0 - 40 && line.left < button.x0) return line;
        return std::nullopt;
    }
    void openTheList() {
        const auto face = listFace();
        ASSERT_TRUE(face);
        click(ImVec2((face->left + face->right) / 2, (face->top + face->bottom) / 2));
    }
    // The centre of the open list's `index`th output.
    static std::optional<ImVec2> listItem(int index) {
        for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            if (!w->Active || !(w->Flags & ImGuiWindowFlags_Popup) || std::string(w->Name).find("##Combo") == std::string::npos)
                continue;
            const float step = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
            return ImVec2(w->Pos.x + w->Size.x / 2, w->DC.CursorStartPos.y + index * step + ImGui::GetTextLineHeight() / 2);
        }
        return std::nullopt;
    }
    void choose(int index) {
        ASSERT_NO_FATAL_FAILURE(openTheList());
        drawn();  // a list's first frame only measures it
        const auto item = listItem(index);
        ASSERT_TRUE(item) << "the output list did not open";
        click(*item);
    }

    HeadlessUiContext ui;
    test::WithoutRoleFonts plainFonts;
    std::unique_ptr<SystemEQTab> tab;
    bool questionHeld = false;  // a question waits at a gate: a frame does not wait for the tasks

    void TearDown() override {
        // A case that failed while a question was held.
        backend->applyGate.open();
        backend->statusGate.open();
        tab.reset();
        SystemEqBackgroundTasks::TearDown();
    }
};

// The page shown for the first time draws what the backend says of the output in the first frame
// that draws its tiles. A status question asked off the page's thread is held until the case ends:
// a page that waited for such an answer would draw none.
TEST_F(SystemEqPageDrawn, TheFirstFrameShowsTheOutputsStatus) {
    backend->scriptStatus("{speakers}", "Tallomir is not installed");
    backend->statusGate.close();
    questionHeld = true;
    tab = make();
    tab->setActive(true);
    // A window drawn for the first time shows nothing until its next frame.
    int frames = 0;
    while (frames < 3 && test::checkPageFit(kWidth, kHeight).lines.empty()) {
        drawn();
        ++frames;
    }
    ASSERT_FALSE(test::checkPageFit(kWidth, kHeight).lines.empty());
    EXPECT_TRUE(drewWhole("Not configured - APO not installed")) << test::checkPageFit(kWidth, kHeight).allText();
}

// The output list opened and chosen from with the mouse.
class SystemEqOutputChoice : public SystemEqPageDrawn {
protected:
    void SetUp() override {
        SystemEqPageDrawn::SetUp();
        tab = make();
        tab->setActive(true);
        for (int i = 0; i < 3; ++i) drawn();
    }
};

// The frame of the click that chooses another output shows that output's status.
TEST_F(SystemEqOutputChoice, TheFrameOfTheChoiceShowsTheChosenOutputsStatus) {
    backend->scriptStatus("{phones}", "Tallomir is not installed on the phones");
    ASSERT_TRUE(drewWhole("Active - Tallomir APO"));
    ASSERT_NO_FATAL_FAILURE(choose(1));  // the list closes and the page is drawn in the click's frame
    EXPECT_EQ(tab->outputEndpoint().endpointId(), "{phones}");
    EXPECT_TRUE(drewWhole("Not configured - APO not installed")) << test::checkPageFit(kWidth, kHeight).allText();
    EXPECT_EQ(tab->statusText.text(), "Tallomir is not installed on the phones");
}

// The speakers are unplugged and the phones stand in; the user picks the phones on purpose: they
// become the output remembered, and the page stays on them when the speakers come back.
TEST_F(SystemEqOutputChoice, ChoosingTheStandInOnPurposeMakesItTheOutputRemembered) {
    backend->endpoints = {{"{phones}", "Phones", "", 0, true}};
    ++*changes;
    for (int i = 0; i < 4 && tab->outputEndpoint().endpointId() != "{phones}"; ++i) drawn();
    drawn();
    ASSERT_TRUE(tab->outputEndpoint().savedEndpointMissing());
    ASSERT_TRUE(listFace());
    EXPECT_EQ(listFace()->text, "Phones(untilSpeakersisback)");

    tab->publisher().setPublishPending(false);
    ASSERT_NO_FATAL_FAILURE(choose(0));
    EXPECT_FALSE(tab->outputEndpoint().savedEndpointMissing());
    EXPECT_EQ(tab->outputEndpoint().savedEndpoint().id, "{phones}");
    EXPECT_TRUE(tab->publisher().publishPending());
    drawn();
    ASSERT_TRUE(listFace());
    EXPECT_EQ(listFace()->text, "Phones");

    backend->endpoints = {{"{speakers}", "Speakers", "", 0, true}, {"{phones}", "Phones", "", 0, false}};
    ++*changes;
    for (int i = 0; i < 4; ++i) drawn();
    EXPECT_EQ(tab->outputEndpoint().endpointId(), "{phones}");
}

// While an Apply runs the output list can still be opened and chosen from; the task's own
// reading of its output's status does not stand for the output chosen meanwhile.
TEST_F(SystemEqOutputChoice, AnOutputCanBeChosenWhileAnApplyRuns) {
    backend->applyGate.close();
    questionHeld = true;
    ASSERT_TRUE(tab->outputEndpoint().startApply());
    backend->applyGate.waitForArrival();
    ASSERT_NO_FATAL_FAILURE(choose(1));
    EXPECT_EQ(tab->outputEndpoint().endpointId(), "{phones}");
    EXPECT_EQ(tab->outputEndpoint().savedEndpoint().id, "{phones}");
    backend->applyGate.open();
    questionHeld = false;
    while (tab->outputEndpoint().endpointTaskBusy()) drawn();
    EXPECT_TRUE(tab->outputEndpoint().endpointTaskSucceeded());
    EXPECT_EQ(tab->outputEndpoint().backendStatusText().text(), "Tallomir active on {phones}");
}

}  // namespace background_tasks_test_cases
}  // namespace zemb
