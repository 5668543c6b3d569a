// A channel correction made from a dropped left/right pair: which file names say a side, the
// dialog a pair opens, the fitted correction it stores, its answers in real frames, and the
// pairs it refuses with their reasons.
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "autoeq/curve_math.hpp"
#include "headless_ui_context.hpp"
#include "measurements/measurement_text.hpp"
#include "storage/json_files.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/imports/file_imports.hpp"
#include "tabs/system_eq/model/correction_pairs.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "ui/theme.hpp"
#include "ui/theme_state.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"
#include "tabs/system_eq/model/profile_measurements.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"

namespace zemb {
namespace correction_pair_test_cases {

using DragDrop::DragItem;
using DragDrop::ItemType;
using test::presetNamed;

// A headphone side: flat, with a bump of `bumpDb` at 1 kHz about an octave wide.
Measurement side(const std::string& name, float bumpDb) {
    Measurement measurement;
    measurement.name = name;
    // 241 points evenly spaced in log frequency: i = 0 gives 20 Hz, i = 120 about 632 Hz and i =
    // 240 gives 20 kHz, in the rising order in which they are appended.
    for (int i = 0; i <= 240; ++i) {
        const float hz = 20.0f * std::pow(1000.0f, static_cast<float>(i) / 240.0f);
        const float octaves = std::log2(hz / 1000.0f);
        measurement.frequencies.push_back(hz);
        // A bell curve over octaves, so the bump is symmetric on a log axis. With bumpDb = 4 the
        // level is 4 dB at 1 kHz, about 2.4 dB half an octave away and about 0.5 dB a full octave
        // away; with bumpDb = 0 every level is 0.
        measurement.levelsDb.push_back(bumpDb * std::exp(-octaves * octaves / 0.5f));
    }
    return measurement;
}

// The largest difference between the two corrected sides from 100 Hz to 10 kHz.
float largestSideDifference(const SystemEQTab& tab, const ChannelCorrection& correction, const Measurement& left,
                            const Measurement& right) {
    // Both measurements are resampled onto the tab's own grid, so index i means the same frequency
    // in all four curves and they can be added and subtracted point by point.
    const std::vector<float>& grid = tab.curves().frequencyGrid();
    const std::vector<float> l = resampleCurve(left.frequencies, left.levelsDb, grid);
    const std::vector<float> r = resampleCurve(right.frequencies, right.levelsDb, grid);
    // The band responses are in dB, so adding them to a measured level gives the corrected level.
    // A side without bands still has to yield one value per grid point, because the loop below
    // indexes both responses; the reference test relies on this for its empty right side.
    const std::vector<float> lEq = bandsResponseDb(correction.leftBands, grid, 48000.0);
    const std::vector<float> rEq = bandsResponseDb(correction.rightBands, grid, 48000.0);
    float largest = 0.0f;
    for (std::size_t i = 0; i < grid.size(); ++i)
        if (grid[i] >= 100.0f && grid[i] <= 10000.0f)
            largest = std::max(largest, std::fabs((l[i] + lEq[i]) - (r[i] + rEq[i])));
    return largest;
}

// Starts each test with two stored profiles, Alpha at index 0 and selected, Bravo at index 1, and
// collects the import feedback the tab reports. Tests make measurement files with file(), hand
// them to the tab as drops, and read the outcome from the library, the dialog and the feedback
// list.
class SystemEqCorrectionPair : public ::testing::Test {
protected:
    void SetUp() override {
        // The profiles have to be on disk before the tab is made, since the tab takes its library
        // from the section folder.
        for (const char* name : {"Alpha", "Bravo"}) test::writeProfile(section, name, {presetNamed("Main")});
        tab = fixture.make();
        tab->selectProfile(0, false);
        tab->hooks().importFeedbackHandler = [this](const SystemEQTab::ImportFeedback& feedback) { feedbacks.push_back(feedback); };
    }
    // The measurement written as the named file (whose name it then carries).
    DragItem file(const std::string& fileName, Measurement measurement) {
        // The measurement comes in by value, so renaming it to the file's stem leaves the
        // fixture's louder and flat curves as they were. "HD600 Left.txt" gives the name "HD600
        // Left".
        const std::filesystem::path path = folder.path() / fileName;
        measurement.name = path.stem().string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the returned item can be read by the tab.
        std::ofstream(path) << writeMeasurementText(measurement, false);
        return DragItem(path, ItemType::Measurement);
    }
    // Looks at the latest feedback alone and returns its text if it is a failure, kind 2. An empty
    // list or a later feedback of another kind gives an empty string, so a test comparing against
    // a reason also proves that a failure was the last thing reported.
    std::string lastFailure() const {
        return !feedbacks.empty() && feedbacks.back().kind == 2 ? feedbacks.back().text : std::string();
    }
    // Declaration order matters here: section is built from folder and fixture from section, and
    // on teardown the tab goes before the fixture and the folder it works in.
    test::TemporaryFolder folder{"system-eq-correction-pair"};
    std::filesystem::path section = folder.path() / "System EQ";
    test::SystemEqTabFixture fixture{section};
    std::unique_ptr<SystemEQTab> tab;
    std::vector<SystemEQTab::ImportFeedback> feedbacks;
    Measurement louder = side("HD600 Left", 4.0f), flat = side("hd600_R", 0.0f);
};

// Draws one page frame at a fixed position and size, so a point found in one frame still fits the
// next ones. It needs a current ImGui context, and it takes the mouse state from whatever the
// caller last wrote to the IO.
void frame(SystemEQTab& tab) {
    ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 720));
    ImGui::Begin("system_eq", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    tab.render(1280, 720);
    ImGui::End();
    ImGui::Render();
}

void click(SystemEQTab& tab, ImVec2 at) {
    ImGui::GetIO().MousePos = at;
    // Press and release need a frame each: ImGui derives clicks from the change between frames,
    // and its ordinary buttons act on the release while still hovered. The pointer is left at the
    // clicked point.
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] = true;
    frame(tab);
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] = false;
    frame(tab);
}

