/*
 * Checks the text pipelineSummaryText() composes for the selected output endpoint, from one exact
 * comparison of a full report to the short answer given when there is nothing to report on. The
 * tests build their tabs on a temporary section, change the tab's state in memory and ask for the
 * summary straight away, so it has to reflect live values with no save or drawn frame in between.
 * Changes pile up within a test: a later summary still sees the earlier ones.
 */
#include "audio_backend/windows_apo_backend.hpp"
#include "backend_sandbox.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/summary/pipeline_summary.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"

namespace zemb {
namespace {

using test::peak;
using test::presetNamed;

class SystemEqPipelineSummary : public test::BackendSandboxTest {
protected:
    void SetUp() override {
        // The base goes first, because the section's path is built from its temporary folder; the
        // fixture follows, because it needs that path.
        BackendSandboxTest::SetUp();
        section = temporary_->path() / "System EQ";
        fixture = std::make_unique<test::SystemEqTabFixture>(section);
    }
    // The summary the settings window's request composes.
    static SystemEQTab::PipelineSummary summaryOf(SystemEQTab& tab) { return tab.pipelineSummaryText(); }
    std::filesystem::path section;
    std::unique_ptr<test::SystemEqTabFixture> fixture;
};

TEST_F(SystemEqPipelineSummary, NamesEveryStageOfTheSelectedEndpoint) {
    // Written before the tab is made, so that the tab starts with Phones as its active profile.
    test::writeProfile(section, "Phones", {presetNamed("Main")});
    auto backend = std::make_shared<WindowsAPOBackend>();
    auto tab = fixture->make(backend);
    // The test never picks an endpoint: the tab has to arrive at the sandbox's render endpoint by
    // itself.
    ASSERT_EQ(tab->outputEndpoint().endpointId(), renderId());
    Profile& profile = *tab->library().activeProfile();
    profile.presets[0].preamp = -3.5f;
    profile.presets[0].bands = {peak(99.9f, 3.25f, 0.7f)};
    ChannelCorrection correction;
    correction.name = "Balance";
    correction.preamp = -1.5f;
    // A disabled band placed first shows how filters are numbered: it gets no line, yet the band
    // after it is still printed as Filter 2.
    EQBand off = peak(500, 2);
    off.enabled = false;
    correction.leftBands = {off, peak(99.9f, -2.5f, 1.41f)};
    profile.channelCorrections = {correction};
    profile.activeCorrectionIndex = 0;
    tab->library().config().convolution.enabled = true;
    tab->library().config().convolution.sourcePath = "/ir/room.wav";
    // The dry share is derived from this value: 1 - 0.25 gives the impliedDry=0.75 expected below.
    tab->library().config().convolution.wet = 0.25f;
    tab->library().config().convolution.volumeDb = -2.0f;
    tab->library().config().convolution.highPassHz = 80.0f;
    tab->library().config().convolution.crossover = true;
    tab->library().config().convolution.latencyMs = 12.5f;

    const SystemEQTab::PipelineSummary summary = summaryOf(*tab);
    ASSERT_TRUE(summary.available);
    EXPECT_EQ(summary.endpointId, renderId());
    EXPECT_FALSE(summary.endpointName.empty());
    EXPECT_EQ(summary.status, backend->describeOutputStatus(renderId()));
    // Compared whole, so a change in wording, order or blank lines fails here. The same 99.9f
    // reads differently in two places: the shared band prints the float with eight digits,
    // 99.900002, while the channel band prints whole hertz with the fraction dropped, 99 and not
    // 100. Only left bands were set, so only channel L appears.
    const std::string expected =
        "## Pipeline summary\n"
        "Device: " + summary.endpointName + "\n"
        "Device ID: " + renderId() + "\n"
        "Status: " + summary.status + "\n"
        "Profile: Phones\n"
        "Preset: Main\n\n"
        "Order:\n1. Convolution, before parametric EQ\n2. Channel correction, before shared EQ when enabled\n"
        "3. Preamp + parametric EQ bands\n\n"
        "## Convolution\nenabled=1\nsource=/ir/room.wav\nwet=0.25 impliedDry=0.75 volume=-2 dB\n"
        "hp=80 Hz lp=0 Hz crossover=1\nlatencyMs=12.5\n\n"
        "## EQ bands\nPreamp: -3.5 dB\nFilter 1: ON PK Fc 99.900002 Hz Gain 3.25 dB Q 0.7\n\n"
        "## Channel corrections\nPreamp: -1.5 dB\nChannel L: Balance\nFilter 2: ON PK Fc 99 Hz Gain -2.5 dB Q 1.41\n\n" +
        backend->diagnosticReport(renderId());
    EXPECT_EQ(summary.text, expected);
}

TEST_F(SystemEqPipelineSummary, SwitchedOffStagesAndMissingPiecesReadInactive) {
    test::writeProfile(section, "Phones", {presetNamed("Main", {peak(1000, 3)})});
    auto tab = fixture->make(std::make_shared<WindowsAPOBackend>());
    tab->library().eqEnabled() = false;
    tab->library().config().convolution.enabled = true;
    // A wet share above 1 would make the dry one 1 - 1.5 = -0.5; the summary has to stop at 0.
    tab->library().config().convolution.wet = 1.5f;
    std::string text = summaryOf(*tab).text;
    EXPECT_NE(text.find("Preset: (EQ bypassed)\n"), std::string::npos);
    EXPECT_NE(text.find("## EQ bands\n(inactive)\n"), std::string::npos);
    // The space after the 0 matters: without it a text such as impliedDry=0.75 would match too.
    // Finding this field also shows that convolution is still reported as running with the EQ
    // switched off.
    EXPECT_NE(text.find("impliedDry=0 "), std::string::npos);
    EXPECT_NE(text.find("## Channel corrections\n(inactive)\n"), std::string::npos);

    // An enabled convolution without a selected profile is not running.
    tab->library().selectedProfile() = -1;
    text = summaryOf(*tab).text;
    EXPECT_NE(text.find("Profile: (none)\n"), std::string::npos);
    EXPECT_NE(text.find("## Convolution\n(inactive)\n"), std::string::npos);

    // A selected endpoint that is no longer listed shows its id.
    tab->outputEndpoint().forgetOutputEndpoints();
    const SystemEQTab::PipelineSummary unlisted = summaryOf(*tab);
    EXPECT_TRUE(unlisted.endpointName.empty());
    EXPECT_NE(unlisted.text.find("Device: " + renderId() + "\n"), std::string::npos);
}

TEST_F(SystemEqPipelineSummary, WithoutBackendOrEndpointSaysWhy) {
    struct Case {
        bool backend;
        bool endpoint;
        const char* reason;
    };
    // Each case takes away one of the two things a summary needs and leaves the other, so the
    // reason can only come from the missing one.
    for (const Case& c : {Case{false, true, "No Tallomir backend"}, Case{true, false, "No selected output endpoint"}}) {
        auto tab = fixture->make(c.backend ? std::make_shared<WindowsAPOBackend>() : nullptr);
        // Set explicitly in both cases, since a tab with a backend can select an endpoint on its
        // own.
        if (c.endpoint) tab->outputEndpoint().setEndpointId(renderId());
        else tab->outputEndpoint().setEndpointId({});
        const SystemEQTab::PipelineSummary summary = summaryOf(*tab);
        EXPECT_FALSE(summary.available) << c.reason;
        // The reason stands in for both the status and the whole text, with no headings around it.
        EXPECT_EQ(summary.status, c.reason);
        EXPECT_EQ(summary.text, c.reason);
        // An endpoint that was selected is still reported when the backend is the missing part.
        EXPECT_EQ(summary.endpointId, c.endpoint ? renderId() : "");
    }
}

}  // namespace
}  // namespace zemb
