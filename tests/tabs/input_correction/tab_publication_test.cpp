#include "tab_fixture.hpp"
#include "graph/microphone_presets.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "tabs/input_correction/endpoint_tasks.hpp"
#include "tabs/input_correction/meter_levels.hpp"
#include "tabs/input_correction/microphone_monitors.hpp"
#include "tabs/input_correction/edited_chain.hpp"
#include "tabs/input_correction/page_interaction.hpp"
#include "tabs/input_correction/microphone_status.hpp"

namespace zemb::test {
namespace {

// With no preset and no chain kept from an earlier run, opening sends nothing to any microphone.
TEST_F(InputTabTest, ANewTabSaysNothingIsAppliedAndTheMonitorIsOff) {
    InputCorrectionTab& t = open();
    EXPECT_TRUE(backend->publications.empty());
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

// A shown page asks the microphone's status once a second, however many frames the meters bring;
// every quarter second while a microphone it opened under 5 s ago waits for audio. Each refresh
// asks the text, active and attached, and whether it waits for audio only when not active.
TEST_F(InputTabTest, AShownPageAsksTheMicrophonesStatusOnceASecondOrFourTimesWhileItWaitsForAudio) {
    struct Case {
        const char* name;
        bool active, awaiting;
        int firstFive, nextFive;  // refreshes in the 5 s from the microphone's opening on, then in the next 5 s
    };
    const Case cases[] = {{"not active", false, false, 5, 5}, {"active", true, false, 5, 5},
                          {"waiting for audio", false, true, 20, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputCorrectionTab& t = open();
        backend->inputActive = c.active;
        backend->awaitingAudio = c.awaiting;
        const std::string id = t.selectedDeviceId();
        // Frames 1/32 s apart: a step the clock adds up without rounding, so the intervals are exact.
        constexpr double kStep = 1.0 / 32;
        // The meter delay ends and the meter probe opens the microphone on the same frame.
        while (!t.meterLevels().delayElapsed()) frames(kStep, kStep);
        ASSERT_EQ(backend->statusQuestions().size(), c.active ? 3u : 4u);
        frames(5.0 - kStep, kStep);
        const std::vector<std::string> firstFive = backend->statusQuestions();
        frames(5.0, kStep);
        const std::vector<std::string> all = backend->statusQuestions();

        const auto refreshes = [](auto from, auto to) {
            return static_cast<int>(std::count_if(from, to, [](const std::string& q) { return q.starts_with("text "); }));
        };
        const int first = refreshes(firstFive.begin(), firstFive.end());
        const int next = refreshes(all.begin() + static_cast<std::ptrdiff_t>(firstFive.size()), all.end());
        EXPECT_EQ(first, c.firstFive);
        EXPECT_EQ(next, c.nextFive);
        std::vector<std::string> oneRefresh = {"text " + id, "active " + id, "attached " + id};
        if (!c.active) oneRefresh.push_back("awaiting " + id);
        for (std::size_t i = 0; i < all.size(); ++i)
            EXPECT_EQ(all[i], oneRefresh[i % oneRefresh.size()]) << "question " << i;
    }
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