// The point of the dialog's first button ("Generate") and of the one after it ("Cancel"): the
// lowest row of the dialog window itself (not its settings body) that holds an item.
std::pair<ImVec2, ImVec2> dialogButtons(SystemEQTab& tab) {
    ImGuiWindow* dialog = ImGui::FindWindowByName("##system_channel_correction");
    // The window is known to ImGui once it has been drawn, so callers draw frames first. Failure
    // is returned as two zero points, which a caller detects by x not being above 0.
    if (!dialog) return {};
    const float x = dialog->InnerRect.Min.x + 30.0f;
    // Probes upward from the bottom edge in 2 pixel steps, at most 78 pixels high, at a fixed 30
    // pixels from the left edge. The first hit is therefore the lowest item in that column.
    for (float y = dialog->InnerRect.Max.y - 2.0f; y > dialog->InnerRect.Max.y - 80.0f; y -= 2.0f) {
        ImGui::GetIO().MousePos = ImVec2(x, y);
        frame(tab);
        // Both are read after the frame, because items claim HoveredId while they are drawn and
        // the next NewFrame clears it. Requiring the dialog itself as the hovered window rules out
        // items in a child window. The second button's point is not probed but taken as 120 pixels
        // to the right.
        if (GImGui->HoveredWindow == dialog && GImGui->HoveredId != 0)
            return {ImVec2(x, y), ImVec2(x + 120.0f, y)};
    }
    return {};
}

}  // namespace correction_pair_test_cases

using namespace correction_pair_test_cases;

TEST(SystemEqChannelNames, AFileNameSaysItsSideOnlyWithASeparatorAndAName) {
    struct Case {
        const char* fileName;
        bool matched;
        bool isLeft;
        const char* key;
    };
    // The key is the name in lower case without its separators, so "a_b left" gives "ab" and both
    // HD600 files give "hd600", which is what lets them pair up. "left.txt" has no separator or
    // name before the side, "-L.txt" has no name, and in "studio-r.tar.txt" the side is not at the
    // end of the stem.
    const Case cases[] = {
        {"HD600 Left.txt", true, true, "hd600"}, {"hd600_R.csv", true, false, "hd600"},
        {"foo-l2.txt", true, true, "foo"},       {"foo-r2.txt", false, false, ""},
        {"a_b left.txt", true, true, "ab"},      {"Phones_Right1.txt", true, false, "phones"},
        {"left.txt", false, false, ""},          {"-L.txt", false, true, ""},
        {"studio-r.tar.txt", false, false, ""},  {"Studio  -  R.txt", true, false, "studio"},
    };
    for (const Case& c : cases) {
        const system_eq::ChannelCorrectionPairs::ChannelNameMatch match =
            system_eq::ChannelCorrectionPairs::channelSideFromFileName(c.fileName);
        EXPECT_EQ(match.matched, c.matched) << c.fileName;
        // The side is compared for matches alone, so isLeft in the unmatched rows has no effect.
        // The key is compared in every row and has to be empty when nothing matched.
        if (match.matched) {
            EXPECT_EQ(match.isLeft, c.isLeft) << c.fileName;
        }
        EXPECT_EQ(match.key, c.key) << c.fileName;
    }
}

