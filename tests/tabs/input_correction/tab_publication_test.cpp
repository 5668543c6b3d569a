#include "tab_fixture.hpp"
#include "graph/microphone_presets.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "tabs/input_correction/endpoint_tasks.hpp"
#include "tabs/input_correction/microphone_monitors.hpp"
#include "tabs/input_correction/edited_chain.hpp"
#include "tabs/input_correction/page_interaction.hpp"
#include "tabs/input_correction/microphone_status.hpp"
#include "tabs/input_correction/microphone_status_read.hpp"

namespace zemb::test {
namespace {

TEST_F(InputTabTest, ANewTabSaysNothingIsAppliedAndTheMonitorIsOff) {
    InputCorrectionTab& t = open();
    EXPECT_EQ(t.statusLine.text(), "Input correction not applied.");
    EXPECT_EQ(t.monitoring().loopbackStatus().text(), "Loopback monitor is off.");
}

TEST_F(InputTabTest, AMachineWithoutMicrophonesSaysSo) {
    microphones.clear();
    InputCorrectionTab& t = open();
    t.refreshInputDevices();
    EXPECT_EQ(t.statusLine.text(), "No active input devices found.");
}

TEST_F(InputTabTest, PublicationSendsRuntimeOrBypassAndSaysWhich) {
    InputCorrectionTab& t = open();
    t.editedChain().bands() = {EQBand{}, EQBand{EQFilterType::Peaking, 200.0f, 3.0f, 1.0f, false}};
    struct Case {
        bool eq, fx, hum;
        bool bypass;
        const char* status;
    };
    for (const Case& c : {Case{false, false, false, true, "Input correction bypassed."},
                          Case{false, false, true, false, "Input correction runtime published."},
                          Case{false, true, false, false, "Input correction runtime published."}}) {
        t.editedChain().eqEnabled() = c.eq;
        t.editedChain().fxEnabled() = c.fx;
        t.editedChain().humRemoval().enabled = c.hum;
        backend->publications.clear();
        t.publishRuntime();
        ASSERT_EQ(backend->publications.size(), 1u);
        EXPECT_EQ(backend->publications[0].bypass, c.bypass);
        EXPECT_EQ(backend->publications[0].endpointId, "{mic-a}");
        EXPECT_EQ(t.statusLine.text(), c.status);
        if (!c.bypass && !c.eq) {
            EXPECT_TRUE(backend->publications[0].preset.bands.empty());
        }
    }

    // Audition inverts the marked band in what is sent, not in the chain; off without the EQ.
    t.editedChain().eqEnabled() = true;
    backend->publications.clear();
    t.setAuditionBand(1);
    ASSERT_EQ(backend->publications.size(), 1u);
    EXPECT_TRUE(backend->publications[0].preset.bands[1].enabled);
    EXPECT_FALSE(t.editedChain().bands()[1].enabled);
    t.pageInteraction().auditionBand() = 5;
    EXPECT_FALSE(t.makeRuntimePreset(true).bands[1].enabled);
    t.editedChain().eqEnabled() = false;
    t.pageInteraction().auditionBand() = 0;
    EXPECT_TRUE(t.makeRuntimePreset(true).bands.empty());

    backend->publishResult = false;
    t.publishRuntime();
    EXPECT_EQ(t.statusLine.text(), "Input correction is not active; input APO needs verification.");
}

// An edit publishes at once: before publishRuntime returns, the backend has the chain, on the
// page's own thread, and the status line tells the outcome.
TEST_F(InputTabTest, AnEditPublishesAtOnceAndTheStatusLineTellsItsOutcome) {
    InputCorrectionTab& t = open();
    t.statePass(true, true);
    std::vector<std::thread::id> publishers;
    backend->beforePublish = [&] { publishers.push_back(std::this_thread::get_id()); };
    backend->publications.clear();
    backend->publishResult = false;  // an outcome no earlier publication told
    t.editedChain().eqEnabled() = true;
    t.editedChain().bands() = {EQBand{EQFilterType::Peaking, 200.0f, 3.0f, 1.0f, true}};
    t.publishRuntime();  // what the page's drawing code does after an edit
    ASSERT_EQ(backend->publications.size(), 1u);
    EXPECT_FALSE(backend->publications[0].bypass);
    EXPECT_EQ(t.statusLine.text(), "Input correction is not active; input APO needs verification.");
    EXPECT_EQ(publishers, std::vector<std::thread::id>{std::this_thread::get_id()});
}

// Reading a microphone's state asks the audio system (on PipeWire, a connection each time): an
// idle shown page reads it once per status refresh, off the UI thread.
TEST_F(InputTabTest, AShownPageReadsTheMicrophonesStateOncePerRefreshAndNeverWaitsForIt) {
    InputCorrectionTab& t = open();
    std::promise<void> readFreed;
    std::shared_future<void> freed = readFreed.get_future().share();
    std::atomic<bool> framesDone{false};
    std::atomic<bool> aReadEndedBeforeTheFrames{false};
    std::atomic<int> reads{0};
    backend->beforeStatusRead = [&] {
        reads.fetch_add(1);
        freed.wait_for(std::chrono::seconds(1));
        if (!framesDone.load()) aReadEndedBeforeTheFrames = true;
    };
    const int wakesBefore = wakes.load();
    framesAsAsked(1.0);  // past the half second after which the page reads
    framesDone = true;
    readFreed.set_value();
    EXPECT_FALSE(aReadEndedBeforeTheFrames);

    // The answer wakes the page, which shows it on its next frame.
    const std::string expected = "Status of " + t.selectedDeviceId();
    EXPECT_TRUE(wokenSince(wakesBefore));
    t.statePass(true, true);
    EXPECT_EQ(t.microphoneStatus().statusText().text(), expected);

    const int readsBefore = reads.load();
    framesAsAsked(10.0);
    tab.reset();  // a read still running ends, and is counted, before the hook's state goes
    EXPECT_GE(reads.load() - readsBefore, 1);
    EXPECT_LE(reads.load() - readsBefore, 11);  // one refresh a second while nothing changes
}

// A backend that keeps failing to read the microphone's state is asked again at the page's
// usual pace, not on every frame that comes meanwhile (the meters draw twenty times a second).
TEST_F(InputTabTest, AMicrophoneWhoseStateCannotBeReadIsAskedAgainOncePerRefresh) {
    InputCorrectionTab& t = open();
    // Shared with the reading thread, which may outlive a case that failed. The failure is thrown
    // there and counts itself once the read has let it go.
    struct Reads {
        std::atomic<int> started{0}, ended{0};
    };
    struct Unreadable {
        std::shared_ptr<Reads> reads;
        ~Unreadable() { reads->ended.fetch_add(1); }
    };
    const auto reads = std::make_shared<Reads>();
    backend->beforeStatusRead = [reads] {
        reads->started.fetch_add(1);
        throw Unreadable{reads};
    };
    const std::string shown = t.microphoneStatus().statusText().text();
    // Each frame comes once the read the last one started has failed: the page's read, not the
    // hook's count, says whether one was asked for (a read asked for may not have begun yet).
    const auto lastReadEnded = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (t.statusRead().running() && !t.statusRead().ended()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    };
    for (int pass = 0; pass < 200; ++pass) {
        ASSERT_TRUE(lastReadEnded());
        clock += 0.05;
        t.statePass(true, true);
    }
    ASSERT_TRUE(lastReadEnded());
    EXPECT_EQ(t.microphoneStatus().statusText().text(), shown);
    EXPECT_GE(reads->started.load(), 1);
    EXPECT_LE(reads->started.load(), 11) << "one read a second while it fails";
}

// The frame a status read's wake brings shows its answer: a program in the background gets no
// other frame. The wake holds its worker until that frame looked.
TEST_F(InputTabTest, TheFrameAStatusReadWakesShowsItsAnswer) {
    InputCorrectionTab& t = open();
    heldWake.arm();
    framesAsAsked(1.0);  // past the half second after which the page reads
    ASSERT_TRUE(heldWake.waitForWake());
    t.statePass(true, true);
    const std::string shown = t.microphoneStatus().statusText().text();
    heldWake.release();
    EXPECT_EQ(shown, "Status of " + t.selectedDeviceId());
}

// A microphone chosen while the last one's status read runs is read as soon as that read ends:
// that read's answer is dropped and, unchanged, wakes nobody, so the page must look again soon
// rather than show the last microphone's status for the chosen one until its next second.
TEST_F(InputTabTest, AMicrophoneChosenWhileTheLastOnesReadRunsIsReadOnceThatReadEnds) {
    InputCorrectionTab& t = open();
    // Shared with the reading thread, which may outlive a case that failed (held ten seconds at most).
    struct Gate {
        std::mutex mutex;
        std::condition_variable turned;
        bool holdNext = false, held = false, released = false;
    };
    const auto gate = std::make_shared<Gate>();
    backend->beforeStatusRead = [gate] {
        std::unique_lock lock(gate->mutex);
        if (!gate->holdNext) return;
        gate->holdNext = false;
        gate->held = true;
        gate->turned.notify_all();
        gate->turned.wait_for(lock, std::chrono::seconds(10), [&] { return gate->released; });
    };
    const int wakesBefore = wakes.load();
    framesAsAsked(1.0);  // past the half second after which the page reads
    ASSERT_TRUE(wokenSince(wakesBefore));
    t.statePass(true, true);
    const std::string last = t.selectedDeviceId();
    ASSERT_EQ(t.microphoneStatus().statusDeviceId(), last);

    {
        std::lock_guard lock(gate->mutex);
        gate->holdNext = true;
    }
    clock += 1.0;
    t.statePass(true, true);  // the next second's read of the last microphone, held
    {
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(gate->turned.wait_for(lock, std::chrono::seconds(10), [&] { return gate->held; }));
    }
    t.selectDevice(1);
    const std::string chosen = t.selectedDeviceId();
    ASSERT_NE(chosen, last);
    soonestFrameRequest = 1e9;
    clock += 0.01;
    t.statePass(true, true);
    EXPECT_LE(soonestFrameRequest, 0.05) << "the chosen microphone waits for the page's next second";

    // Once the held read ends, the chosen microphone is read and shown.
    {
        std::lock_guard lock(gate->mutex);
        gate->released = true;
    }
    gate->turned.notify_all();
    EXPECT_TRUE(passesUntil([&] { return t.microphoneStatus().statusDeviceId() == chosen; }));
    EXPECT_EQ(t.microphoneStatus().statusText().text(), "Status of " + chosen);
}

// An endpoint task's end reads the microphone's status anew: an answer read before the task, and
// not yet taken when it began, is older than what the task made, and is never shown after it.
TEST_F(InputTabTest, AStatusReadBeforeAnEndpointTaskIsNotShownAfterIt) {
    InputCorrectionTab& t = open();
    std::promise<void> readFreed;
    std::shared_future<void> freed = readFreed.get_future().share();
    backend->beforeStatusRead = [freed] { freed.wait(); };
    heldWake.arm();
    framesAsAsked(1.0);  // the page's first read starts, and waits
    readFreed.set_value();
    ASSERT_TRUE(heldWake.waitForWake());  // its answer, not active, is in place and untaken
    heldWake.release();

    backend->statuses = {FakeInputBackend::applied("{mic-a}", EndpointAutoConfigOutcome::AlreadyActive)};
    backend->inputActive = true;  // what the task leaves behind
    t.startConfigureSelectedDevice(false);
    while (t.endpointTasks().running()) t.statePass(true, true);
    const input_correction::MicrophoneStatus& status = t.microphoneStatus();
    EXPECT_FALSE(status.statusDeviceId() == t.selectedDeviceId() && !status.apoActive())
        << "the answer read before the task is shown after it";
    // The read the task's end started answers on a later frame.
    EXPECT_TRUE(passesUntil([&] { return status.apoActive(); }));
}

TEST_F(InputTabTest, AStageMoveOntoItsOwnPlaceChangesNothing) {
    InputCorrectionTab& t = open();
    backend->publications.clear();
    EXPECT_FALSE(t.moveStage(0, 0));
    EXPECT_FALSE(t.moveStage(0, 1));
    EXPECT_TRUE(backend->publications.empty());
    EXPECT_TRUE(t.moveStage(0, 3));  // bands to the end
    EXPECT_EQ(t.makeRuntimePreset(false).stageOrder, (std::vector<std::int32_t>{2, 3, 0}));
    EXPECT_EQ(backend->publications.size(), 1u);
    EXPECT_TRUE(t.moveStage(2, 0));
    EXPECT_EQ(t.makeRuntimePreset(false).stageOrder, (std::vector<std::int32_t>{0, 2, 3}));
}

TEST_F(InputTabTest, ChoosingAnotherMicrophoneWithoutPresetBypassesTheOldOneOnlyWhenTheChainActs) {
    InputCorrectionTab& t = open();
    backend->publications.clear();
    t.selectDevice(1);
    ASSERT_EQ(backend->publications.size(), 2u);
    EXPECT_TRUE(backend->publications[0].bypass);
    EXPECT_EQ(backend->publications[0].endpointId, "{mic-a}");
    EXPECT_EQ(backend->publications[1].endpointId, "{mic-b}");

    t.editedChain().eqEnabled() = t.editedChain().fxEnabled() = t.editedChain().humRemoval().enabled = false;
    backend->publications.clear();
    t.selectDevice(2);
    ASSERT_EQ(backend->publications.size(), 1u);
    EXPECT_EQ(backend->publications[0].endpointId, "{mic-c}");
}

TEST_F(InputTabTest, ConfigureTaskPublishesAfterSuccessAndRefusesSecondStart) {
    InputCorrectionTab& t = open();
    std::promise<void> release;
    backend->hold = release.get_future().share();
    backend->statuses = {FakeInputBackend::applied("{mic-a}", EndpointAutoConfigOutcome::AlreadyActive)};
    t.startConfigureSelectedDevice(true);
    ASSERT_TRUE(t.endpointTasks().running());
    t.startConfigureSelectedDevice(true);
    EXPECT_EQ(t.statusLine.text(), "Input endpoint configuration already running.");

    // While the task runs an edit is not published.
    backend->publications.clear();
    t.editedChain().preampDb() = 2.0f;
    t.publishRuntime();
    EXPECT_TRUE(backend->publications.empty());

    release.set_value();
    while (t.endpointTasks().running()) t.statePass(true, true);
    EXPECT_TRUE(t.endpointTasks().succeeded());
    EXPECT_EQ(t.statusLine.text(), "Input correction runtime published.");
    ASSERT_EQ(backend->publications.size(), 1u);
    EXPECT_EQ(backend->publications[0].preset.preamp, 2.0f);
}

TEST_F(InputTabTest, AFailedConfigureSaysWhyAndPublishesNothing) {
    InputCorrectionTab& t = open();
    EndpointAutoConfigStatus failed = FakeInputBackend::applied("{mic-a}");
    failed.exitCode = 3;  // verified but a non-zero exit code is no success
    failed.response = "raw configurator text";
    backend->statuses = {failed};
    backend->publications.clear();
    t.startConfigureSelectedDevice(true);
    while (t.endpointTasks().running()) t.statePass(true, true);
    EXPECT_FALSE(t.endpointTasks().succeeded());
    EXPECT_EQ(t.statusLine.text().rfind("Input correction failed: ", 0), 0u);
    EXPECT_NE(t.endpointTasks().detail().find("\n\nraw configurator text"), std::string::npos);
    EXPECT_FALSE(t.failureStatus.text().empty());
    EXPECT_TRUE(backend->publications.empty());
}

TEST_F(InputTabTest, ApplyAllPlansMicrophonesWithPresetsAndNamesTheOnesLeft) {
    InputCorrectionTab& t = open();
    t.createPreset();  // Mic A
    t.createPreset();  // Mic B; Mic C has none
    backend->statuses = {FakeInputBackend::applied("{mic-a}")};
    t.startConfigureAllMicrophones();
    ASSERT_EQ(t.endpointTasks().applyItems().size(), 2u);
    while (t.endpointTasks().running()) t.statePass(true, true);
    EXPECT_EQ(t.statusLine.text(), "Applied to 1 of 2 microphones. Not applied: Mic B: not reached");
    EXPECT_FALSE(t.endpointTasks().succeeded());

    backend->statuses = {FakeInputBackend::applied("{mic-a}"), FakeInputBackend::applied("{mic-b}")};
    t.startConfigureAllMicrophones();
    while (t.endpointTasks().running()) t.statePass(true, true);
    EXPECT_EQ(t.statusLine.text(), "Applied to 2 microphones.");
    EXPECT_TRUE(t.endpointTasks().succeeded());
}

TEST(InputMicrophonePlan, LivePresetWinsOnlyWhenBoundToItsMicrophone) {
    const auto plan = matchMicrophonePresets({"a", "b", "", "a", "c"}, {"b", "a", "a", ""}, {{"a", 0}, {"c", 3}});
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].deviceId, "a");
    EXPECT_EQ(plan[0].presetIndex, 1);  // the live preset 0 is bound to b
    EXPECT_EQ(plan[1].deviceId, "b");
    EXPECT_EQ(plan[1].presetIndex, 0);
}

TEST(InputApoBadge, TextsFollowTheObjectsState) {
    EXPECT_EQ(parenthesizedText("Active (build 7)"), "build 7");
    EXPECT_EQ(parenthesizedText("x ()"), "");
    EXPECT_EQ(describeInputApoState("Loaded (v2)", false, true, true), "Starting - waiting for microphone audio (v2)");
}

}  // namespace
}  // namespace zemb::test
