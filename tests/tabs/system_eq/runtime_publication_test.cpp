#include <chrono>
#include <cstring>
#include <fstream>

#include "audio_backend/windows_apo_backend.hpp"
#include "backend_sandbox.hpp"
#include "held_wake.hpp"
#include "platform/audio_endpoints.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/runtime/publish_snapshot.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/summary/pipeline_summary.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"

namespace zemb {
namespace {

using test::peak;
using test::presetNamed;
namespace tw = tallomir::windows;

// The tab on the sandbox machine, publishing to its first render endpoint.
class SystemEqPublication : public test::BackendSandboxTest {
protected:
    void SetUp() override {
        BackendSandboxTest::SetUp();
        section = temporary_->path() / "System EQ";
        fixture = std::make_unique<test::SystemEqTabFixture>(section);
    }

    // The header fields of the endpoint's runtime control block.
    struct Header {
        std::uint32_t enabled = 0;
        std::uint32_t bandCount = 0;
        float preampLinear = 0.0f;
    };
    Header block() const {
        std::ifstream in(tw::runtimeControlFilePath(renderId()), std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        Header header;
        EXPECT_GE(bytes.size(), 32u);
        if (bytes.size() < 32u) return header;
        std::memcpy(&header.enabled, bytes.data() + 12, 4);
        std::memcpy(&header.bandCount, bytes.data() + 20, 4);
        std::memcpy(&header.preampLinear, bytes.data() + 28, 4);
        return header;
    }

    // One frame of the runtime step, then the running publication is waited for and collected.
    void frame(SystemEQTab& tab, double advance = 0.05) {
        fixture->time += advance;
        tab.updateRuntime();
        tab.waitForTasks();
        tab.publisher().pollRuntimePublish();
    }

    std::filesystem::path section;
    std::unique_ptr<test::SystemEqTabFixture> fixture;
};

TEST_F(SystemEqPublication, EditsReachTheEndpointAtMostOnceAnIntervalAndNoneIsLost) {
    attachVerified(renderId());
    test::writeProfile(section, "Phones", {presetNamed("Main", {peak(1000, 3), peak(3000, -2)}, -3.0f)});
    auto tab = fixture->make(std::make_shared<WindowsAPOBackend>());
    ASSERT_EQ(tab->outputEndpoint().endpointId(), renderId());  // the default output, remembered in the layout
    ASSERT_TRUE(tab->outputEndpoint().outputActive());
    frame(*tab);
    EXPECT_EQ(tab->publisher().publicationsStarted(), 1u);
    EXPECT_EQ(block().enabled, 1u);
    EXPECT_EQ(block().bandCount, 2u);
    EXPECT_NEAR(block().preampLinear, std::pow(10.0f, -3.0f / 20.0f), 1e-6);
    EXPECT_FALSE(tab->publisher().publishPending());

    // Ten edits within one interval: one publication.
    for (int i = 0; i < 10; ++i) {
        tab->library().activePreset()->bands[0].gainDb = 3.0f + static_cast<float>(i);
        tab->editMarks().markBandsEdited(false);
        fixture->time += 0.001;
        tab->updateRuntime();
    }
    EXPECT_EQ(tab->publisher().publicationsStarted(), 1u);
    EXPECT_FALSE(fixture->frameRequests.empty());  // the interval's end is waited for with a frame
    frame(*tab, 0.05);
    EXPECT_EQ(tab->publisher().publicationsStarted(), 2u);

    // An edit while a publication runs is published once more after it.
    tab->library().activePreset()->bands.push_back(peak(8000, 1));
    tab->editMarks().markBandsEdited(false);
    fixture->time += 0.05;
    tab->updateRuntime();  // starts
    tab->library().activePreset()->bands.push_back(peak(9000, 1));
    tab->editMarks().markBandsEdited(false);
    tab->updateRuntime();  // in flight: noted
    EXPECT_TRUE(tab->publisher().republishRequested());
    tab->waitForTasks();
    tab->publisher().pollRuntimePublish();
    EXPECT_TRUE(tab->publisher().publishPending());
    frame(*tab);
    EXPECT_EQ(block().bandCount, 4u);
    frame(*tab);
    EXPECT_FALSE(tab->publisher().publishPending());
    const auto started = tab->publisher().publicationsStarted();
    frame(*tab);
    EXPECT_EQ(tab->publisher().publicationsStarted(), started);  // nothing pending: nothing published

    // The equalizer switch publishes the profile without its preset.
    tab->setEqEnabled(false);
    frame(*tab);
    EXPECT_EQ(block().bandCount, 0u);
}

// The frame a worker's wake brings collects its answer: a program in the background gets no
// other frame, so a publication left in flight would hold every later change back. The first
// wake after the work starts holds its worker until that one frame has looked.
TEST_F(SystemEqPublication, TheFrameAWorkerWakesCollectsItsAnswer) {
    struct Case {
        const char* name;
        std::function<void(SystemEQTab&)> start;  // starts one worker, no other
        std::function<bool(SystemEQTab&)> frameCollects;  // one frame's poll: true when it took the answer
    };
    const Case cases[] = {
        {"publication",
         [](SystemEQTab& tab) {
             tab.publisher().requestRuntimePublish();
             EXPECT_TRUE(tab.publisher().publishInFlight());
         },
         [](SystemEQTab& tab) {
             tab.publisher().pollRuntimePublish();
             return !tab.publisher().publishInFlight();
         }},
    };
    attachVerified(renderId());
    test::writeProfile(section, "Phones", {presetNamed("Main", {peak(1000, 3)})});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::HeldWake wake;
        fixture->wake = wake.function();
        auto tab = fixture->make(std::make_shared<WindowsAPOBackend>());
        ASSERT_TRUE(tab->outputEndpoint().outputActive());
        wake.arm();
        c.start(*tab);
        ASSERT_TRUE(wake.waitForWake());
        const bool collected = c.frameCollects(*tab);
        wake.release();
        tab->waitForTasks();
        EXPECT_TRUE(collected);
    }
}

TEST_F(SystemEqPublication, AnEndpointWithoutTheObjectWaitsAndSaysWhy) {
    createRuntimeFile(renderId());  // a file, but no verified attach
    test::writeProfile(section, "Phones", {presetNamed("Main", {peak(1000, 3)})});
    auto tab = fixture->make(std::make_shared<WindowsAPOBackend>());
    ASSERT_FALSE(tab->outputEndpoint().outputActive());
    frame(*tab);
    EXPECT_EQ(tab->publisher().publicationsStarted(), 0u);
    EXPECT_TRUE(tab->publisher().publishPending());
    EXPECT_FALSE(tab->statusText.text().empty());
    EXPECT_EQ(tab->statusText.text(), tab->outputEndpoint().backendStatusText().text());
}

// The bass effect's carrier tones at the default 21 kHz cannot be prepared for an output at 32 kHz: the
// effect stays idle and the equalizer still reaches the object.
TEST_F(SystemEqPublication, ABassEffectTheOutputCannotCarryLeavesTheRestPublished) {
    attachVerified(renderId());
    ASSERT_TRUE(platform::setEndpointProperty(renderId(), platform::PKEY_AudioEngine_DeviceFormat,
                                              platform::REG_BINARY, platform::floatDeviceFormat(32000, 2)));
    test::writeProfile(section, "Phones", {presetNamed("Main", {peak(1000, 3), peak(3000, -2)}, -3.0f)});
    auto tab = fixture->make(std::make_shared<WindowsAPOBackend>());
    tab->library().config().vibrolan.enabled = 1;
    tab->library().config().vibrolan.mode = 0;  // the carrier tones
    tab->editMarks().markSettingsEdited();
    frame(*tab);
    EXPECT_EQ(block().enabled, 1u);
    EXPECT_EQ(block().bandCount, 2u);
    EXPECT_FALSE(tab->publisher().publishPending());
    // The block's rate, and the bass-effect tier's kind: 0, the idle record (7 is a prepared one).
    std::ifstream in(tw::runtimeControlFilePath(renderId()), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    ASSERT_GE(bytes.size(), 13708u);
    std::uint32_t rate = 0, kind = 7;
    std::memcpy(&rate, bytes.data() + 16, 4);
    std::memcpy(&kind, bytes.data() + 13704, 4);
    EXPECT_EQ(rate, 32000u);
    EXPECT_EQ(kind, 0u);
}

TEST(SystemEqPublishSnapshot, PreviewsAndSwitchesChooseWhatIsPublished) {
    Profile profile;
    profile.id = "p";
    profile.presets = {presetNamed("Active", {peak(100, 2)}, -6.0f), presetNamed("Loud", {peak(200, 1)}, -3.0f),
                       presetNamed("Quiet", {peak(300, 1)}, -8.0f)};
    profile.activePresetIndex = 0;
    const SystemEqEffects effects{};
    PublishChoices choices;
    choices.previewPreset = 2;
    EXPECT_FLOAT_EQ(makePublishSnapshot("e", &profile, choices, effects).preset->preamp, -8.0f);
    choices.allowClippingOnPreview = true;
    EXPECT_FLOAT_EQ(makePublishSnapshot("e", &profile, choices, effects).preset->preamp, -6.0f);
    choices.previewPreset = 1;
    EXPECT_FLOAT_EQ(makePublishSnapshot("e", &profile, choices, effects).preset->preamp, -6.0f);
    choices.allowClippingOnPreview = false;
    EXPECT_FLOAT_EQ(makePublishSnapshot("e", &profile, choices, effects).preset->preamp, -6.0f);
    choices.previewWithoutEq = true;
    const auto noEq = makePublishSnapshot("e", &profile, choices, effects);
    EXPECT_TRUE(noEq.preset->bands.empty());
    EXPECT_EQ(noEq.preset->name, "Active (No EQ preview)");

    PublishChoices off;
    off.eqEnabled = false;
    off.previewPreset = 1;
    const auto snapshot = makePublishSnapshot("e", &profile, off, effects);
    EXPECT_FALSE(snapshot.preset);
    EXPECT_TRUE(snapshot.profile);

    PublishChoices audition;
    audition.auditionBand = 0;
    EXPECT_FALSE(makePublishSnapshot("e", &profile, audition, effects).preset->bands[0].enabled);
    profile.channelCorrections.push_back({"c", 0.0f, {peak(50, 1)}, {peak(60, 1)}});
    profile.activeCorrectionIndex = 0;
    audition.correctionSide = 1;
    const auto side = makePublishSnapshot("e", &profile, audition, effects);
    EXPECT_TRUE(side.preset->bands[0].enabled);
    EXPECT_FALSE(side.profile->channelCorrections[0].rightBands[0].enabled);
    EXPECT_TRUE(side.profile->channelCorrections[0].leftBands[0].enabled);
}

TEST_F(SystemEqPublication, WithoutAProfileOnlyEffectsKeepTheProcessingOn) {
    attachVerified(renderId());
    auto tab = fixture->make(std::make_shared<WindowsAPOBackend>());
    ASSERT_EQ(tab->library().activeProfile(), nullptr);
    tab->setCorrectionEnabled(false);
    frame(*tab);
    EXPECT_EQ(block().enabled, 0u);  // a bypass
    tab->library().config().crossfeed = {0.3f, 700.0f, 2000.0f};
    tab->editMarks().markSettingsEdited();
    frame(*tab);
    EXPECT_EQ(block().enabled, 1u);  // the neutral profile carries the crossfeed
    EXPECT_EQ(block().bandCount, 0u);
}

}  // namespace
}  // namespace zemb