TEST_F(SystemEqCorrectionPair, APairDroppedOnTheListIsFittedTowardItsAverageAndKept) {
    // Dropped right first: the names put the left file on the left.
    ASSERT_TRUE(tab->correctionPairs().createCorrectionFromPair(
        0, {file("hd600_R.txt", flat), file("HD600 Left.txt", louder)}, false));
    const system_eq::ChannelCorrectionPairs::ChannelCorrectionDialog& dialog = tab->correctionPairs().dialog();
    ASSERT_TRUE(dialog.fields.open);
    // The left file was dropped second, so finding it in first shows that the side named in the
    // file decides the place, not the drop order.
    EXPECT_EQ(dialog.first->name, "HD600 Left");
    EXPECT_STREQ(dialog.fields.name, "HD600 Left / hd600_R Correction");
    EXPECT_EQ(dialog.fields.leftBands, 10);
    EXPECT_FALSE(dialog.createProfileMeasurement);

    ASSERT_TRUE(tab->correctionPairs().generateChannelCorrection());
    EXPECT_FALSE(tab->correctionPairs().dialog().fields.open);
    EXPECT_FALSE(tab->correctionPairs().dialog().first);  // the copies are let go
    EXPECT_EQ(feedbacks.back().kind, 1);
    EXPECT_EQ(feedbacks.back().text, "Generated HD600 Left / hd600_R Correction.");
    ASSERT_EQ(tab->library().activeProfile()->channelCorrections.size(), 1u);
    // Copied rather than referenced, because the tab that owns the library is replaced further
    // down and this correction is compared with the reloaded one.
    const ChannelCorrection correction = tab->library().activeProfile()->channelCorrections[0];
    EXPECT_EQ(tab->library().selectedCorrection(), 0);
    // The new correction still has to reach the output, but it is already saved, so the profile
    // has no unsaved edits.
    EXPECT_TRUE(tab->publisher().publishPending());
    EXPECT_FALSE(tab->editMarks().profileDirty());
    // 4 dB apart before; the corrected sides meet, the louder one cut and the other lifted.
    EXPECT_LT(largestSideDifference(*tab, correction, louder, flat), 1.0f);
    EXPECT_FALSE(correction.leftBands.empty());
    EXPECT_FALSE(correction.rightBands.empty());
    // At 1 kHz the sides are at 4 and 0 dB with an average of 2 dB, so the left needs a cut of
    // about 2 dB and the right a lift of about 2 dB. The 1 dB limits check the direction and leave
    // room for the fit.
    EXPECT_LT(bandsResponseDb(correction.leftBands, std::vector<float>{1000.0f}, 48000.0)[0], -1.0f);
    EXPECT_GT(bandsResponseDb(correction.rightBands, std::vector<float>{1000.0f}, 48000.0)[0], 1.0f);
    EXPECT_TRUE(tab->library().activeProfile()->measurementId.empty());  // a list drop makes no measurement

    tab = fixture.make();  // written with the profile
    tab->selectProfile(0, false);
    ASSERT_EQ(tab->library().activeProfile()->channelCorrections.size(), 1u);
    EXPECT_EQ(tab->library().activeProfile()->channelCorrections[0].leftBands.size(), correction.leftBands.size());
    EXPECT_EQ(tab->library().activeProfile()->activeCorrectionIndex, 0);
}

