// The System EQ graph's curves and its band interactions, driven frame by frame with a made-up
// pointer on a 1000 x 400 plot showing 20 Hz..20 kHz and -20..+20 dB.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "autoeq/curve_math.hpp"
#include "graph/band_type_ring_menu.hpp"
#include "graph/curve_sampling.hpp"
#include "graph/eq_graph.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/runtime/test_signal.hpp"
#include "tabs/system_eq/views/graph_panel_state.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"

namespace zemb {
namespace {

using system_eq::GraphFrameInput;
using system_eq::GraphPanelState;
using test::peak;
using test::presetNamed;

// Three points, one per decade, with unequal steps: 6 dB from 100 Hz to 1 kHz, then 10 dB up to 10
// kHz. A test can therefore tell interpolation between the points from a level held flat beyond
// them. A fresh object comes back from each call, so a caller may change its levels without
// touching an earlier one.
std::shared_ptr<Measurement> rampMeasurement() {
    auto measurement = std::make_shared<Measurement>();
    measurement->id = "ramp";
    measurement->name = "Ramp";
    measurement->frequencies = {100.0f, 1000.0f, 10000.0f};
    measurement->levelsDb = {-6.0f, 0.0f, 10.0f};
    return measurement;
}

// The tab works on real profile files in a temporary folder, while the pointer and keys are plain
// values passed in. The member order matters: `section` is built from `folder` and `fixture` from
// `section`, and destruction runs in reverse, so the tab goes before the fixture and the folder it
// came from.
class SystemEqGraph : public ::testing::Test {
protected:
    // The profile must be on disk before the tab is made, since the tests use its bands straight
    // away. The response curves are rebuilt before the graph curves are prepared, so the first
    // simulated frame already has something to hit-test against. Bands 0, 1 and 2 stand at 100 Hz,
    // 1 kHz and 5 kHz; the tests refer to them by these indices.
    void SetUp() override {
        test::writeProfile(section, "Phones", {presetNamed("Main", {peak(100, 6), peak(1000, -4), peak(5000, 3)})});
        tab = fixture.make();
        state.plot = {0.0f, 0.0f, 1000.0f, 400.0f};
        tab->curves().rebuildResponseCurves();
        system_eq::prepareGraphCurves(*tab, state);
    }

    // A reference into the active preset, not a copy. Adding or deleting a band can move the
    // elements, so fetch a band again after a frame that may do either.
    std::vector<EQBand>& bands() { return tab->library().activePreset()->bands; }

    // The pointer over a band's handle (or at a frequency and level), hovering the graph.
    GraphFrameInput at(float x, float y) const {
        // Buttons, keys and wheel keep their defaults, so a frame made from this alone also stands
        // for letting go of whatever the frame before held down.
        GraphFrameInput input;
        input.pointer.windowHovered = true;
        input.pointer.x = x;
        input.pointer.y = y;
        return input;
    }
    // The handle's place is worked out from the current band, view and style, so call this after
    // the bands or the curves change. A position kept from earlier may no longer lie on the
    // handle.
    GraphFrameInput onBand(std::size_t index) {
        const BandOverlayStyle style = system_eq::graphBandStyle(*tab, state);
        const EQBand& band = bands()[index];
        return at(bandHandleX(state.plot, state.view.viewport, band),
                  bandHandleY(state.plot, state.view.viewport, style, band));
    }
    // Three decades spread over 1000 px: 20 Hz is at 0, 200 Hz at 333.3, 2 kHz at 666.7 and 20 kHz
    // at 1000. One pixel is thus a factor of about 1.007 in frequency, which is why the tolerances
    // in Hz grow with the frequency tested.
    float xOf(float hz) const { return 1000.0f * std::log10(hz / 20.0f) / 3.0f; }
    // Ten pixels per dB with y growing downwards: +20 dB is at 0, +15 dB at 50, 0 dB at 200 and
    // -20 dB at 400.
    float yOf(float db) const { return (20.0f - db) / 40.0f * 400.0f; }

    // Input is applied first and the curves prepared afterwards, so the next call meets the edited
    // bands. Two steps are left to the tests that need them: applying the graph's candidates and
    // rebuilding the response curves.
    system_eq::GraphFrameOutcome frame(const GraphFrameInput& input) {
        const auto outcome = system_eq::applyGraphInteractions(*tab, state, input);
        system_eq::prepareGraphCurves(*tab, state);
        return outcome;
    }

