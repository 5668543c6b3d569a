// What the output bar says: the status line in each state of the backend, the switches and the
// pitch shift; the slot label lifted from the backend's text; the latency by stage; the rate.
#include <atomic>
#include <cmath>

#include "minimal_backend.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/endpoint/endpoint_reports.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"

namespace zemb {
namespace output_status_test_cases {

using test::presetNamed;

// Compares whole display strings with the state they are worked out from. The fixture's tab draws
// on the profile's settings in the library, on reports handed to endpointReports() under the
// current endpoint id, on the publisher's pending flag and on the backend's status text. The
// status line and the latency are worked out anew when asked, so a test changes one input and asks
// again. A report counts only while it agrees with the settings and no publication is pending. The
// slot, rate and output labels are free functions, tested on plain values without a tab.
const std::string kActiveStatus = "Tallomir active on selected endpoint (SFX); the processing graph runs";

// Starts from an output that can report as active: a backend, a selected profile, an endpoint id,
// the active switch and no pending publication. Each of them matters, because a missing one
// changes the status line before the settings under test are considered.
class SystemEqOutputStatus : public ::testing::Test {
protected:
    void SetUp() override {
        test::writeProfile(section, "Phones", {presetNamed("Main")});
        tab = fixture.make(std::make_shared<test::MinimalBackend>());
        tab->selectProfile(0, false);
        tab->outputEndpoint().setEndpointId("{speakers}");
        tab->outputEndpoint().setOutputActive(true);
        // A pending publication makes a requested pitch read as unconfirmed and takes the
        // convolution out of the latency, so it is cleared before the tests set their own state.
        tab->publisher().setPublishPending(false);
    }
    test::TemporaryFolder folder{"system-eq-output-status"};
    std::filesystem::path section = folder.path() / "System EQ";
    test::SystemEqTabFixture fixture{section};
    std::unique_ptr<SystemEQTab> tab;
};

}  // namespace output_status_test_cases

using namespace output_status_test_cases;

TEST_F(SystemEqOutputStatus, TheStatusLineSaysWhatTheEndpointRunsInEachState) {
    struct Case {
        const char* name;
        std::string backendStatus;
        bool active;
        bool eq;
        bool correction;
        int semitones;
        float cents;
        unsigned mode;
        bool liveApplied;  // the object reports the requested pitch
        std::string line;
    };
    // The requested pitch is semitones times 100 plus cents. One semitone and -100 cents make 0,
    // which reads as no pitch at all, while 2 semitones make 200 and are unsupported because only
    // downward shifts in mode 0 are accepted here. With the equalizer and correction off, a pitch
    // of -200 alone keeps the line from saying bypassed.
    const Case cases[] = {
        {"equalizer on", kActiveStatus, true, true, false, 0, 0, 0, false, "Active - Tallomir APO (SFX)"},
        {"nothing audible", kActiveStatus, true, false, false, 0, 0, 0, false, "Active - Tallomir APO (SFX) (bypassed)"},
        {"pitch not yet confirmed", kActiveStatus, true, true, true, -3, 0, 0, false,
         "Active - Preparing Pitch Shift - Tallomir APO (SFX)"},
        {"pitch confirmed", kActiveStatus, true, true, true, -3, 0, 0, true, "Active - Tallomir APO (SFX)"},
        {"pitch up", kActiveStatus, true, true, true, 2, 0, 0, false, "Active - Tallomir APO (SFX) (pitch unsupported)"},
        {"other quality", kActiveStatus, true, true, true, -1, 0, 1, false,
         "Active - Tallomir APO (SFX) (pitch unsupported)"},
        {"pitch totalling zero", kActiveStatus, true, true, true, 1, -100, 0, false, "Active - Tallomir APO (SFX)"},
        {"pitch alone keeps it audible", kActiveStatus, true, false, false, -2, 0, 0, false,
         "Active - Preparing Pitch Shift - Tallomir APO (SFX)"},
        {"unverified attach", "Tallomir SFX attached without load verification", true, true, true, 0, 0, 0, false,
         "Not configured - APO attached without verification (SFX)"},
        {"not installed", "Tallomir APO is not installed", true, true, true, 0, 0, 0, false,
         "Not configured - APO not installed"},
        {"inactive with a slot", "Tallomir endpoint (MFX) idle", false, true, true, 0, 0, 0, false,
         "Not configured - Tallomir APO inactive (MFX)"},
        {"inactive without a slot", "", false, true, true, 0, 0, 0, false, "Not configured"},
    };
    // All cases share one tab, so each sets every input, including the live report; a value left
    // out would carry over from the case before.
    for (const Case& c : cases) {
        tab->outputEndpoint().setOutputActive(c.active);
        tab->library().eqEnabled() = c.eq;
        tab->library().correctionEnabled() = c.correction;
        AdditionalProcessingSettings& pitch = tab->library().config().additionalProcessing;
        pitch.pitchSemitones = c.semitones;
        pitch.pitchCents = c.cents;
        pitch.pitchQualityMode = c.mode;
        LivePitchStatus live;
        live.applied = c.liveApplied;
        // A confirming report must name the requested pitch: -3 semitones and 0 cents give -300.
        // Without confirmation it reports 0 cents and applied stays false.
        live.cents = c.liveApplied ? c.semitones * 100.0f + c.cents : 0.0f;
        tab->endpointReports().takeLivePitchStatus(tab->outputEndpoint().endpointId(), live);
        EXPECT_EQ(tab->outputEndpoint().outputStatusLine(c.backendStatus), c.line) << c.name;
    }
    // A publication still on its way is not yet confirmed by what the object reports.
    tab->outputEndpoint().setOutputActive(true);
    tab->library().config().additionalProcessing = {};
    tab->library().config().additionalProcessing.pitchSemitones = -3;
    LivePitchStatus live = tab->endpointReports().reportedLivePitch();
    live.applied = true;
    live.cents = -300.0f;
    tab->endpointReports().takeLivePitchStatus(tab->outputEndpoint().endpointId(), live);
    EXPECT_EQ(tab->outputEndpoint().outputStatusLine(kActiveStatus), "Active - Tallomir APO (SFX)");
    // The report still says -300 applied, exactly as requested; the pending flag alone turns the
    // line back to preparing.
    tab->publisher().setPublishPending(true);
    EXPECT_EQ(tab->outputEndpoint().outputStatusLine(kActiveStatus), "Active - Preparing Pitch Shift - Tallomir APO (SFX)");

    // The text passed in still says active, but the empty endpoint id is decided first. The tab
    // made below without a backend likewise ignores the text.
    tab->outputEndpoint().setEndpointId({});
    EXPECT_EQ(tab->outputEndpoint().outputStatusLine(kActiveStatus), "Not configured - no output endpoint selected");
    test::SystemEqTabFixture bare{folder.path() / "bare"};
    EXPECT_EQ(bare.make()->outputEndpoint().outputStatusLine(kActiveStatus), "Not configured - no Tallomir backend");
}

TEST(SystemEqSlotLabel, OnlyAParenthesisOrACapitalisedWordAfterTheNameIsASlot) {
    // A parenthesis with text in it is taken whole, wherever it stands and whatever it says.
    // Failing that, the word right after the name counts if it is in capitals, where commas are
    // allowed but digits and dots are not. APO is in capitals too, yet gives no label. Empty
    // parentheses do not end the search: the last case goes on to find SFX after the name.
    const std::pair<const char*, const char*> cases[] = {
        {"Tallomir active on selected endpoint (SFX/MFX) now", "SFX/MFX"},
        {"Endpoint (any text at all) here", "any text at all"},
        {"Tallomir MFX,EFX attached without load verification", "MFX,EFX"},
        {"Tallomir APO DLL is missing", ""},
        {"Tallomir endpoint is registered to a different APO build; Apply must reconfigure selected endpoint", ""},
        {"Tallomir sfx attached", ""},
        {"Tallomir 1234 attached", ""},
        {"Tallomir ABCDEFGHIJKLMNOPQRSTUVWXYZ attached", ""},  // longer than any slot list
        {"Tallomir S.FX attached", ""},
        {"Tallomir SFX", ""},  // no word ends the name
        {"Empty () then Tallomir SFX attached", "SFX"},
    };
    for (const auto& [status, label] : cases) EXPECT_EQ(system_eq::apoSlotLabel(status), label) << status;
}

TEST_F(SystemEqOutputStatus, TheLatencyListsEachStageOnlyOnceItRuns) {
    // A configured 12.5 ms is not yet a running stage: until a report says the convolution is
    // loaded, its line shows 0.0.
    tab->library().config().convolution.enabled = true;
    tab->library().config().convolution.latencyMs = 12.5f;
    system_eq::LatencyBreakdown latency = tab->outputEndpoint().outputLatencyBreakdown();
    EXPECT_EQ(latency.totalMs, 0.0f);  // not loaded yet
    EXPECT_EQ(latency.text, "Total: 0.0 ms\nConvolution: 0.0 ms\nPitch Shift: 0.0 ms");

    // The current report is copied, changed and handed back, so fields the test does not touch
    // keep their values.
    system_eq::LatencyReportStatus report = tab->endpointReports().reportedLatency();
    report.convolutionLoad.state = 2;
    report.latency.milliseconds = 3.0f;
    tab->endpointReports().takeLatencyReport(tab->outputEndpoint().endpointId(), report);
    tab->library().config().additionalProcessing.pitchSemitones = -2;
    LivePitchStatus live = tab->endpointReports().reportedLivePitch();
    live.enabled = live.applied = live.supported = true;
    live.cents = -200.0f;
    // The pitch's latency counts while the prepared generation equals the requested one, 7 and 7
    // here. Further down it is set to 6 and the 45.25 ms drop out.
    live.generation = live.preparedGeneration = 7;
    live.latencyMs = 45.25f;
    tab->endpointReports().takeLivePitchStatus(tab->outputEndpoint().endpointId(), live);
    // The hook's text becomes the label of the last stage, which shows the report's own 3.0 ms.
    // Without the hook the stage has no line.
    tab->hooks().renderModeProvider = [] { return std::string("ZIRK"); };
    latency = tab->outputEndpoint().outputLatencyBreakdown();
    // The sum is 60.75 and is rounded by itself, not added up from the rounded lines, which would
    // give 60.7. Both 60.75 and 45.25 are exact in binary and lie halfway, so they go to the even
    // digit: 60.8 and 45.2.
    EXPECT_FLOAT_EQ(latency.totalMs, 12.5f + 45.25f + 3.0f);
    EXPECT_EQ(latency.text, "Total: 60.8 ms\nConvolution: 12.5 ms\nPitch Shift: 45.2 ms\nZIRK: 3.0 ms");

    // An unacknowledged pitch, a pending publication and a broken report add nothing.
    live.preparedGeneration = 6;
    tab->endpointReports().takeLivePitchStatus(tab->outputEndpoint().endpointId(), live);
    // Not a number would spread through the sum and into the total, so such a report has to count
    // as 0.
    report.latency.milliseconds = std::nanf("");
    tab->endpointReports().takeLatencyReport(tab->outputEndpoint().endpointId(), report);
    // A convolution switched off loses its line, whereas the pitch keeps its line at 0.0.
    tab->library().config().convolution.enabled = false;
    latency = tab->outputEndpoint().outputLatencyBreakdown();
    EXPECT_EQ(latency.text, "Total: 0.0 ms\nPitch Shift: 0.0 ms\nZIRK: 0.0 ms");
    tab->hooks().renderModeProvider = nullptr;
    EXPECT_EQ(tab->outputEndpoint().outputLatencyBreakdown().text, "Total: 0.0 ms\nPitch Shift: 0.0 ms");
    // The last report still carries the loaded state, so with the convolution on again it is the
    // pending publication alone that brings it to 0.
    tab->library().config().convolution.enabled = true;
    tab->publisher().setPublishPending(true);
    EXPECT_EQ(tab->outputEndpoint().outputLatencyBreakdown().convolutionMs, 0.0f);
}

// Whole kilohertz lose the decimal, and others are rounded to one: 22050 is 22.05 and shows as
// 22.1, where cutting off would show 22.0. A rate of 0 gives no label even in a format marked
// valid.
TEST(SystemEqSampleRate, TheRateIsInKilohertzWithOneDecimalWhenItHasOne) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {48000, "48 kHz"}, {44100, "44.1 kHz"}, {22050, "22.1 kHz"}, {96000, "96 kHz"}, {0, ""}};
    for (const auto& [rate, label] : cases) {
        EndpointDeviceFormat format;
        format.valid = true;
        format.sampleRate = rate;
        EXPECT_EQ(system_eq::sampleRateLabel(format), label) << rate;
    }
    // The rate is usable but valid is not set, so the label stays empty: the flag decides before
    // the number.
    EndpointDeviceFormat unknown;
    unknown.sampleRate = 48000;
    EXPECT_EQ(system_eq::sampleRateLabel(unknown), "");
}