TEST_F(SystemEqCorrectionPair, WithAReferenceOnlyTheOtherSideIsCorrectedAndAProfileDropKeepsTheReference) {
    std::vector<Measurement> saved;
    // Stands in for the program's measurement library: it records what it is given and returns a
    // path without writing a file. That path, as UTF-8, is what the profile is expected to keep as
    // its measurementId.
    tab->hooks().generatedMeasurementSaver = [&](const Measurement& measurement, std::string_view) {
        saved.push_back(measurement);
        return std::optional(folder.path() / "library" / (measurement.name + ".txt"));
    };
    // The drop goes to profile 1 while profile 0 is selected, so the checks below can tell the
    // receiving profile from the active one.
    ASSERT_TRUE(tab->profileMeasurements().assignMeasurementDropsToProfile(1, {file("HD600 Left.txt", louder), file("hd600_R.txt", flat)}));
    system_eq::ChannelCorrectionPairs::ChannelCorrectionDialog& dialog = tab->correctionPairs().dialog();
    ASSERT_TRUE(dialog.createProfileMeasurement);
    // The fields are set directly, as the dialog's controls would. With the flat right side as
    // reference, the left bands alone have to remove the whole 4 dB bump, instead of each side
    // meeting at 2 dB.
    dialog.fields.oneSideAsReference = true;
    dialog.fields.rightIsReference = true;
    ASSERT_TRUE(tab->correctionPairs().generateChannelCorrection());

    const Profile& bravo = tab->library().profiles()[1];
    ASSERT_EQ(bravo.channelCorrections.size(), 1u);
    const ChannelCorrection& correction = bravo.channelCorrections[0];
    EXPECT_TRUE(correction.rightBands.empty());
    EXPECT_LT(largestSideDifference(*tab, correction, louder, flat), 1.0f);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name, "hd600_R");  // the reference side is the profile's measurement
    EXPECT_EQ(bravo.measurementId, pathToUtf8(folder.path() / "library" / "hd600_R.txt"));
    EXPECT_EQ(tab->library().selectedProfile(), 0);  // another profile received it; the selection stays
    EXPECT_TRUE(tab->library().activeProfile()->channelCorrections.empty());
}

TEST_F(SystemEqCorrectionPair, DesktopDropsOnTheListOrOnAProfileRowOpenTheDialog) {
    const std::vector<DragItem> pair = {file("HD600 Left.txt", louder), file("hd600_R.txt", flat)};
    // No frame is drawn in this test, so the drop areas are filled in by hand. The point (500,
    // 600) lies in the corrections area and (100, 90) in the row of profile 1.
    tab->pageViews().dropTargets.corrections = {400, 460, 780, 700, true};
    tab->pageViews().dropTargets.profileRows = {{1, {0, 80, 390, 100, true}}};
    ASSERT_TRUE(tab->fileImports().importDroppedBatch(pair, 500, 600));
    EXPECT_TRUE(tab->correctionPairs().dialog().fields.open);
    EXPECT_FALSE(tab->correctionPairs().dialog().createProfileMeasurement);
    EXPECT_EQ(tab->correctionPairs().dialog().destinationProfileId, tab->library().profiles()[0].id);

    // The dialog from the first drop is still open; this drop replaces its destination and its
    // measurement choice.
    ASSERT_TRUE(tab->fileImports().importDroppedBatch(pair, 100, 90));
    EXPECT_TRUE(tab->correctionPairs().dialog().createProfileMeasurement);  // the profile gets the pair's measurement
    EXPECT_EQ(tab->correctionPairs().dialog().destinationProfileId, tab->library().profiles()[1].id);
}