    test::TemporaryFolder folder{"system-eq-graph"};
    std::filesystem::path section = folder.path() / "System EQ";
    test::SystemEqTabFixture fixture{section};
    std::unique_ptr<SystemEQTab> tab;
    GraphPanelState state;
};

TEST_F(SystemEqGraph, AClickOnTheLineAddsABandThatFollowsTheDragUntilReleased) {
    GraphFrameInput click = at(xOf(2000.0f), yOf(0.0f));
    // `clicked` marks the frame of the press and `down` the button being held. A press sets both;
    // the drag frame below sets only `down`, so it continues the gesture instead of starting
    // another click.
    click.pointer.clicked[0] = click.pointer.down[0] = true;
    frame(click);
    ASSERT_EQ(bands().size(), 4u);
    const EQBand& added = bands()[3];
    EXPECT_EQ(added.type, EQFilterType::Peaking);
    // At 2 kHz one pixel is about 14 Hz, so 10 Hz allows less than a pixel of error.
    EXPECT_NEAR(added.freqHz, 2000.0f, 10.0f);
    EXPECT_NEAR(added.gainDb, 0.0f, 1e-4);
    EXPECT_EQ(added.q, 1.0f);
    EXPECT_EQ(tab->library().selectedBand(), 3);
    EXPECT_TRUE(tab->pageViews().graphDragging);
    // Adding a band by click must also ask for the new sound to be published, not just change the
    // list.
    EXPECT_TRUE(tab->publisher().publishPending());

    GraphFrameInput drag = at(xOf(8000.0f), yOf(6.0f));
    drag.pointer.down[0] = true;
    // The same band, still at index 3, takes both coordinates from the pointer: x gives 8 kHz and
    // y = 140 gives +6 dB. The 0.1 dB tolerance equals one pixel.
    frame(drag);
    EXPECT_NEAR(bands()[3].freqHz, 8000.0f, 40.0f);
    EXPECT_NEAR(bands()[3].gainDb, 6.0f, 0.1f);

    frame(at(xOf(8000.0f), yOf(6.0f)));  // released
    EXPECT_FALSE(tab->pageViews().graphDragging);
    EXPECT_NEAR(bands()[3].freqHz, 8000.0f, 40.0f);
}

TEST_F(SystemEqGraph, AClickAwayFromTheCurveAndTheHandlesAddsNothing) {
    // A band is selected beforehand so that the click has something to clear; with -1 from the
    // start, the check on the selection below would prove nothing.
    tab->library().selectedBand() = 1;
    // +15 dB is y = 50, which is 150 px above the 0 dB line and far from the three handles.
    GraphFrameInput click = at(xOf(2000.0f), yOf(15.0f));
    click.pointer.clicked[0] = true;
    frame(click);
    EXPECT_EQ(bands().size(), 3u);
    EXPECT_EQ(tab->library().selectedBand(), -1);
    EXPECT_FALSE(state.pendingBand.shown);
}

TEST_F(SystemEqGraph, KeysButtonsAndWheelOnAHandleChangeThatBand) {
    struct Case {
        // A lambda without captures converts to this plain function pointer. Each one adds its
        // gesture to an input that already points at the second band.
        const char* name;
        void (*press)(GraphFrameInput&);
        std::size_t bandCount;
        bool secondEnabled;
        float secondQ;
    };
    // Wheel steps multiply, so two of them give 1.15 x 1.15 = 1.3225. Sixty steps up would reach
    // about 4400 and sixty down about 0.0002, far past both ends, so those rows show the limits of
    // 100 and 0.05.
    const Case cases[] = {
        {"right click deletes", [](GraphFrameInput& in) { in.pointer.clicked[1] = true; }, 2, true, 1.0f},
        {"Delete deletes", [](GraphFrameInput& in) { in.deletePressed = true; }, 2, true, 1.0f},
        {"Delete while typing keeps it", [](GraphFrameInput& in) { in.deletePressed = in.shortcutsAllowed = false; },
         3, true, 1.0f},
        {"Space switches it off", [](GraphFrameInput& in) { in.spacePressed = true; }, 3, false, 1.0f},
        {"wheel multiplies Q by 1.15 a step", [](GraphFrameInput& in) { in.pointer.wheel.vertical = 2.0f; }, 3,
         true, 1.15f * 1.15f},
        {"wheel stops at Q 100", [](GraphFrameInput& in) { in.pointer.wheel.vertical = 60.0f; }, 3, true, 100.0f},
        {"wheel stops at Q 0.05", [](GraphFrameInput& in) { in.pointer.wheel.vertical = -60.0f; }, 3, true, 0.05f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases delete or alter bands, so the list is put back before the handle's
        // position is computed from it.
        bands() = {peak(100, 6), peak(1000, -4), peak(5000, 3)};
        // The selection sits above the band under the pointer, so a deletion has to renumber it:
        // index 2 becomes 1 and still means the 5 kHz band.
        tab->library().selectedBand() = 2;
        GraphFrameInput input = onBand(1);
        c.press(input);
        const auto outcome = frame(input);
        ASSERT_EQ(bands().size(), c.bandCount);
        if (c.bandCount == 2) {
            // With the 1 kHz band gone, the 5 kHz band has moved into its index. If the wrong band
            // had been deleted, another frequency would be found here.
            EXPECT_EQ(bands()[1].freqHz, 5000.0f);
            EXPECT_EQ(tab->library().selectedBand(), 1);  // the selection above the deleted band moves down with it
            continue;
        }
        EXPECT_EQ(bands()[1].enabled, c.secondEnabled);
        EXPECT_NEAR(bands()[1].q, c.secondQ, 1e-4);
        // The frame reports whether it used the wheel. It does so just for the wheel cases here; a
        // key press on a handle leaves the wheel unclaimed.
        EXPECT_EQ(outcome.wheelTaken, input.pointer.wheel.vertical != 0.0f);
    }
}

TEST_F(SystemEqGraph, CtrlOnAHandleHoldsTheBandOffOnlyWhileItStaysThere) {
    // The response with the three bands on, taken before Ctrl is held, to compare with once the
    // audition has ended.
    const std::vector<float> plain = bandsResponseDb(bands(), tab->curves().frequencyGrid(), 48000.0);
    GraphFrameInput input = onBand(0);
    input.ctrl = true;
    frame(input);
    // The frame only names a candidate band; this call makes it the auditioned one and marks the
    // curves dirty. The response does not change until the rebuild that follows.
    tab->applyGraphCandidates();
    EXPECT_EQ(tab->pageViews().auditionBand, 0);
    EXPECT_TRUE(tab->curves().curvesDirty());
    tab->curves().rebuildResponseCurves();
    // The expected response is computed from a list that lacks the first band, so holding a band
    // off must equal not having it at all. The preset's own bands stay untouched.
    const std::vector<EQBand> withoutFirst(bands().begin() + 1, bands().end());
    const std::vector<float> held = bandsResponseDb(withoutFirst, tab->curves().frequencyGrid(), 48000.0);
    ASSERT_EQ(tab->curves().presetResponse().size(), held.size());
    // Every 97th grid point is compared, which samples the whole range without testing each point.
    for (std::size_t i = 0; i < held.size(); i += 97) EXPECT_NEAR(tab->curves().presetResponse()[i], held[i], 1e-5);

    tab->pageViews().auditionBandCandidate = -1;  // the next frame starts without a candidate; the pointer left
    frame(at(xOf(3000.0f), yOf(15.0f)));
    tab->applyGraphCandidates();
    EXPECT_EQ(tab->pageViews().auditionBand, -1);
    tab->curves().rebuildResponseCurves();
    for (std::size_t i = 0; i < plain.size(); i += 97) EXPECT_NEAR(tab->curves().presetResponse()[i], plain[i], 1e-5);
}

TEST_F(SystemEqGraph, ShiftOpensTheTypeRingAndAClickOnASliceChangesTheType) {
    // The ring spans 30..92 px around the handle at any interface scale; each pick lies inside it
    // and outside a ring scaled by the interface scale.
    const struct { float interfaceScale; float radius; } cases[] = {{1.0f, 61.0f}, {2.0f, 40.0f}, {0.5f, 85.0f}};
    // At scale 2 a scaled ring would span 60..184 px, so a pick at 40 px would miss it; at scale
    // 0.5 it would span 15..46 px, and 85 px would miss it. Both picks lie inside the unscaled
    // 30..92 px.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interfaceScale);
        // The previous round left the band with the picked type. Without this reset a later round
        // would pass even if its click did nothing.
        bands()[1].type = bandTypeRingTypes()[0];
        GraphFrameInput input = onBand(1);
        input.shift = true;
        input.interfaceScale = c.interfaceScale;
        frame(input);
        ASSERT_EQ(tab->pageViews().ringMenuBand, 1);
        // The slice two steps clockwise from the top is the high shelf.
        const float angle = -std::numbers::pi_v<float> / 2.0f + 2.0f * 2.0f * std::numbers::pi_v<float> / 7.0f;
        // The angle is -90° + 2 x 360°/7, about 12.9°. Since y grows downwards, that lies slightly
        // below the handle's right: for a radius of 61 px the pick is about 59.5 px right and 13.6
        // px down.
        GraphFrameInput pick = at(input.pointer.x + c.radius * std::cos(angle), input.pointer.y + c.radius * std::sin(angle));
        // Shift has to stay held in the clicking frame too, because letting it go closes the ring.
        pick.shift = true;
        pick.interfaceScale = c.interfaceScale;
        pick.pointer.clicked[0] = pick.pointer.down[0] = true;
        frame(pick);
        EXPECT_EQ(bands()[1].type, bandTypeRingTypes()[2]);
        EXPECT_EQ(bands().size(), 3u);  // the click belonged to the ring
        EXPECT_FALSE(tab->pageViews().graphDragging);
        frame(at(0.0f, 0.0f));  // Shift let go: the ring closes
    }
}

TEST_F(SystemEqGraph, TheMeasurementIsResampledOnTheGridAndCarriesTheHandles) {
    tab->curves().setProfileMeasurement(rampMeasurement());
    tab->curves().rebuildResponseCurves();
    // Reads the curve at the first grid point that is not below `hz`. The grid must reach that
    // frequency, otherwise the search ends past the last point and the index is out of range.
    const auto levelAt = [&](float hz) {
        const auto it = std::lower_bound(tab->curves().frequencyGrid().begin(), tab->curves().frequencyGrid().end(), hz);
        return tab->curves().measurementCurve()[static_cast<std::size_t>(it - tab->curves().frequencyGrid().begin())];
    };
    EXPECT_EQ(levelAt(20.0f), -6.0f);     // below the first point: its level
    EXPECT_EQ(levelAt(20000.0f), 10.0f);  // above the last: its level
    const std::size_t i = static_cast<std::size_t>(
        std::lower_bound(tab->curves().frequencyGrid().begin(), tab->curves().frequencyGrid().end(), 550.0f) - tab->curves().frequencyGrid().begin());
    // The grid need not contain 550 Hz exactly, so the expected level is worked out for the grid's
    // own frequency.
    const float f = tab->curves().frequencyGrid()[i];
    // At 550 Hz the formula gives -6 + 6 x 450 / 900 = -3 dB. Interpolating over the logarithm of
    // the frequency would give about -1.6 dB, so the check separates the two.
    EXPECT_NEAR(tab->curves().measurementCurve()[i], -6.0f + 6.0f * (f - 100.0f) / 900.0f, 1e-4);  // linear in Hz

    // A band's handle stands on the measurement, and a new band's gain is measured from it.
    system_eq::prepareGraphCurves(*tab, state);
    // The easing runs on the fixture's clock. The curves are prepared once before the clock moves
    // and once after, so the second call finds the new measurement fully shown and the handles at
    // their final place.
    fixture.time += 1.0;  // the shown measurement has eased in from the flat line
    system_eq::prepareGraphCurves(*tab, state);
    GraphFrameInput handle = onBand(1);
    EXPECT_NEAR(handle.pointer.y, yOf(0.0f - 4.0f), 0.5f);  // 1 kHz: 0 dB measured, -4 dB band
    // A press on a handle takes hold of that band: the count stays at three and the selection
    // moves to index 1.
    handle.pointer.clicked[0] = handle.pointer.down[0] = true;
    frame(handle);
    ASSERT_EQ(bands().size(), 3u);
    EXPECT_EQ(tab->library().selectedBand(), 1);
    frame(at(handle.pointer.x, handle.pointer.y));  // released where it was
    // The ramp measures +10 dB at 10 kHz, so this point lies on the measurement at y = 100. The
    // new band gets about 0 dB, where a gain read straight from the plot's scale would be +10 dB.
    GraphFrameInput onCurve = at(xOf(10000.0f), yOf(10.0f));
    onCurve.pointer.clicked[0] = onCurve.pointer.down[0] = true;
    frame(onCurve);
    ASSERT_EQ(bands().size(), 4u);
    EXPECT_NEAR(bands()[3].gainDb, 0.0f, 0.05f);
}

TEST_F(SystemEqGraph, CompensationEasesInAndOutButAProfileChangeReplacesTheBlendAtOnce) {
    tab->curves().setProfileMeasurement(rampMeasurement());
    tab->curves().rebuildResponseCurves();
    tab->curves().setMeasurementCompensation(true);
    EXPECT_LT(tab->curves().flatBlend().progress, 1.0f);  // animated on
    // A time step long enough to finish the easing in one call. Afterwards the blend equals the
    // measurement curve exactly, not just closely.
    tab->curves().updateFlatBlend(10.0f);
    EXPECT_EQ(tab->curves().flatBlend().progress, 1.0f);
    EXPECT_EQ(tab->curves().flatBlend().current, tab->curves().measurementCurve());

    // A separate object with other levels, so the blend has to move to new values. No
    // `updateFlatBlend` call follows, so a progress of 1 can only come from the replacement
    // itself.
    auto other = rampMeasurement();
    other->levelsDb = {1.0f, 2.0f, 3.0f};
    tab->curves().setProfileMeasurement(other);
    tab->curves().rebuildResponseCurves();
    EXPECT_EQ(tab->curves().flatBlend().progress, 1.0f);  // replaced without animation
    EXPECT_EQ(tab->curves().flatBlend().current, tab->curves().measurementCurve());

    // Without a measurement the blend target is all zeros, not empty.
    tab->curves().setProfileMeasurement(nullptr);
    tab->curves().rebuildResponseCurves();
    // The size is asserted first because the next check dereferences the result of `max_element`,
    // which must not be done on an empty curve.
    ASSERT_EQ(tab->curves().flatBlend().current.size(), tab->curves().frequencyGrid().size());
    EXPECT_EQ(*std::max_element(tab->curves().flatBlend().current.begin(), tab->curves().flatBlend().current.end()), 0.0f);

    // Switching off is animated as switching on was: the blend finished above starts again below
    // 1.
    tab->curves().setMeasurementCompensation(false);
    EXPECT_LT(tab->curves().flatBlend().progress, 1.0f);  // animated off
}

TEST_F(SystemEqGraph, CorrectionCurvesFollowTheSwitchAndTheAuditionedSide) {
    Profile& profile = *tab->library().activeProfile();
    ChannelCorrection correction;
    correction.leftBands = {peak(200, 4)};
    correction.rightBands = {peak(3000, -3), peak(8000, 2)};
    profile.channelCorrections = {correction};
    profile.activeCorrectionIndex = 0;
    // Side 0 is the left and side 1 the right. The edited side decides whose band list the
    // audition index refers to.
    tab->library().correctionSide() = 1;
    tab->pageViews().auditionBand = 7;  // beyond the list: the plain response
    tab->curves().rebuildResponseCurves();
    // The expected response is computed from the given bands at 48 kHz. An empty list stands for a
    // flat curve, which must still have the same length as the grid.
    const auto expectCurve = [&](const std::vector<float>& curve, std::vector<EQBand> bands) {
        const std::vector<float> expected = bandsResponseDb(bands, tab->curves().frequencyGrid(), 48000.0);
        ASSERT_EQ(curve.size(), expected.size());
        for (std::size_t i = 0; i < curve.size(); i += 61) EXPECT_NEAR(curve[i], expected[i], 1e-5);
    };
    expectCurve(tab->curves().rightCorrectionCurve(), correction.rightBands);
    expectCurve(tab->curves().presetResponse(), bands());

    // Index 1 now exists in the right side's list, so its 8 kHz band is held off and the 3 kHz one
    // remains. The preset also has a band 1, and its response must not lose it.
    tab->pageViews().auditionBand = 1;
    tab->curves().rebuildResponseCurves();
    expectCurve(tab->curves().rightCorrectionCurve(), {correction.rightBands[0]});
    expectCurve(tab->curves().leftCorrectionCurve(), correction.leftBands);
    expectCurve(tab->curves().presetResponse(), bands());  // the audition belongs to the edited side

    // The correction and its bands remain in the profile; only the switch changes, and both side
    // curves become flat.
    tab->library().correctionEnabled() = false;
    tab->curves().rebuildResponseCurves();
    expectCurve(tab->curves().leftCorrectionCurve(), {});
    expectCurve(tab->curves().rightCorrectionCurve(), {});
}

// While another preset's row is pointed at, or Ctrl holds the stock sound, the graph shows a sound
// other than the edited bands: no key, button or wheel edits a band then, and edits apply again
// once the pointer leaves the row. A band already being dragged goes on with the drag.
TEST_F(SystemEqGraph, NoBandIsEditedWhileAPreviewShows) {
    // Row 1 needs a preset behind it to be previewed. Adding one may move the presets in memory,
    // so the bands are fetched anew from here on.
    tab->library().activeProfile()->presets.push_back(presetNamed("Other", {peak(200, 2)}));
    // A copy, so the comparisons below still hold the untouched values if an edit slips through.
    const std::vector<EQBand> original = bands();
    struct Press {
        const char* name;
        void (*press)(GraphFrameInput&);
    };
    const Press presses[] = {
        {"Space", [](GraphFrameInput& in) { in.spacePressed = true; }},
        {"Delete", [](GraphFrameInput& in) { in.deletePressed = true; }},
        {"right click", [](GraphFrameInput& in) { in.pointer.clicked[1] = true; }},
        {"wheel", [](GraphFrameInput& in) { in.pointer.wheel.vertical = 2.0f; }},
        {"left click", [](GraphFrameInput& in) { in.pointer.clicked[0] = in.pointer.down[0] = true; }},
        {"Shift for the type ring", [](GraphFrameInput& in) { in.shift = true; }},
    };
    struct Preview {
        const char* name;
        std::int32_t row;
        bool ctrl;
    };
    // The first preview points at the other preset's row. The second points at the active preset's
    // row with Ctrl held, so the stock sound alone has to block the editing.
    for (const Preview& preview : {Preview{"another preset pointed at", 1, false}, Preview{"stock sound", 0, true}}) {
        for (const Press& p : presses) {
            SCOPED_TRACE(std::string(preview.name) + ", " + p.name);
            tab->pageViews().hoveredPresetRow = preview.row;
            // The hovered row is set and the preview updated before the frame, so the press
            // already meets the preview when it is applied.
            tab->updatePresetPreview(preview.ctrl, false, true);
            GraphFrameInput input = onBand(1);
            input.ctrl = preview.ctrl;
            p.press(input);
            frame(input);
            EXPECT_TRUE(system_eq::graphBandEditingSuppressed(*tab, preview.ctrl));
            // The pointer is exactly on the handle, yet no band counts as hovered. With nothing
            // hovered, the keys, buttons and wheel have no band to act on.
            EXPECT_EQ(tab->pageViews().hoveredBand, -1);
            EXPECT_EQ(tab->pageViews().ringMenuBand, -1);
            EXPECT_FALSE(tab->pageViews().graphDragging);
            ASSERT_EQ(bands().size(), original.size());
            EXPECT_EQ(bands()[1].enabled, original[1].enabled);
            EXPECT_EQ(bands()[1].q, original[1].q);
            EXPECT_EQ(bands()[1].freqHz, original[1].freqHz);
            // Nor does a click on the curve add a band.
            GraphFrameInput onLine = at(xOf(2000.0f), yOf(0.0f));
            onLine.ctrl = preview.ctrl;
            onLine.pointer.clicked[0] = onLine.pointer.down[0] = true;
            frame(onLine);
            EXPECT_FALSE(state.pendingBand.shown);
            EXPECT_EQ(bands().size(), original.size());
        }
    }

    // The pointer left the row: the same Delete takes the band away.
    tab->pageViews().hoveredPresetRow = -1;
    tab->updatePresetPreview(false, false, true);
    EXPECT_EQ(tab->pageViews().previewPreset, -1);
    EXPECT_FALSE(system_eq::graphBandEditingSuppressed(*tab, false));
    // The same place and key as in the blocked rounds, so the preview's end is the only reason the
    // band goes this time.
    GraphFrameInput remove = onBand(1);
    remove.deletePressed = true;
    frame(remove);
    EXPECT_EQ(bands().size(), original.size() - 1);

    // A drag that started on the graph goes on while the pointer passes over another row; the
    // handles and band curves stand aside for that row's curve meanwhile.
    GraphFrameInput grab = onBand(0);
    // The press comes before another row is pointed at, so the drag is already running when
    // editing becomes suppressed. Suppression stops new edits, not this one.
    grab.pointer.clicked[0] = grab.pointer.down[0] = true;
    frame(grab);
    ASSERT_TRUE(tab->pageViews().graphDragging);
    tab->pageViews().hoveredPresetRow = 1;
    EXPECT_TRUE(system_eq::graphBandEditingSuppressed(*tab, false));
    GraphFrameInput drag = at(xOf(300.0f), yOf(6.0f));
    drag.pointer.down[0] = true;
    frame(drag);
    // The 100 Hz band has followed the pointer to 300 Hz. One pixel is about 2 Hz there, so the
    // tolerance is a little over two pixels.
    EXPECT_NEAR(bands()[0].freqHz, 300.0f, 5.0f);
}

TEST_F(SystemEqGraph, APresetRowPointedAtShowsItsCurveAsPreviewUntilThePointerLeaves) {
    tab->curves().setProfileMeasurement(rampMeasurement());
    tab->curves().rebuildResponseCurves();
    system_eq::prepareGraphCurves(*tab, state);
    // Its only peak is far from the active preset's +6 dB at 100 Hz, so the two presets can be
    // told apart by reading the curve at 8 kHz and at 100 Hz.
    tab->library().activeProfile()->presets.push_back(presetNamed("Bright", {peak(8000, 6, 2)}));
    // The two line styles get different colours, opacities and widths, so a preview drawn in the
    // wrong style is noticed.
    Theme theme;
    theme.graphResult = 0xFF102030u;
    theme.compensatedLineOpacity = 0.5f;
    theme.compensatedLineWidth = 3.4f;
    theme.graphTarget = 0xFF405060u;
    theme.targetLineOpacity = 1.0f;
    theme.targetLineWidth = 2.0f;
    struct Case {
        const char* name;
        std::int32_t row;
        bool ctrl, shift;
        bool shown, dashed;
    };
    // A row merely pointed at is dashed in the target curve's style; with Shift it is solid in the
    // Result's style. Ctrl wins over the pointed-at row, and the active preset's own row has
    // nothing to preview.
    const Case cases[] = {
        {"another row pointed at", 1, false, false, true, true},
        {"Shift plays it", 1, false, true, true, false},
        {"Ctrl holds the stock sound", 1, true, false, false, false},
        {"the active row", 0, false, false, false, false},
        {"the pointer left the rows", -1, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tab->pageViews().hoveredPresetRow = c.row;
        tab->updatePresetPreview(c.ctrl, c.shift, true);
        const system_eq::HoveredPresetCurve preview =
            system_eq::hoveredPresetCurve(*tab, state, theme, c.ctrl, c.shift);
        ASSERT_EQ(preview.shown, c.shown);
        if (!c.shown) continue;
        EXPECT_EQ(preview.curve.name, "Preview");
        EXPECT_EQ(preview.dashed, c.dashed);
        // For the solid line an opacity of 0.5 becomes the alpha byte 0x80 in front of the
        // Result's colour 102030. The expected width is 3, although the theme asks for 3.4.
        EXPECT_EQ(preview.curve.color, c.dashed ? targetCurveColor(theme) : 0x80102030u);
        EXPECT_EQ(preview.curve.width, c.dashed ? 2.0f : 3.0f);
        // The measurement with the pointed-at preset, not the active one.
        ASSERT_EQ(preview.curve.frequencies.size(), preview.curve.levels.size());
        // Takes the base curve away from the preview, leaving what the preset adds. The base is
        // interpolated at the preview's own frequency, because the preview's points need not be
        // those of the grid.
        const auto near = [&](float hz) {
            const auto it = std::lower_bound(preview.curve.frequencies.begin(), preview.curve.frequencies.end(), hz);
            const auto i = static_cast<std::size_t>(it - preview.curve.frequencies.begin());
            return preview.curve.levels[i] - curveValueAt(tab->curves().frequencyGrid(), state.baseCurve, preview.curve.frequencies[i]);
        };
        EXPECT_NEAR(near(8000.0f), 6.0f, 0.1f);
        EXPECT_NEAR(near(100.0f), 0.0f, 0.05f);  // the active preset's +6 dB at 100 Hz is not in it
    }
}

TEST_F(SystemEqGraph, TheProfileMeasurementIsLoadedWhenTheProfileIsSelected) {
    Profile& profile = *tab->library().activeProfile();
    // Assigning stores the measurement with the profile; selecting the profile afterwards loads it
    // into the curves, even though profile 0 is already the selected one.
    ASSERT_TRUE(tab->library().profileStore()->assignProfileMeasurement(profile, *rampMeasurement()));
    tab->selectProfile(0, false);
    ASSERT_TRUE(tab->curves().profileMeasurement());
    // The levels are compared rather than the pointers, since `rampMeasurement` makes a new object
    // each time.
    EXPECT_EQ(tab->curves().profileMeasurement()->levelsDb, rampMeasurement()->levelsDb);
    EXPECT_EQ(tab->curves().measurementCurve().front(), -6.0f);
}

}  // namespace
}  // namespace zemb

namespace zemb {
namespace {

TEST_F(SystemEqGraph, TheCorrectionOverlayShowsWhatThePointerIsOnAndOnlySidesThatChangeSomething) {
    Profile& profile = *tab->library().activeProfile();
    ChannelCorrection first, second;
    first.leftBands = {peak(300, 3)};
    first.rightBands = {peak(3000, -2)};
    second.rightBands = {peak(6000, 4)};  // its left side changes nothing
    profile.channelCorrections = {first, second};
    profile.activeCorrectionIndex = 0;
    struct Case {
        const char* name;
        std::int32_t row, expander, side, edited;
        bool left, right;
        std::int32_t pointed;
    };
    // The side counts as pointed at in two cases: when its own row is hovered, or when it is being
    // edited with nothing hovered. Hovering a whole correction leaves it at -1 while both sides
    // may be drawn.
    const Case cases[] = {
        {"nothing pointed at", -1, -1, -1, -1, false, false, -1},
        {"a row shows both sides", 0, -1, -1, -1, true, true, -1},
        {"an expander shows both sides", 0, 0, -1, -1, true, true, -1},
        {"a side row shows that side", 0, -1, 1, -1, false, true, 1},
        {"a side without effect is left out", 1, -1, -1, -1, false, true, -1},
        {"the edited side of the active correction", -1, -1, -1, 0, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tab->pageViews().hoveredCorrectionRow = c.row;
        tab->pageViews().hoveredCorrectionExpander = c.expander;
        tab->pageViews().hoveredCorrectionSide = c.side;
        tab->library().correctionSide() = c.edited;
        tab->curves().rebuildResponseCurves();
        system_eq::prepareGraphCurves(*tab, state);
        // An empty side curve means that side is not drawn. The second correction's left side has
        // no bands, so its curve stays empty even when its row is pointed at.
        EXPECT_EQ(!state.sideCurves[0].empty(), c.left);
        EXPECT_EQ(!state.sideCurves[1].empty(), c.right);
        EXPECT_EQ(state.pointedSide, c.pointed);
    }
    // Outside a side edit a side stands on the measurement with the preset: at 300 Hz the left
    // side adds its own 3 dB peak to the preset's response there.
    tab->pageViews().hoveredCorrectionRow = 0;
    tab->pageViews().hoveredCorrectionSide = -1;
    tab->library().correctionSide() = -1;
    tab->curves().rebuildResponseCurves();
    system_eq::prepareGraphCurves(*tab, state);
    const std::size_t i = static_cast<std::size_t>(
        std::lower_bound(tab->curves().frequencyGrid().begin(), tab->curves().frequencyGrid().end(), 300.0f) - tab->curves().frequencyGrid().begin());
    const float sideAlone = bandsResponseDb(first.leftBands, tab->curves().frequencyGrid(), 48000.0)[i];
    // Responses in dB add up, and this fixture's profile has no measurement, so the side's curve
    // is just the preset's response plus the side's own.
    EXPECT_NEAR(state.sideCurves[0][i], tab->curves().presetResponse()[i] + sideAlone, 1e-4);
}

}  // namespace
}  // namespace zemb

namespace zemb {
namespace {

// The test signal's gestures on the plot. Nothing is played: the player is left out and the
// record the tab would hand it is read instead.
class SystemEqGraphTestSignal : public SystemEqGraph {
protected:
    void SetUp() override {
        SystemEqGraph::SetUp();
        // The player is released before playing is switched on, so the switch changes the settings
        // the tests read without reaching a player.
        tab->testSignal().releasePlayer();
        tab->testSignal().setPlaying(true);
    }
    // Left (button 0) or right (button 1) pressed at x, held while moving to x + travel, let go.
    void gesture(int button, float x, float travel, bool ctrl = false) {
        // One gesture takes three frames: press, move with the button held, and release at the end
        // point. Ctrl is set only in the press frame, so what it does to the drag is decided
        // there.
        GraphFrameInput press = at(x, kEmptyY);
        press.ctrl = ctrl;
        press.pointer.clicked[button] = press.pointer.down[button] = true;
        frame(press);
        GraphFrameInput move = at(x + travel, kEmptyY);
        move.pointer.down[button] = true;
        frame(move);
        frame(at(x + travel, kEmptyY));
    }
    void expectRegions(const std::vector<TestSignalRange>& expected, float toleranceHz) {
        // Regions are checked in two places: the list the graph edits and the ranges in the
        // settings built from it. Both need the expected count before they are indexed, and their
        // entries must match exactly; the tolerance covers only the pixel positions.
        const std::vector<TestSignalRange> carried = tab->testSignal().makeTestSignalSettings().ranges;
        ASSERT_EQ(tab->testSignal().regions().size(), expected.size());
        ASSERT_EQ(carried.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_NEAR(tab->testSignal().regions()[i].lowHz, expected[i].lowHz, toleranceHz) << i;
            EXPECT_NEAR(tab->testSignal().regions()[i].highHz, expected[i].highHz, toleranceHz) << i;
            EXPECT_EQ(carried[i], tab->testSignal().regions()[i]) << i;
        }
    }
    static constexpr float kEmptyY = 50.0f;  // +15 dB: no handle and no add-band marker up here
};

TEST_F(SystemEqGraphTestSignal, HoldingTOverThePlotSoundsTheProbeAtThePointerUntilLetGo) {
    tab->testSignal().setRegions({{100.0f, 200.0f}});
    GraphFrameInput held = at(xOf(1000.0f), kEmptyY);
    held.probeKeyHeld = true;
    // The probe is updated by its own call, not by `frame`, so the tests here drive it directly.
    system_eq::updateGraphProbeTone(*tab, state, held);
    ASSERT_TRUE(tab->testSignal().probe().on);
    EXPECT_NEAR(tab->testSignal().probe().frequencyHz, 1000.0f, 1.0f);
    // Noise plays in a region, so the probe's third of an octave joins it as one more.
    const TestSignalSettings playing = tab->testSignal().makeTestSignalSettings();
    ASSERT_EQ(playing.ranges.size(), 2u);
    // A third of an octave around 1 kHz reaches a sixth of an octave each way: 1000 / 1.1225 =
    // 890.9 Hz and 1000 x 1.1225 = 1122.5 Hz.
    EXPECT_NEAR(playing.ranges[1].lowHz, 890.9f, 1.0f);
    EXPECT_NEAR(playing.ranges[1].highHz, 1122.5f, 1.0f);

    held.pointer.x = xOf(4000.0f);
    system_eq::updateGraphProbeTone(*tab, state, held);
    EXPECT_NEAR(tab->testSignal().probe().frequencyHz, 4000.0f, 4.0f);
    tab->testSignal().setPlaying(false);  // the probe alone is the focus band
    tab->testSignal().updateNoiseSignal();
    const TestSignalSettings alone = tab->testSignal().makeTestSignalSettings();
    EXPECT_TRUE(alone.focusEnabled);
    EXPECT_NEAR(alone.focusHz, 4000.0f, 4.0f);

    // The plot ends at y = 400. T is still held, so leaving the plot alone silences the probe, and
    // coming back starts it again without a new press.
    held.pointer.y = 450.0f;  // below the plot, over the axis labels
    system_eq::updateGraphProbeTone(*tab, state, held);
    EXPECT_FALSE(tab->testSignal().probe().on);
    held.pointer.y = kEmptyY;
    system_eq::updateGraphProbeTone(*tab, state, held);
    ASSERT_TRUE(tab->testSignal().probe().on);

    // This input leaves the key at its default, not held. The pointer is still over the plot, so
    // letting go is what ends the probe and sets the focus frequency back to 0.
    system_eq::updateGraphProbeTone(*tab, state, at(xOf(4000.0f), kEmptyY));  // T let go
    EXPECT_FALSE(tab->testSignal().probe().on);
    EXPECT_EQ(tab->testSignal().focusHz(), 0.0f);
    EXPECT_FALSE(tab->testSignal().makeTestSignalSettings().focusEnabled);
}

TEST_F(SystemEqGraphTestSignal, ADragOnEmptySpaceMakesTheRegionCtrlAddsOneAndShortDragsChangeNothing) {
    // The travel is negative, about -333 px, yet the region must come out with its low end first.
    gesture(0, xOf(2000.0f), xOf(200.0f) - xOf(2000.0f));  // dragged leftwards
    EXPECT_EQ(bands().size(), 3u);
    EXPECT_FALSE(state.regionDrag.active);
    expectRegions({{200.0f, 2000.0f}}, 3.0f);

    gesture(0, xOf(5000.0f), xOf(8000.0f) - xOf(5000.0f), true);
    expectRegions({{200.0f, 2000.0f}, {5000.0f, 8000.0f}}, 10.0f);
    // 1 to 6 kHz touches both existing regions, 200 Hz to 2 kHz and 5 to 8 kHz, so the three
    // become one from 200 Hz to 8 kHz.
    gesture(0, xOf(1000.0f), xOf(6000.0f) - xOf(1000.0f), true);  // overlapping ones merge
    expectRegions({{200.0f, 8000.0f}}, 10.0f);

    gesture(0, xOf(300.0f), xOf(3000.0f) - xOf(300.0f));  // without Ctrl the only region
    expectRegions({{300.0f, 3000.0f}}, 4.0f);

    // The second row travels 30 px, from 992 to 1022, but the plot ends at 1000. Only 8 px lie
    // inside it, which is too narrow for a region, so the width on the plot counts and not just
    // the travel.
    const struct {
        const char* name;
        float x, travel;
    } unchanged[] = {
        {"5 px of travel", 500.0f, 5.0f},
        {"8 px wide at the plot's edge", 992.0f, 30.0f},
        {"a click", 500.0f, 0.0f},
    };
    for (const auto& c : unchanged) {
        SCOPED_TRACE(c.name);
        gesture(0, c.x, c.travel);
        // The region left by the last full drag must survive; a short drag neither replaces nor
        // clears it.
        expectRegions({{300.0f, 3000.0f}}, 4.0f);
    }
}

TEST_F(SystemEqGraphTestSignal, ARightClickInARegionRemovesItUnlessThePointerMovesOrAHandleTakesIt) {
    const std::vector<TestSignalRange> both{{100.0f, 300.0f}, {800.0f, 4000.0f}};
    tab->testSignal().setRegions(both);
    // The limit lies between 4 and 5 px of travel: this gesture still counts as a click, and the 5
    // px one below does not.
    gesture(1, xOf(2000.0f), 4.0f);  // a small wobble still removes
    expectRegions({{100.0f, 300.0f}}, 0.0f);

    tab->testSignal().setRegions(both);
    gesture(1, xOf(2000.0f), 5.0f);  // a pan
    expectRegions(both, 0.0f);
    // 500 Hz falls in the gap between 300 and 800 Hz, so a click without travel finds no region to
    // remove.
    gesture(1, xOf(500.0f), 0.0f);  // between the regions
    expectRegions(both, 0.0f);

    // The band at 1 kHz stands inside the second region: a right click on it deletes the band only.
    GraphFrameInput press = onBand(1);
    press.pointer.clicked[1] = press.pointer.down[1] = true;
    frame(press);
    // Releasing on the same spot would count as a click inside the 800 Hz to 4 kHz region. The
    // handle took the press, so both regions must still be there.
    frame(at(press.pointer.x, press.pointer.y));
    EXPECT_EQ(bands().size(), 2u);
    expectRegions(both, 0.0f);
}

}  // namespace
}  // namespace zemb