TEST(SystemEqOutputList, EachOutputIsListedWithItsStateAndTheDefaultIsMarked) {
    struct Case {
        AudioEndpointEntry entry;
        const char* label;
    };
    // The state text and the default mark are independent, so a disabled output can still be the
    // default. An empty state keeps its brackets, and UTF-8 names pass through unchanged.
    const Case cases[] = {
        {{"{speakers}", "Speakers", "Active", 1, true}, "Speakers [Active] (Default)"},
        {{"{phones}", "Kopfh\xC3\xB6rer (USB)", "Active", 1, false}, "Kopfh\xC3\xB6rer (USB) [Active]"},
        {{"{dock}", "Dock", "Unplugged", 8, false}, "Dock [Unplugged]"},
        {{"{hdmi}", "HDMI", "Disabled", 2, true}, "HDMI [Disabled] (Default)"},
        {{"{odd}", "Odd", "", 0, false}, "Odd []"},
    };
    for (const Case& c : cases) EXPECT_EQ(system_eq::outputEndpointItemLabel(c.entry), c.label) << c.entry.id;

    // Hovering a row names its id and what the backend says of it, asked in each frame over it.
    class SayingBackend : public test::MinimalBackend {
    public:
        std::string describeOutputStatus(const std::string& id) override {
            ++reads;
            return "Tallomir not installed on " + id;
        }
        std::atomic<int> reads{0};
    };
    test::TemporaryFolder folder{"system-eq-output-list"};
    test::SystemEqTabFixture fixture{folder.path() / "System EQ"};
    auto backend = std::make_shared<SayingBackend>();
    auto tab = fixture.make(backend);
    // Taken after the tab is made, so reads made while it was built do not count. Each tooltip
    // must then add exactly one: a cached answer would leave the second frame at before + 1.
    const int before = backend->reads.load();
    for (int frame = 1; frame <= 2; ++frame) {
        EXPECT_EQ(tab->endpointReports().outputEndpointTooltip("{dock}"), "{dock}\nTallomir not installed on {dock}");
        EXPECT_EQ(backend->reads.load(), before + frame);
    }
    // Without a backend the id line stays and only the second line changes.
    EXPECT_EQ(fixture.make()->endpointReports().outputEndpointTooltip("{dock}"), "{dock}\nNo Tallomir backend");
}

}  // namespace zemb
