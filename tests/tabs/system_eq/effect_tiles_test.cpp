// The effect tiles' rules, the publication of what they edit, the convolution responses' import,
// renaming and deleting, the resonance panel's state and the graph's effect overlays.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include "audio_backend/windows_apo_backend.hpp"
#include "backend_sandbox.hpp"
#include "native_ui/drag_drop/os_drops.hpp"
#include "tabs/system_eq/imports/file_imports.hpp"
#include "silent_flac.hpp"
#include "soundboard/audio_file_loading.hpp"
#include "storage/json_files.hpp"
#include "system_eq_presets/filter_cascade.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/curves/effect_overlays.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/tiles/convolution_files.hpp"
#include "tabs/system_eq/tiles/effect_rules.hpp"
#include "tabs/system_eq/tiles/resonance_analysis.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"
#include "tabs/system_eq/model/profile_editing.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"

namespace zemb {
namespace effect_tiles_test_cases {

using namespace system_eq;

// ---- Rules of the controls -------------------------------------------------------------------

TEST(SystemEqEffectRules, PitchPairStaysWithinWhatThePitchShifterTakes) {
    // A row gives the starting pair, the slider that moves, where it moves to, and the pair
    // expected afterwards. Total pitch is semitones times 100 plus cents, and the expected pairs
    // keep it between -600 and 0. When a semitone move would leave that span, the semitones win
    // and the cents drop to 0, as with -6 and -50.
    struct Case {
        int semitones;
        float cents;
        bool semitoneSlider;  // else the cents slider
        float moved;
        int wantSemitones;
        float wantCents;
    };
    const Case cases[] = {
        {0, 50.0f, true, -6.0f, -6, 50.0f},    // -550: allowed
        {0, -50.0f, true, -6.0f, -6, 0.0f},    // -650: the cents give way
        {-2, 0.0f, true, -2.6f, -3, 0.0f},     // rounded to whole semitones
        {-2, 0.0f, true, 3.0f, 0, 0.0f},       // kept at 0 or below
        {0, 0.0f, false, 40.0f, 0, 0.0f},      // above 0 cents: back to the bound
        {-6, 0.0f, false, -40.0f, -6, 0.0f},   // below -600 cents: back to the bound
        {-3, 0.0f, false, -45.5f, -3, -45.5f},
    };
    for (const Case& c : cases) {
        // Fresh settings for every row keep one row's edit out of the next. The starting pair is
        // written straight into the fields, so the first row can begin at 0 semitones and +50
        // cents, which the cents slider itself would not offer there.
        AdditionalProcessingSettings settings;
        settings.pitchSemitones = c.semitones;
        settings.pitchCents = c.cents;
        if (c.semitoneSlider)
            applySemitoneEdit(settings, c.moved);
        else
            applyCentsEdit(settings, c.moved);
        EXPECT_EQ(settings.pitchSemitones, c.wantSemitones) << c.semitones << " " << c.cents << " " << c.moved;
        EXPECT_FLOAT_EQ(settings.pitchCents, c.wantCents) << c.semitones << " " << c.cents << " " << c.moved;
    }
    // The slider's range shrinks at the two ends of the semitone range so that the sum stays in
    // bounds: at 0 semitones only negative cents fit, at -6 only positive ones, since -600 is
    // already the lowest total.
    EXPECT_FLOAT_EQ(centsSliderRange(0).low, -99.0f);
    EXPECT_FLOAT_EQ(centsSliderRange(0).high, 0.0f);
    EXPECT_FLOAT_EQ(centsSliderRange(-6).low, 0.0f);
    EXPECT_FLOAT_EQ(centsSliderRange(-6).high, 99.0f);
}

TEST(SystemEqEffectRules, CrossfeedAndBassBandsStayValid) {
    // The upper edge takes precedence and the two stay at least 1 Hz apart. 300 to 200 is
    // therefore not swapped: 200 is kept and the lower edge becomes 199. Only where the lower edge
    // is already at its floor of 20 does the upper one move, to 21.
    struct Range {
        float low, high, wantLow, wantHigh;
    };
    const Range ranges[] = {{700.0f, 700.5f, 699.5f, 700.5f},
                            {5.0f, 30000.0f, 20.0f, 20000.0f},
                            {300.0f, 200.0f, 199.0f, 200.0f},
                            {20.0f, 20.0f, 20.0f, 21.0f}};
    for (const Range& r : ranges) {
        CrossfeedSettings crossfeed{0.4f, r.low, r.high};
        orderCrossfeedRange(crossfeed);
        EXPECT_FLOAT_EQ(crossfeed.lowHz, r.wantLow) << r.low << ".." << r.high;
        EXPECT_FLOAT_EQ(crossfeed.highHz, r.wantHigh) << r.low << ".." << r.high;
        EXPECT_TRUE(crossfeed.isValid());
    }

    // The setters take hertz while the fields hold hundredths of a hertz. With the upper bound at
    // 10000, or 100 Hz, asking for 150 Hz stops one step short at 9999; 500 Hz is held at 20000
    // and 0.2 Hz is raised to 100, which is 1 Hz.
    VibrolanSettings bass;
    bass.bassHighHz = 10000;
    EXPECT_TRUE(setVibrolanBassLow(bass, 150.0f));
    EXPECT_EQ(bass.bassLowHz, 9999);  // "Bass From" cannot reach "Bass To"
    EXPECT_TRUE(setVibrolanBassHigh(bass, 500.0f));
    EXPECT_EQ(bass.bassHighHz, 20000);
    EXPECT_TRUE(setVibrolanBassLow(bass, 0.2f));
    EXPECT_EQ(bass.bassLowHz, 100);
    // A value that is not a number is refused with false instead of being clamped like the others.
    // The isValid() check at the end runs after this refusal, so a stored remnant of it would show
    // there.
    EXPECT_FALSE(setVibrolanBassLow(bass, std::nanf("")));
    // The depth is a whole percentage, rounded to the nearest: 42.6 becomes 43.
    EXPECT_TRUE(setVibrolanDepth(bass, 42.6f));
    EXPECT_EQ(bass.modulationDepthPercent, 43);
    EXPECT_TRUE(bass.isValid());
}

TEST(SystemEqEffectRules, BassModulationStatusTakesTheFirstRuleThatApplies) {
    VibrolanSettings on;
    on.enabled = 1;
    VibrolanStatusInput input;
    input.format = {true, 44100, 32, true, 2};
    input.outputActive = true;
    ProcessingTelemetry telemetry;
    // The status compares these bytes with the tab's own settings to tell whether the processor
    // has taken them over, so the telemetry starts out as an exact copy. One differing bit is
    // enough to turn the answer into "Waiting", as the stale copy further down shows.
    std::memcpy(telemetry.generatorSettings.data(), &on, sizeof on);
    telemetry.running = telemetry.recentlyActive = telemetry.active = true;
    // An amplitude of 0.5 is 20 * log10(0.5) = -6.02 dB, which the second line shows as -6.0. The
    // other two values are zero, which leaves the effect isolated and without bass input.
    telemetry.value1 = 0.5f;
    telemetry.value2 = 0.0f;
    telemetry.value3 = 0.0f;
    EXPECT_TRUE(vibrolanStatusNeedsTelemetry(on, input));
    VibrolanStatus status = vibrolanStatus(on, input, telemetry);
    EXPECT_EQ(status.kind, VibrolanStatusKind::Processing);
    EXPECT_EQ(status.lines[0], "Processing (isolated)");
    EXPECT_EQ(status.lines[1], "Effect output: -6.0 dBFS peak");
    EXPECT_EQ(status.lines[2], "No bass input in the latest buffer.");

    ProcessingTelemetry stale = telemetry;
    stale.generatorSettings[5] ^= 1;  // another depth than the tab's
    EXPECT_EQ(vibrolanStatus(on, input, stale).lines[0], "Waiting for the processor to apply these controls.");
    // From here the conditions pile up and none is taken back, so each expectation shows which
    // rule wins. A pending publication beats healthy telemetry, an inactive output beats the
    // publication still pending, and switched-off settings beat both. For switched-on settings the
    // low sample rate beats the inactive output. Changing the order of these lines changes what
    // they prove.
    input.publicationPending = true;
    EXPECT_EQ(vibrolanStatus(on, input, telemetry).lines[0], "Publication pending");
    // With a publication pending the status is settled without telemetry, so the caller can skip
    // the query; the same settings did need it before the flag was set.
    EXPECT_FALSE(vibrolanStatusNeedsTelemetry(on, input));
    input.outputActive = false;
    EXPECT_EQ(vibrolanStatus(on, input, telemetry).lines[0], "Apply the updated Tallomir to this endpoint.");
    EXPECT_EQ(vibrolanStatus(VibrolanSettings{}, input, telemetry).lines[0], "Off");
    input.format.sampleRate = 6000;  // whatever else holds
    EXPECT_EQ(vibrolanStatus(on, input, telemetry).lines[0],
              "Bypassed: Bass modulation needs an endpoint rate of at least 8 kHz.");
}

TEST(SystemEqEffectRules, NoiseAndResonanceTexts) {
    // Zero regions means no restriction, hence the full spectrum rather than "0 regions", and one
    // region takes the singular.
    EXPECT_EQ(noiseRangeLabel(0), "Range: Full spectrum");
    EXPECT_EQ(noiseRangeLabel(1), "Range: 1 region");
    EXPECT_EQ(noiseRangeLabel(2), "Range: 2 regions");
    // Precision follows magnitude: kilohertz with two decimals, whole hertz at 250, one decimal at
    // 85. These samples fix the three forms but not the exact frequencies at which one gives way
    // to the next.
    EXPECT_EQ(formatResonanceFrequency(1250.0f), "1.25 kHz");
    EXPECT_EQ(formatResonanceFrequency(250.0f), "250 Hz");
    EXPECT_EQ(formatResonanceFrequency(85.0f), "85.0 Hz");
}

TEST(SystemEqPresetPreview, CtrlAndShiftOverARowChooseWhatIsPublished) {
    test::TemporaryFolder folder{"system-eq-preview"};
    test::SystemEqTabFixture fixture{folder.path() / "System EQ"};
    test::writeProfile(folder.path() / "System EQ", "Phones",
                       {test::presetNamed("A"), test::presetNamed("B"), test::presetNamed("C")});
    // The profile is written before the tab is made, so there is a profile at index 0 to select.
    auto tab = fixture.make();
    tab->selectProfile(0, false);
    struct Case {
        std::int32_t row;
        bool ctrl, shift, possible;
        std::int32_t wantIndex;
        bool wantWithoutEq;
    };
    // The active row is read from the library instead of being assumed, and the other row is
    // chosen to differ from it. Both 0 and 1 exist in a profile of three presets, while 7 in the
    // table does not.
    const std::int32_t active = tab->library().activeProfile()->activePresetIndex;
    const std::int32_t other = active == 0 ? 1 : 0;
    const Case cases[] = {
        {active, true, false, true, active, true},   // Ctrl over the active row: it without its EQ
        {active, false, true, true, -1, false},      // Shift over the active row: nothing
        {other, false, true, true, other, false},    // Shift over another row: that preset
        {other, true, true, true, other, true},      // Ctrl wins over Shift
        {other, true, false, false, -1, false},      // a text field or a drag holds the keys
        {7, true, false, true, -1, false},           // not a row of the profile
        {-1, false, true, true, -1, false},
    };
    // The rows share one tab, so each starts from the preview the row before left behind. The last
    // two rows expect no preview right after a row that also ended with none, and so must not ask
    // for a publication.
    for (const Case& c : cases) {
        tab->pageViews().hoveredPresetRow = c.row;
        // This has to be worked out before the update, while the old preview can still be read: a
        // publication is due exactly when the expected preview differs from it.
        const bool changes = c.wantIndex != tab->pageViews().previewPreset || c.wantWithoutEq != tab->pageViews().previewWithoutEq;
        // Clearing the flag first makes it speak for this row alone; a publication left pending by
        // an earlier row would otherwise hide a missing or needless one.
        tab->publisher().setPublishPending(false);
        tab->updatePresetPreview(c.ctrl, c.shift, c.possible);
        EXPECT_EQ(tab->pageViews().previewPreset, c.wantIndex) << c.row << c.ctrl << c.shift << c.possible;
        EXPECT_EQ(tab->pageViews().previewWithoutEq, c.wantWithoutEq) << c.row << c.ctrl << c.shift << c.possible;
        EXPECT_EQ(tab->publisher().publishPending(), changes);
    }
}

// ---- Graph overlays --------------------------------------------------------------------------

TEST(SystemEqEffectOverlays, CurvesFollowTheSettingsAndTheEntryPointedAt) {
    // The points lie a decade below the 1 kHz cut, on it, and a decade above it, so one curve
    // shows the stop band, the corner and the pass band.
    const std::vector<float> grid = {100.0f, 1000.0f, 10000.0f};
    ConvolutionSettings settings;
    settings.highPassHz = 1000.0f;
    settings.type = 0;
    settings.slopeIndex = 3;
    settings.wet = 1.0f;
    ConvolutionOverlayCurves curves;
    // Passing -1 twice means that no menu entry is pointed at, so the configured type and slope
    // are drawn.
    convolutionOverlayCurves(settings, -1, -1, grid, curves);
    ASSERT_EQ(curves.wetDb.size(), grid.size());
    EXPECT_LT(curves.wetDb[0], -60.0f);  // 48 dB/oct, three octaves below the cut
    EXPECT_NEAR(curves.wetDb[1], -12.04f, 0.05f);  // four identical sections, each -3 dB at the cut
    EXPECT_GT(curves.wetDb[2], -0.1f);
    EXPECT_LE(curves.dryDb[2], -79.9f);  // all wet, no crossover: nothing dry

    // The Slope entry pointed at replaces the configured slope; the Type entry the characteristic.
    ConvolutionOverlayCurves previewed;
    convolutionOverlayCurves(settings, 1, 0, grid, previewed);
    std::vector<float> wet, dry;
    // The expected curve is computed directly with the previewed values, and the vectors must
    // match in every element. A first-order slope is about -20 dB a decade below the cut, which
    // clears the -25 limit that the configured 48 dB/oct curve would miss by far.
    convolutionBandLimitCurves({1000.0f, 0.0f, 1, 0, false}, 1.0f, grid, wet, dry);
    EXPECT_EQ(previewed.wetDb, wet);
    EXPECT_GT(previewed.wetDb[0], -25.0f);  // 6 dB/oct

    // 48 kHz stands in when the endpoint format gives no usable rate. The third case has its first
    // field set and yet a rate of 0, so the rate has to be checked for itself.
    EXPECT_DOUBLE_EQ(crossfeedOverlayRate({}), 48000.0);
    EXPECT_DOUBLE_EQ(crossfeedOverlayRate({true, 44100, 24, false, 2}), 44100.0);
    EXPECT_DOUBLE_EQ(crossfeedOverlayRate({true, 0, 24, false, 2}), 48000.0);

    // The span reaches half the width to each side: 85 / 2 = 42.5, so 1250 gives 1207.5 to 1292.5.
    // A measured width of zero still yields a span with some extent, its upper edge 2.5 Hz above
    // the centre.
    ResonanceResult measured;
    measured.frequencyHz = 1250.0f;
    measured.widthHz = 85.0f;
    EXPECT_FLOAT_EQ(resonanceSpan(measured).lowHz, 1207.5f);
    EXPECT_FLOAT_EQ(resonanceSpan(measured).highHz, 1292.5f);
    measured.widthHz = 0.0f;
    EXPECT_FLOAT_EQ(resonanceSpan(measured).highHz, 1252.5f);
    // The three points do not lie on one straight line: a line from 16 at 0.1 to 88 at 0.9 would
    // give 49.75 at 0.475, not 52. A change to the ramp has to keep all three.
    EXPECT_EQ(resonanceFillAlpha(0.1f), 16u);
    EXPECT_EQ(resonanceFillAlpha(0.475f), 52u);
    EXPECT_EQ(resonanceFillAlpha(0.9f), 88u);
}

// ---- The tab on the sandbox machine --------------------------------------------------------

class SystemEqEffectTiles : public test::BackendSandboxTest {
protected:
    // The base class goes first because the section path is built from its temporary folder, and
    // the tab fixture is built on that path.
    void SetUp() override {
        BackendSandboxTest::SetUp();
        section = temporary_->path() / "System EQ";
        fixture = std::make_unique<test::SystemEqTabFixture>(section);
    }