TEST_F(SystemEqCorrectionPair, BadPairsAreRefusedWithTheirReason) {
    const DragItem left = file("HD600 Left.txt", louder), right = file("hd600_R.txt", flat);
    const DragItem plainA = file("first.txt", louder), plainB = file("second.txt", flat);
    // This item's path does not exist, but its name and type are those of a right side
    // measurement, so the refusal has to come from reading it.
    const DragItem otherLeft = file("K701 L.txt", flat), broken(ItemType::Measurement, std::string("/nowhere/x R.txt"));
    const DragItem audio(ItemType::AudioFile, std::string("/nowhere/sweep.wav"));
    const std::string needsTwo = "Channel correction needs two measurements and a profile.";
    const std::string notMatching = "These files are not a matching left/right measurement pair.";
    const std::string unreadable = "The channel measurements could not be parsed.";
    struct Case {
        const char* name;
        std::int32_t profile;
        std::vector<DragItem> items;
        bool onProfile;
        std::string reason;
    };
    // On a profile the names must give one left and one right side with the same key: "K701 L" and
    // "hd600_R" have both sides but differ in key. An audio file does not count as a measurement,
    // so the pair is refused as too few.
    const Case cases[] = {
        {"unnamed pair on a profile", 0, {plainA, plainB}, true, notMatching},
        {"two left files on a profile", 0, {left, otherLeft}, true, notMatching},
        {"different headphones on a profile", 0, {otherLeft, right}, true, notMatching},
        {"an unreadable file", 0, {left, broken}, false, unreadable},
        {"three files", 0, {left, right, plainA}, false, needsTwo},
        {"one file", 0, {left}, false, needsTwo},
        {"no profile", -1, {left, right}, false, needsTwo},
        {"an audio file", 0, {left, audio}, false, needsTwo},
    };
    for (const Case& c : cases) {
        // Without this, a case that reported nothing could pass on the reason left by the case
        // before it.
        feedbacks.clear();
        EXPECT_FALSE(tab->correctionPairs().createCorrectionFromPair(c.profile, c.items, c.onProfile)) << c.name;
        EXPECT_EQ(lastFailure(), c.reason) << c.name;
        EXPECT_FALSE(tab->correctionPairs().dialog().fields.open) << c.name;
    }
    // Without side names the list takes the drop order: the first is left.
    ASSERT_TRUE(tab->correctionPairs().createCorrectionFromPair(0, {plainB, plainA}, false));
    EXPECT_EQ(tab->correctionPairs().dialog().first->name, "second");

    // The profile vanished while the dialog was open: it says so and stays open.
    tab->correctionPairs().dialog().destinationProfileId = "gone";
    EXPECT_FALSE(tab->correctionPairs().generateChannelCorrection());
    EXPECT_EQ(lastFailure(), "The destination profile is no longer available.");
    EXPECT_TRUE(tab->correctionPairs().dialog().fields.open);

    // A profile drop that cannot keep its measurement changes nothing.
    ASSERT_TRUE(tab->correctionPairs().createCorrectionFromPair(0, {left, right}, true));
    // This test sets no generatedMeasurementSaver, unlike the reference test above, so the
    // measurement has nowhere to go. Neither the correction nor the measurementId may be kept
    // then, or the profile would hold half of the result.
    EXPECT_FALSE(tab->correctionPairs().generateChannelCorrection());
    EXPECT_EQ(lastFailure(), "Could not save the generated profile measurement.");
    EXPECT_TRUE(tab->library().activeProfile()->channelCorrections.empty());
    EXPECT_TRUE(tab->library().activeProfile()->measurementId.empty());
}

TEST_F(SystemEqCorrectionPair, TheDialogsGenerateStoresTheCorrectionAndCancelDropsThePair) {
    HeadlessUiContext ui;
    test::WithoutRoleFonts plainFonts;
    setCurrentTheme(currentTheme(), Theme{});
    const std::vector<DragItem> pair = {file("HD600 Left.txt", louder), file("hd600_R.txt", flat)};

    ASSERT_TRUE(tab->correctionPairs().createCorrectionFromPair(0, pair, false));
    // Frames are drawn before the search because the dialog's window must exist and have its size
    // before its buttons can be probed.
    frame(*tab);
    frame(*tab);
    const auto [generate, cancel] = dialogButtons(*tab);
    ASSERT_GT(generate.x, 0.0f) << "no button row found in the dialog";
    // Probing merely hovers, so the pair is still waiting here. Cancel has to close the dialog and
    // release the measurements without storing a correction.
    click(*tab, cancel);
    EXPECT_FALSE(tab->correctionPairs().dialog().fields.open);
    EXPECT_FALSE(tab->correctionPairs().dialog().first);
    EXPECT_TRUE(tab->library().activeProfile()->channelCorrections.empty());

    ASSERT_TRUE(tab->correctionPairs().createCorrectionFromPair(0, pair, false));
    std::snprintf(tab->correctionPairs().dialog().fields.name, sizeof tab->correctionPairs().dialog().fields.name, "%s",
                  "Balanced");
    // The reopened dialog is drawn once before the click, since ImGui finds the window under the
    // pointer from what was drawn before. The button's earlier position still holds because page
    // and dialog are laid out as before.
    frame(*tab);
    click(*tab, generate);
    EXPECT_FALSE(tab->correctionPairs().dialog().fields.open);
    ASSERT_EQ(tab->library().activeProfile()->channelCorrections.size(), 1u);
    EXPECT_EQ(tab->library().activeProfile()->channelCorrections[0].name, "Balanced");
    EXPECT_EQ(feedbacks.back().text, "Generated Balanced.");
}

}  // namespace zemb