    // Reads the whole control file published for the first render endpoint as raw bytes. A file
    // that cannot be opened yields an empty string, which at() then reports as too short.
    std::string runtimeBytes() const {
        std::ifstream in(tallomir::windows::runtimeControlFilePath(renderId()), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Copies the bytes out because an offset into a string need not be aligned for T. EXPECT_GE
    // records a short file but does not stop the test, so the second size check is what prevents a
    // read past the end; the caller then gets zero.
    template <typename T>
    T at(const std::string& bytes, std::size_t offset) const {
        T value{};
        EXPECT_GE(bytes.size(), offset + sizeof(T));
        if (bytes.size() >= offset + sizeof(T)) std::memcpy(&value, bytes.data() + offset, sizeof(T));
        return value;
    }

    // One turn of the tab's update cycle on the fixture's clock. The order matters: the update may
    // start background work, waiting lets it finish, and only then does the poll find a result to
    // pick up. Polling before the wait would make the outcome depend on thread timing.
    void frame(SystemEQTab& tab) {
        fixture->time += 0.05;
        tab.updateRuntime();
        tab.waitForTasks();
        tab.publisher().pollRuntimePublish();
    }

    // Notices the tab reports, in order.
    std::vector<SystemEQTab::ImportFeedback> feedback;
    // The handler is installed after the tab is made, so notices given during construction are not
    // recorded. It captures this fixture, whose list of notices has to outlive the tab.
    std::unique_ptr<SystemEQTab> makeTab() {
        auto tab = fixture->make(std::make_shared<WindowsAPOBackend>());
        tab->hooks().importFeedbackHandler = [this](const SystemEQTab::ImportFeedback& notice) { feedback.push_back(notice); };
        return tab;
    }

    // Writes a stereo response of 64 frames, 128 interleaved samples, with 1.0 in both channels of
    // the first frame and silence after it: a unit impulse. It also creates the "drops" folder,
    // which tests that write further files there rely on, so it is called before them.
    std::filesystem::path writeResponse(const std::string& name) {
        audio_decode::LoadedAudio audio;
        audio.sampleRate = 48000;
        audio.channels = 2;
        audio.frames = 64;
        audio.samples.assign(128, 0.0f);
        audio.samples[0] = audio.samples[1] = 1.0f;
        const std::filesystem::path path = temporary_->path() / "drops" / name;
        std::filesystem::create_directories(path.parent_path());
        EXPECT_TRUE(audio_decode::writeWavFloat(path, audio));
        return path;
    }

    std::filesystem::path section;
    std::unique_ptr<test::SystemEqTabFixture> fixture;
};

// Byte offsets of the runtime control file (a file format the object shares).
constexpr std::size_t kCrossfeed = 13504, kBassSettings = 13712, kPitch = 13436, kSwap = 14904;

TEST_F(SystemEqEffectTiles, EditedEffectsReachThePublishedRuntimeBlockAndTheSavedConfiguration) {
    // The endpoint is attached before the tab is made, so that the tab finds an active output;
    // without one the edits below would have no running processor to be published to.
    attachVerified(renderId());
    test::writeProfile(section, "Phones", {test::presetNamed("Main", {test::peak(1000, 3)})});
    auto tab = makeTab();
    ASSERT_TRUE(tab->outputEndpoint().outputActive());
    frame(*tab);

    // Two semitones and 30 cents down are published as one number of cents: -2 * 100 - 30 = -230,
    // read back from the pitch block below.
    applySemitoneEdit(tab->library().config().additionalProcessing, -2.0f);
    applyCentsEdit(tab->library().config().additionalProcessing, -30.0f);
    // The range is entered reversed on purpose, so the ordering has to act before publication: 150
    // is kept as the upper edge and the lower one becomes 149, the values expected in the file.
    tab->library().config().crossfeed = {0.35f, 300.0f, 150.0f};
    orderCrossfeedRange(tab->library().config().crossfeed);
    tab->library().config().swapChannels = true;
    tab->library().config().vibrolan.enabled = 1;
    setVibrolanBassLow(tab->library().config().vibrolan, 30.0f);
    setVibrolanBassHigh(tab->library().config().vibrolan, 90.0f);
    setVibrolanDepth(tab->library().config().vibrolan, 55.0f);
    // The edits above write straight into the configuration, so they have to be announced here.
    // The single frame that follows must be enough to leave nothing pending before the file is
    // read.
    tab->editMarks().markSettingsEdited();
    frame(*tab);
    EXPECT_FALSE(tab->publisher().publishPending());

    // The file is read once, so all the checks below look at the same published state.
    const std::string bytes = runtimeBytes();
    EXPECT_EQ(at<std::uint32_t>(bytes, kCrossfeed), 1u);      // active
    EXPECT_EQ(at<std::uint32_t>(bytes, kCrossfeed + 4), 1u);  // ready
    EXPECT_FLOAT_EQ(at<float>(bytes, kCrossfeed + 24), 0.35f);
    EXPECT_FLOAT_EQ(at<float>(bytes, kCrossfeed + 28), 149.0f);
    EXPECT_FLOAT_EQ(at<float>(bytes, kCrossfeed + 32), 150.0f);
    // The bass block holds the switch at its first byte, the depth at byte 5, and the two bounds
    // in hundredths of a hertz: 90 Hz as 9000 at byte 6 and 30 Hz as 3000 at byte 30.
    EXPECT_EQ(at<std::uint8_t>(bytes, kBassSettings), 1u);
    EXPECT_EQ(at<std::uint8_t>(bytes, kBassSettings + 5), 55u);
    EXPECT_EQ(at<std::uint16_t>(bytes, kBassSettings + 6), 9000u);
    EXPECT_EQ(at<std::uint16_t>(bytes, kBassSettings + 30), 3000u);
    EXPECT_EQ(at<std::uint32_t>(bytes, kPitch + 4), 1u);  // enabled
    EXPECT_FLOAT_EQ(at<float>(bytes, kPitch + 16), -230.0f);
    EXPECT_EQ(at<std::uint32_t>(bytes, kSwap + 4), 1u);

    // config.json follows a second later and reads back the same.
    fixture->time += 1.1;
    // The save waits for its delay on the fixture's clock. A frame advances that clock by only
    // 0.05 s, so without the extra 1.1 s the file could not yet be expected to hold the edits.
    tab->editMarks().flushPendingSave();
    SystemEqConfig saved;
    ASSERT_TRUE(readSystemEqConfig(tab->library().configPath(), saved));
    EXPECT_EQ(saved.crossfeed, tab->library().config().crossfeed);
    EXPECT_EQ(saved.additionalProcessing.pitchCents, -30.0f);
    EXPECT_TRUE(saved.swapChannels);
    EXPECT_EQ(saved.vibrolan.modulationDepthPercent, 55u);
}

TEST_F(SystemEqEffectTiles, ProcessingUndoRestoresTheEffectsButNotTheRenderedResponse) {
    auto tab = makeTab();
    tab->library().config().convolution.renderedPath = "rendered-1.wav";
    tab->library().config().convolution.latencyMs = 12.0f;
    // The snapshot is taken after the first rendered path and latency are set, so restoring those
    // two by mistake would be visible. They describe the response file now in use, not a choice
    // made in the tiles, and therefore stay at the second rendering while wet returns from 0.5 to
    // 1.
    const SystemEQTab::ProcessingUndoState before = tab->currentProcessingUndoState();
    tab->library().config().crossfeed.amount = 0.8f;
    tab->library().config().convolution.wet = 0.5f;
    tab->library().config().convolution.renderedPath = "rendered-2.wav";
    tab->library().config().convolution.latencyMs = 20.0f;
    tab->applyProcessingUndoState(before);
    EXPECT_FLOAT_EQ(tab->library().config().crossfeed.amount, 0.0f);
    EXPECT_FLOAT_EQ(tab->library().config().convolution.wet, 1.0f);
    EXPECT_EQ(tab->library().config().convolution.renderedPath, "rendered-2.wav");
    EXPECT_FLOAT_EQ(tab->library().config().convolution.latencyMs, 20.0f);
    EXPECT_TRUE(tab->publisher().publishPending());
}

TEST_F(SystemEqEffectTiles, ConvolutionFilesAreCheckedBeforeTheyBecomeResponses) {
    auto tab = makeTab();
    const std::filesystem::path good = writeResponse("Hall.wav");
    const std::filesystem::path text = temporary_->path() / "drops" / "notes.wav";
    // The unnamed stream closes at the end of the statement, so the file is complete on disk
    // before an import opens it.
    std::ofstream(text) << "not a sound file";
    const std::filesystem::path huge = temporary_->path() / "drops" / "huge.wav";
    {
        std::ofstream(huge).put('R');
        std::filesystem::resize_file(huge, 2ull * 1024 * 1024 * 1024);  // sparse: nothing is read
    }
    // 45 minutes of silence in a few hundred kilobytes: refused by its length, not decoded whole.
    const std::filesystem::path silence = temporary_->path() / "drops" / "silence.flac";
    // Integer division rounds down to whole blocks of 4096 frames: 129,600,000 becomes 31,640
    // blocks, or 129,597,440 frames.
    const std::uint64_t frames = 45ull * 60 * 48000 / 4096 * 4096;
    std::ofstream(silence, std::ios::binary) << test::SilentFlac::make({10, 48000, 1, 4096, frames, frames});
    // Twenty seconds of eight channels at 176.4 kHz (rate code 2), within three minutes: refused by
    // its samples, more than three minutes of stereo at 48 kHz, not decoded whole.
    const std::filesystem::path wide = temporary_->path() / "drops" / "wide.flac";
    // Rounded down to 215 blocks this is 3,522,560 frames, and eight channels make 28,180,480
    // samples. The limit of three minutes of stereo at 48 kHz is 180 * 48000 * 2 = 17,280,000.
    const std::uint64_t wideFrames = 20 * 176400 / 16384 * 16384;
    std::ofstream(wide, std::ios::binary) << test::SilentFlac::make({2, 176400, 8, 16384, wideFrames, wideFrames});
    // Three minutes of eight channels at 8 kHz (rate code 4): within the samples as they stand, six
    // times over them at the output's 48 kHz, where the response would be a file of 262 MiB.
    const std::filesystem::path low = temporary_->path() / "drops" / "low.flac";
    // 349 blocks make 1,429,504 frames, or 11,436,032 samples in eight channels, under the limit
    // of 17,280,000. Brought from 8 to 48 kHz they become 68,616,192, well over it. At four bytes
    // a sample that is the 262 MiB.
    const std::uint64_t lowFrames = 179 * 8000 / 4096 * 4096;
    std::ofstream(low, std::ios::binary) << test::SilentFlac::make({4, 8000, 8, 4096, lowFrames, lowFrames});
    // The verdict on the last sound file depends on the output's rate, so the tab runs a frame
    // first and the rate is asserted before anything is queued.
    frame(*tab);
    ASSERT_EQ(tab->outputEndpoint().endpointFormat().sampleRate, 48000u);
    // A file can fail at two stages. With queued false it is turned away at once, as for a missing
    // file, a folder or one over the size limit; with queued true and added false it reaches the
    // check and fails there.
    struct Case {
        std::filesystem::path path;
        bool queued;
        bool added;
        std::string notice;  // a notice of its own before the summary; empty for none
    };
    const Case cases[] = {
        {good, true, true, ""},
        {text, true, false, ""},
        {huge, false, false, "huge.wav is too large for a convolution response (over 256 MB)."},
        {silence, true, false, "silence.flac is too long for a convolution response (over 3 minutes)."},
        {wide, true, false,
         "wide.flac holds too many samples for a convolution response (more than 3 minutes of stereo at 48 kHz)."},
        {low, true, false,
         "low.flac holds too many samples for a convolution response once brought to the output's 48 kHz (more "
         "than 3 minutes of stereo at 48 kHz)."},
        {temporary_->path() / "drops" / "missing.wav", false, false, ""},
        {temporary_->path() / "drops", false, false, ""},
    };
    for (const Case& c : cases) {
        feedback.clear();
        // Resetting the convolution settings makes the enabled flag at the end of the row depend
        // on this import alone; the accepted first file would otherwise leave it on for the rest.
        tab->library().config().convolution = {};
        EXPECT_EQ(tab->convolutionFiles().queueConvolutionImport(c.path, nullptr), c.queued) << c.path;
        // With true the call returns once the check is complete, so the results can be read
        // straight away. The drop test passes false and waits for wake-ups itself.
        tab->convolutionFiles().pollConvolutionImport(true);
        EXPECT_TRUE(tab->convolutionFiles().pendingCheckPaths().empty());
        ASSERT_FALSE(feedback.empty());
        EXPECT_EQ(feedback.front().text, "Checking convolution files 0/1");
        if (!c.notice.empty()) {
            EXPECT_EQ(feedback[1].text, c.notice);
        }
        const std::string name = pathToUtf8(c.path.filename());
        EXPECT_EQ(feedback.back().text,
                  c.added ? "Convolution import finished: added 1/1 sound file(s); rejected 0."
                          : "Convolution import finished: added 0/1 sound file(s); rejected 1 (last: " + name + ").")
            << c.path;
        EXPECT_EQ(feedback.back().kind, c.added ? 1 : 2);
        EXPECT_EQ(tab->library().config().convolution.enabled, c.added);
    }
    // The accepted file was copied into the responses folder, chosen, and written to config.json.
    const std::filesystem::path copied = tab->convolutionFiles().responsesFolder() / "Hall.wav";
    EXPECT_TRUE(std::filesystem::exists(copied));
    // Only the first row was accepted. The later rows reset the settings in memory without saving,
    // and a rejected file does not write them either, so config.json must still name Hall.wav.
    SystemEqConfig saved;
    ASSERT_TRUE(readSystemEqConfig(tab->library().configPath(), saved));
    EXPECT_EQ(saved.convolution.sourcePath, pathToUtf8(copied));
    // 16/3 ms is 5.33 ms, the length of 256 frames at 48 kHz.
    EXPECT_NEAR(saved.convolution.latencyMs, 16.0f / 3.0f, 1e-6);
}

// A response dropped from the desktop on the CONVOLUTION tile goes through the page's drop intake
// to its check at the output's rate: three minutes of eight channels at 8 kHz are refused with the
// reason in the page's report, not added to become a response file of 262 MiB.
TEST_F(SystemEqEffectTiles, AResponseDroppedOnTheTileIsCheckedAtTheOutputsRate) {
    // These are declared before the tab, so the tab is destroyed first, while the objects its wake
    // callback refers to still exist.
    std::mutex mutex;
    std::condition_variable woken;
    std::size_t wakes = 0;
    fixture->wake = [&] {
        // The count changes under the same mutex the waiting loop holds while testing it, so a
        // wake cannot slip in between the test and the sleep.
        std::lock_guard lock(mutex);
        ++wakes;
        woken.notify_all();
    };
    auto tab = makeTab();
    frame(*tab);
    ASSERT_EQ(tab->outputEndpoint().endpointFormat().sampleRate, 48000u);
    const std::filesystem::path low = temporary_->path() / "drops" / "low.flac";
    std::filesystem::create_directories(low.parent_path());
    const std::uint64_t lowFrames = 179 * 8000 / 4096 * 4096;
    std::ofstream(low, std::ios::binary) << test::SilentFlac::make({4, 8000, 8, 4096, lowFrames, lowFrames});
    feedback.clear();
    // No page is drawn in this test, so the tile's rectangle is set by hand; the drop at 50, 50
    // falls inside it and is routed to the convolution import.
    tab->pageViews().dropTargets.convolution = {0, 0, 100, 100, true};
    ASSERT_TRUE(tab->importOsFilesAt(DragDrop::osDropItems({pathToUtf8(low)}), 50, 50));
    const auto finished = [&] {
        return !feedback.empty() && feedback.back().text.rfind("Convolution import finished: ", 0) == 0;
    };
    // The loop compares a running count with the last one seen, so wakes that arrive during the
    // pumping are noticed on the next turn. The lock is released before pumping because the
    // callback takes the same mutex. A minute without a wake fails the test and shows the last
    // notice.
    for (std::size_t seen = 0; !finished();) {
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(woken.wait_for(lock, std::chrono::seconds(60), [&] { return wakes > seen; }))
                << (feedback.empty() ? std::string("nothing reported") : feedback.back().text);
            seen = wakes;
        }
        // The intake is pumped first because it hands the dropped file to the convolution import,
        // whose progress the next call collects.
        tab->fileImports().pumpDropIntake();
        tab->convolutionFiles().pollConvolutionImport(false);
    }
    EXPECT_EQ(feedback.back().text, "Convolution import finished: added 0/1 sound file(s); rejected 1 (last: low.flac).");
    // The reason is searched for among all the notices, since its place between the progress
    // reports is not part of what is tested.
    const auto said = std::find_if(feedback.begin(), feedback.end(), [](const SystemEQTab::ImportFeedback& f) {
        return f.text == "low.flac holds too many samples for a convolution response once brought to the output's "
                         "48 kHz (more than 3 minutes of stereo at 48 kHz).";
    });
    ASSERT_NE(said, feedback.end());
    EXPECT_EQ(said->kind, 2);
    EXPECT_FALSE(tab->library().config().convolution.enabled);
}

TEST_F(SystemEqEffectTiles, ABatchCountsEveryFileAndADuplicateCheckIsRefused) {
    auto tab = makeTab();
    auto batch = std::make_shared<system_eq::ConvolutionFiles::ConvolutionImportBatch>();
    // The files are queued one by one, so the batch has to be told its total beforehand; the
    // reports count against it and the summary comes when all three are accounted for.
    batch->total = 3;
    const std::filesystem::path a = writeResponse("A.wav"), b = writeResponse("B.wav");
    const std::filesystem::path bad = temporary_->path() / "drops" / "bad.wav";
    std::ofstream(bad) << "x";
    EXPECT_TRUE(tab->convolutionFiles().queueConvolutionImport(a, batch));
    // The duplicate still returns true, but it is counted as rejected instead of being checked
    // twice. With A.wav added and bad.wav refused, that makes one added and two rejected.
    EXPECT_TRUE(tab->convolutionFiles().queueConvolutionImport(a, batch));  // the same file while it is checked
    EXPECT_TRUE(tab->convolutionFiles().queueConvolutionImport(bad, batch));
    tab->convolutionFiles().pollConvolutionImport(true);
    ASSERT_EQ(feedback.size(), 3u);
    EXPECT_EQ(feedback[0].text, "Checking convolution files 1/3");
    EXPECT_EQ(feedback[1].text, "Checking convolution files 2/3");
    EXPECT_EQ(feedback[2].text, "Convolution import finished: added 1/3 sound file(s); rejected 2 (last: bad.wav).");
    (void)b;
}

TEST_F(SystemEqEffectTiles, RenamingAndDeletingAResponseKeepTheConfigurationInStep) {
    auto tab = makeTab();
    ASSERT_TRUE(tab->convolutionFiles().queueConvolutionImport(writeResponse("Room.wav"), nullptr));
    tab->convolutionFiles().pollConvolutionImport(true);
    const std::filesystem::path folder = tab->convolutionFiles().responsesFolder();
    const std::filesystem::path room = folder / "Room.wav";
    ASSERT_EQ(tab->library().config().convolution.sourcePath, pathToUtf8(room));
    // Only the file's existence matters for the name clash, so its content need not be sound.
    std::ofstream(folder / "Taken.wav") << "x";

    struct Case {
        std::string name;
        std::string notice;
    };
    // Names are given without the extension, which is why "Room" counts as unchanged for Room.wav
    // and "Taken" collides with Taken.wav. A name of blanks is empty once trimmed and is refused
    // like one with a path separator or a final dot.
    const Case refused[] = {{"a/b", "Choose a valid file name without path characters."},
                            {"ends.", "Choose a valid file name without path characters."},
                            {"   ", "Choose a valid file name without path characters."},
                            {"Room", "The file name is unchanged."},
                            {"Taken", "A file with that name already exists."}};
    for (const Case& c : refused) {
        feedback.clear();
        tab->convolutionFiles().renameConvolutionFile(room, c.name);
        ASSERT_EQ(feedback.size(), 1u) << c.name;
        EXPECT_EQ(feedback[0].text, c.notice) << c.name;
    }
    EXPECT_TRUE(std::filesystem::exists(room));

    // The import above may have left a publication pending; clearing it ties the flag checked
    // below to the rename.
    tab->publisher().setPublishPending(false);
    feedback.clear();
    // Surrounding blanks and the line break are trimmed, the inner space is kept, and the file's
    // extension is added back.
    tab->convolutionFiles().renameConvolutionFile(room, "  Big Room \n");
    const std::filesystem::path renamed = folder / "Big Room.wav";
    EXPECT_TRUE(std::filesystem::exists(renamed));
    EXPECT_EQ(feedback.back().text, "Renamed convolution file to Big Room.wav");
    EXPECT_EQ(tab->library().config().convolution.sourcePath, pathToUtf8(renamed));
    EXPECT_TRUE(tab->publisher().publishPending());  // the response in use is published under its new name
    SystemEqConfig saved;
    ASSERT_TRUE(readSystemEqConfig(tab->library().configPath(), saved));
    EXPECT_EQ(saved.convolution.sourcePath, pathToUtf8(renamed));

    feedback.clear();
    // Deleting the response in use also switches convolution off and clears its path, in memory
    // and in config.json, so the saved configuration does not point at a file that is gone.
    tab->convolutionFiles().deleteConvolutionFile(renamed);
    EXPECT_EQ(feedback.back().text, "Deleted convolution file: Big Room.wav");
    EXPECT_FALSE(tab->library().config().convolution.enabled);
    EXPECT_TRUE(tab->library().config().convolution.sourcePath.empty());
    ASSERT_TRUE(readSystemEqConfig(tab->library().configPath(), saved));
    EXPECT_FALSE(saved.convolution.enabled);
    tab->convolutionFiles().deleteConvolutionFile(renamed);
    EXPECT_EQ(feedback.back().text, "The convolution file no longer exists.");
}

TEST_F(SystemEqEffectTiles, ResonanceAnalysisWithoutATapSaysSoAndAnEndpointChangeStartsAfresh) {
    auto tab = makeTab();  // the endpoint has no runtime file, so no capture tap
    ASSERT_FALSE(tab->outputEndpoint().endpointId().empty());
    tab->resonance().syncResonanceEndpoint(tab->outputEndpoint().endpointId());
    ASSERT_TRUE(tab->resonance().available());
    // The toggle tries to start and fails. available() held before the attempt and unavailable()
    // holds after it: the second records a failed start and is not simply the opposite of the
    // first.
    tab->resonance().toggleResonanceAnalysis();
    EXPECT_FALSE(tab->resonance().running());
    EXPECT_TRUE(tab->resonance().unavailable());

    // Placeholder results are put in by hand, so that the list has something to lose when the
    // endpoint changes. The sync with the new identifier has to drop both the results and the
    // failure mark.
    tab->resonance().takeResults(std::vector<ResonanceResult>(3));
    tab->outputEndpoint().selectOutputEndpoint(secondRenderId());
    tab->resonance().syncResonanceEndpoint(tab->outputEndpoint().endpointId());
    EXPECT_FALSE(tab->resonance().unavailable());
    EXPECT_TRUE(tab->resonance().results().empty());
    tab->resonance().takeResults(std::vector<ResonanceResult>(2));
    tab->resonance().clearResonanceResults();
    EXPECT_TRUE(tab->resonance().results().empty());
}

TEST_F(SystemEqEffectTiles, TemporaryTargetsBelongToAListedProfileForTheSession) {
    const std::string id = test::writeProfile(section, "Phones", {test::presetNamed("Main")});
    auto tab = makeTab();
    // Frequencies and levels are parallel lists, one level for each frequency. The optional lower
    // and upper bounds follow the same points.
    ComparisonTarget target;
    target.measurement.name = "Harman";
    target.measurement.frequencies = {20.0f, 1000.0f, 20000.0f};
    target.measurement.levelsDb = {4.0f, 0.0f, -6.0f};
    EXPECT_FALSE(tab->addTemporaryTarget("no such profile", target));
    EXPECT_TRUE(tab->addTemporaryTarget(id, target));
    ComparisonTarget bounded = target;
    bounded.lowerDb = {3.0f, -1.0f, -7.0f};
    bounded.upperDb = {5.0f, 1.0f, -5.0f};
    EXPECT_TRUE(tab->addTemporaryTarget(id, bounded));
    ComparisonTarget crossed = bounded;
    crossed.lowerDb[1] = 2.0f;  // above its upper bound
    EXPECT_FALSE(tab->addTemporaryTarget(id, crossed));
    // Both lists are cut to one point together, so their lengths still agree and the refusal comes
    // from having a single point.
    ComparisonTarget single = target;
    single.measurement.frequencies.resize(1);
    single.measurement.levelsDb.resize(1);
    EXPECT_FALSE(tab->addTemporaryTarget(id, single));
    // Only the two accepted targets are kept, under the profile's identifier. This reference
    // points into the map and must not be used after the profile is deleted below, which removes
    // the entry.
    const auto& entries = tab->library().temporaryTargets().targets.at(id);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].handle, entries[0].handle + 1);  // in the order they were added
    tab->profileEditing().deleteProfile(0);
    EXPECT_EQ(tab->library().temporaryTargets().targets.count(id), 0u);
}

}  // namespace effect_tiles_test_cases
}  // namespace zemb
