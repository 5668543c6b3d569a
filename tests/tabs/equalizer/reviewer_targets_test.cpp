// The target list following the published set and the registry's reviewer targets, the visual
// compensation, and the target commands: metadata, the menu, sources, tooltips and the search.
#include <algorithm>

#include "equalizer_test_support.hpp"
#include "tabs/equalizer/tiles/side_tiles_state.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "tabs/equalizer/reviewer/target_preparation.hpp"
#include "tabs/equalizer/state/state_file.hpp"
#include "tabs/equalizer/drag/list_drops.hpp"

#include "calibration/published_targets.hpp"
#include "sources/source_registry_store.hpp"
#include "tabs/equalizer/reviewer/comparison_rig.hpp"
#include "tabs/equalizer/reviewer/reviewer_list.hpp"
#include "tabs/equalizer/reviewer/target_commands.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/reviewer/target_conversion.hpp"

namespace zemb::test {
namespace {

using namespace zemb::equalizer;

// The curve falls by the same amount it rises: level 3 gives {3, 0, -3}. Tests compare
// authoredLevels() with these three values directly, so a change to the shape here must be
// followed in their expectations.
PublishedTarget published(std::string id, std::string name, float level) {
    PublishedTarget p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.rig = RigFamily::Bk5128;
    p.category = DeviceKind::Iem;
    p.freqsHz = {20.0f, 1000.0f, 20000.0f};
    p.spl = {level, 0.0f, -level};
    return p;
}

// Both ends carry the same sign, so level 2 gives {2, 0, 2}, and the rig differs from the one
// published() uses. A row that took its curve from the wrong source would therefore show it.
ReviewerTarget reviewer(std::string id, std::string name, float level) {
    ReviewerTarget r;
    r.id = std::move(id);
    r.name = std::move(name);
    r.sourceUrl = "https://reviews.test/";
    r.rig = RigFamily::Iec711;
    r.category = DeviceKind::Iem;
    r.freqsHz = {20.0f, 1000.0f, 20000.0f};
    r.spl = {level, 0.0f, level};
    return r;
}

// Fixture with one tab fed from two sources: a published store of its own and the process-wide
// registry. Because the registry outlives a test, whatever a test loads into it has to be taken
// out again in TearDown.
class ReviewerTargets : public EqualizerTabTest {
protected:
    void SetUp() override {
        EqualizerTabTest::SetUp();
        tab = makeTab();
    }
    void TearDown() override {
        // The tab goes first, so no live tab is left to follow the registry while it is emptied.
        // The empty base state then keeps this test's reviewer targets out of the next one.
        tab.reset();
        std::string error;
        registry.load({}, {std::make_shared<const SourceRegistryState>(), nullptr, nullptr}, error);
    }
    // Installs the set and merges it into the tab in one go, so the rows can be checked right
    // after the call. A failed ASSERT in here leaves only this helper, not the calling test.
    void publish(std::vector<PublishedTarget> targets) {
        PublishedTargets set;
        set.targets = std::move(targets);
        std::string error;
        ASSERT_TRUE(publishedStore.install(std::move(set), error)) << error;
        syncReviewerTargets(*tab, publishedStore);
    }
    // Loads the registry and lets the tab merge it at once. Tests that need the moment between the
    // two steps call loadRegistry() alone and trigger the merge themselves.
    void registryHolds(std::vector<ReviewerTarget> targets) {
        loadRegistry(std::move(targets));
        refreshTargetCurves(*tab, registry);
    }
    // The registry's new content, not yet seen by the tab.
    void loadRegistry(std::vector<ReviewerTarget> targets) {
        SourceRegistryState base;
        base.targets = std::move(targets);
        std::string error;
        // The path in the test's own folder gives the registry a file to save to. The comparison
        // rig test depends on this: its saves fail before this load and succeed after it.
        ASSERT_TRUE(registry.load({folder_.path() / "source-calibration.json", {}, {}},
                                  {std::make_shared<const SourceRegistryState>(base), nullptr, nullptr}, error))
            << error;
    }
    // Looks a row up by key: "published:" plus the id for a published row, the plain id for a
    // reviewer row. The pointer goes into the list's vector, so it must be fetched again after
    // anything that adds or removes rows.
    TargetEntry* row(const std::string& key) {
        for (TargetEntry& t : tab->targetList().targets())
            if (targetKey(t) == key) return &t;
        return nullptr;
    }
    // Two points rather than the three of published() and reviewer(), so a row that kept its old
    // curve after a merge differs in length as well as in value.
    TargetEntry local(std::string name) {
        TargetEntry t;
        t.name = std::move(name);
        t.freqsHz = {20.0f, 20000.0f};
        t.levels = {0.0f, 0.0f};
        return t;
    }
    std::unique_ptr<EqualizerTab> tab;
    // Separate from PublishedTargetsStore::instance(), so what publish() installs ends with the
    // test. The tab's own start-up and frame step read the shared instance, which is why the merge
    // order test installs there instead.
    PublishedTargetsStore publishedStore;
    // The tab's commands read the process-wide registry.
    SourceRegistryStore& registry = SourceRegistryStore::instance();
};

TEST_F(ReviewerTargets, ThePublishedSetIsMirrored) {
    // The local row has nothing but its name in common with the published target, and that is
    // enough for it to be adopted. The bounds are set so that the test can see them go.
    TargetEntry harman = local("Harman");
    harman.lowerDb = {-1.0f, -1.0f};
    harman.upperDb = {1.0f, 1.0f};
    tab->targetList().targets().push_back(harman);
    publish({published("harman", "Harman", 3.0f), published("diffuse", "Diffuse", 1.0f)});

    ASSERT_EQ(tab->targetList().targets().size(), 3u);  // Flat, the adopted local row, one new row
    // Adoption changes the key: the row is now found under the published id, no longer as a local
    // target.
    TargetEntry* adopted = row("published:harman");
    ASSERT_NE(adopted, nullptr);
    EXPECT_EQ(&tab->targetList().targets()[1], adopted);  // it keeps its place
    EXPECT_TRUE(adopted->stock);
    EXPECT_EQ(adopted->rig, RigFamily::Bk5128);
    EXPECT_EQ(adopted->authoredLevels(), (std::vector<float>{3.0f, 0.0f, -3.0f}));
    // The bounds were made for the two-point local curve. They would not fit the three published
    // points, so they must not survive the adoption.
    EXPECT_TRUE(adopted->lowerDb.empty() && adopted->upperDb.empty());
    EXPECT_TRUE(adopted->converted);  // a shown row is converted at once
    EXPECT_FALSE(row("published:diffuse")->visible);

    // The set is authoritative in both directions: "harman" is updated in place to {5, 0, -5},
    // while "diffuse", absent from the new set, loses its row, which takes the count from 3 to 2.
    publish({published("harman", "Harman", 5.0f)});
    ASSERT_EQ(tab->targetList().targets().size(), 2u);  // the missing one goes
    EXPECT_EQ(row("published:harman")->authoredLevels(), (std::vector<float>{5.0f, 0.0f, -5.0f}));

    // The row is made both visible and the current compensation before it is withdrawn. Being in
    // use does not keep it: only Flat is left, and the lookup answers -1 instead of an index to a
    // row that is gone.
    tab->targetList().reviewerCompensationId() = "published:harman";
    row("published:harman")->visible = true;
    publish({});
    EXPECT_EQ(tab->targetList().targets().size(), 1u);
    EXPECT_EQ(equalizer::findCompensationTarget(*tab), -1);

    const std::size_t before = tab->targetList().targets().size();
    syncReviewerTargets(*tab, publishedStore);  // unchanged revision: nothing to do
    EXPECT_EQ(tab->targetList().targets().size(), before);
}

TEST_F(ReviewerTargets, RegistryTargetsAreMergedAndQueuedOnceWhileHidden) {
    registryHolds({reviewer("r1", "One", 2.0f), reviewer("r2", "Two", 4.0f)});
    ASSERT_NE(row("r1"), nullptr);
    EXPECT_TRUE(row("r1")->stock);
    EXPECT_FALSE(row("r1")->visible);
    // A hidden row still gets a ticket, which is how a queued conversion is recognised: 0 means
    // that none is pending.
    const std::uint64_t ticket = row("r1")->pendingTicket;
    EXPECT_NE(ticket, 0u);
    // Conversions reach the rows only through the pump, so the converted flag can be asserted
    // directly after this call.
    equalizer::pumpTargetPreparation(*tab, true);
    ASSERT_TRUE(row("r1")->converted);
    // The last ticket number serves as a counter of queued work. If it is the same after a second
    // refresh, that refresh queued no conversion.
    const std::uint64_t issued = tab->targetPreparation().lastTicket();
    refreshTargetCurves(*tab, registry);  // the same registry queues nothing new
    EXPECT_EQ(tab->targetPreparation().lastTicket(), issued);

    // A name change keeps the conversion; any other change resets it; a removed target goes.
    registryHolds({reviewer("r1", "One renamed", 2.0f), reviewer("r2", "Two", 6.0f)});
    EXPECT_EQ(row("r1")->name, "One renamed");
    EXPECT_TRUE(row("r1")->converted);
    // The level went from 4 to 6, so the earlier conversion describes a curve that no longer
    // exists. The new samples are taken over and a fresh ticket is issued.
    EXPECT_EQ(row("r2")->authoredLevels(), (std::vector<float>{6.0f, 0.0f, 6.0f}));
    EXPECT_NE(row("r2")->pendingTicket, 0u);
    registryHolds({reviewer("r2", "Two", 6.0f)});
    EXPECT_EQ(row("r1"), nullptr);
    // Nothing is asserted after this: the pump collects the conversion queued for r2 before
    // TearDown destroys the tab.
    equalizer::pumpTargetPreparation(*tab, true);
}

// A reviewer's target dropped on the list becomes a local copy that is prepared for the comparison
// rig at once, like the row it came from, not shown at its source rig until the next start.
TEST_F(ReviewerTargets, AReviewerTargetDroppedOnTheListIsPreparedAtOnce) {
    registryHolds({reviewer("r1", "One", 2.0f)});
    const auto& targets = tab->targetList().targets();
    const auto source = std::find_if(targets.begin(), targets.end(), [](const TargetEntry& t) { return t.reviewerId == "r1"; });
    ASSERT_NE(source, targets.end());
    // The drag value names the row by its position, not by its id. With Flat at 0 and r1 behind
    // it, the value is "eq-target:1".
    const std::string value = "eq-target:" + std::to_string(source - targets.begin());
    equalizer::importTargetDragItem(*tab, DragDrop::DragItem(DragDrop::ItemType::TargetCurve, value));
    // The copy has the same name as its source, so the name alone would find the reviewer row
    // first. An empty reviewer id and the missing stock flag tell the two apart. The search starts
    // from begin() again because the import may have moved the vector's storage.
    const auto copy = std::find_if(targets.begin(), targets.end(),
                                   [](const TargetEntry& t) { return t.reviewerId.empty() && !t.stock && t.name == "One"; });
    ASSERT_NE(copy, targets.end()) << "a local copy was added";
    // Both states are accepted, since the test only requires that preparation has begun: the
    // conversion may already be finished or still be waiting for the pump.
    EXPECT_TRUE(copy->converted || copy->pendingTicket != 0) << "queued for the comparison rig";
    equalizer::pumpTargetPreparation(*tab, true);
}

// Reviewer targets are compared by their shape: two that differ only in level read the same.
TEST_F(ReviewerTargets, ReviewerTargetsAreLevelNormalisedBeforeTheyAreConverted) {
    ReviewerTarget loud = reviewer("r1", "Loud", 5.0f);
    // Exactly 3 dB above the quiet curve at each point (5 - 2, 3 - 0, 5 - 2), so the two have the
    // same shape and must come out equal once the level is removed.
    loud.spl = {5.0f, 3.0f, 5.0f};
    ReviewerTarget quiet = reviewer("r2", "Quiet", 2.0f);
    quiet.spl = {2.0f, 0.0f, 2.0f};
    registryHolds({loud, quiet});
    row("r1")->visible = row("r2")->visible = true;
    refreshTargetCurves(*tab, registry);
    equalizer::pumpTargetPreparation(*tab, true);
    ASSERT_TRUE(row("r1")->converted);
    ASSERT_TRUE(row("r2")->converted);
    ASSERT_EQ(row("r1")->levels.size(), 3u);
    // The tolerance only allows for float rounding. Without normalisation the curves would be
    // about 3 dB apart and fail clearly.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(row("r1")->levels[i], row("r2")->levels[i], 1e-4f) << i;
    EXPECT_EQ(row("r1")->authoredLevels(), loud.spl) << "the authored curve is kept as it came";
}

TEST_F(ReviewerTargets, NewCurvesWhileAConversionIsQueuedAreNotOverwrittenByTheOldOnes) {
    registryHolds({reviewer("r1", "One", 2.0f)});
    // There is no pump between the two loads, so the conversion of the level 2 curve is still
    // outstanding when the level 7 curve arrives.
    ASSERT_NE(row("r1")->pendingTicket, 0u);
    // The registry's curves change before the queued conversion of the old ones is collected.
    registryHolds({reviewer("r1", "One", 7.0f)});
    EXPECT_EQ(row("r1")->authoredLevels(), (std::vector<float>{7.0f, 0.0f, 7.0f}));
    // Collects whatever was queued, including any result for the old samples. A late result must
    // not bring {2, 0, 2} back.
    equalizer::pumpTargetPreparation(*tab, true);
    EXPECT_EQ(row("r1")->authoredLevels(), (std::vector<float>{7.0f, 0.0f, 7.0f}));
    // prepareTarget() takes a position, which the distance from the start of the vector gives.
    // Asking again makes sure that the conversion checked below belongs to the new curve.
    equalizer::prepareTarget(*tab, static_cast<std::int32_t>(row("r1") - tab->targetList().targets().data()));
    equalizer::pumpTargetPreparation(*tab, true);
    EXPECT_TRUE(row("r1")->converted);
    EXPECT_EQ(row("r1")->authoredLevels(), (std::vector<float>{7.0f, 0.0f, 7.0f}));
}

TEST_F(ReviewerTargets, TheFrameStepRefreshesOnlyWhenTheRegistryChanged) {
    // The first step brings the tab level with both sources as they are now, so that the next one
    // reacts only to the load in between.
    followTargetSources(*tab);
    SourceRegistryState base;
    base.targets = {reviewer("r1", "One", 2.0f)};
    std::string error;
    ASSERT_TRUE(registry.load({folder_.path() / "source-calibration.json", {}, {}},
                              {std::make_shared<const SourceRegistryState>(base), nullptr, nullptr}, error))
        << error;
    // Loading the registry does not touch the tab. The row appears only when the frame step
    // notices the change.
    EXPECT_EQ(row("r1"), nullptr);
    followTargetSources(*tab);
    ASSERT_NE(row("r1"), nullptr);
    const std::uint64_t issued = tab->targetPreparation().lastTicket();
    followTargetSources(*tab);
    EXPECT_EQ(tab->targetPreparation().lastTicket(), issued);
    equalizer::pumpTargetPreparation(*tab, true);
}

TEST_F(ReviewerTargets, TheComparisonRigIsSavedInTheBackground) {
    // While a choice is being saved the tab holds it itself, marked by comparisonRigKnown, so the
    // flag is set even though this save is going to fail.
    requestComparisonRig(*tab, RigFamily::Bk5128);  // no registry file: refused
    EXPECT_TRUE(tab->sideTiles().comparisonRigKnown);
    requestComparisonRig(*tab, RigFamily::Iec711);  // one save at a time: this one waits for it
    EXPECT_EQ(tab->sideTiles().comparisonRig, RigFamily::Iec711);
    // The save runs as a background task. Waiting ends the task, but its result takes effect only
    // in the pump, so each save needs both calls in this order.
    tab->sideTiles().comparisonRigTask.wait();
    // Collecting the first result starts the save that was waiting, which is why the flag stays
    // set here and a second wait and pump are needed before it clears.
    pumpComparisonRig(*tab);
    EXPECT_TRUE(tab->sideTiles().comparisonRigKnown) << "the waiting choice is being saved";
    tab->sideTiles().comparisonRigTask.wait();
    pumpComparisonRig(*tab);
    EXPECT_FALSE(tab->sideTiles().comparisonRigKnown);
    EXPECT_TRUE(tab->status.text().starts_with("Could not save comparison rig: ")) << tab->status.text();

    // From here the registry has a file, so the same request can now succeed.
    registryHolds({reviewer("r1", "One", 2.0f)});
    requestComparisonRig(*tab, RigFamily::Bk5128);
    tab->sideTiles().comparisonRigTask.wait();
    pumpComparisonRig(*tab);
    // After a successful save the registry holds the choice and the tab gives up its own copy,
    // leaving one place to read it from.
    EXPECT_EQ(registry.current()->comparisonRig, RigFamily::Bk5128);
    EXPECT_FALSE(tab->sideTiles().comparisonRigKnown);
    equalizer::pumpTargetPreparation(*tab, true);
}

TEST_F(ReviewerTargets, TheVisualCompensationIsOneRowAtATime) {
    registryHolds({reviewer("r1", "One", 2.0f)});
    equalizer::pumpTargetPreparation(*tab, true);
    // The flat measurement and the target compensation exclude each other. It starts at 0 so that
    // the change to -1 proves that choosing a target clears it.
    tab->rowList().flatMeasurementIdx() = 0;
    toggleTargetCompensation(*tab, 1);
    EXPECT_EQ(tab->targetList().reviewerCompensationId(), "r1");
    EXPECT_EQ(tab->rowList().flatMeasurementIdx(), -1);
    EXPECT_TRUE(row("r1")->converted);  // hidden, but converted for the compensation
    // Choosing another row replaces r1 without switching it off first. Flat has no reviewer id, so
    // it is remembered under a key made from its name.
    toggleTargetCompensation(*tab, 0);
    EXPECT_EQ(tab->targetList().reviewerCompensationId(), "target:Flat");
    // The same row a second time switches the compensation off, leaving an empty id.
    toggleTargetCompensation(*tab, 0);
    EXPECT_EQ(tab->targetList().reviewerCompensationId(), "");
    toggleTargetCompensation(*tab, 5);  // no such row
    EXPECT_EQ(tab->targetList().reviewerCompensationId(), "");
    EXPECT_TRUE(tab->stateFile().dirty());
}

TEST_F(ReviewerTargets, TargetMenuOffersWhatTheRowAllows) {
    registryHolds({reviewer("r1", "One", 2.0f)});
    equalizer::pumpTargetPreparation(*tab, true);
    // The rows are now 0 Flat, 1 the reviewer target r1 and 2 the local "Mine". The positions used
    // below rely on this order.
    tab->targetList().targets().push_back(local("Mine"));
    // Collects only top-level items of kind 0. Nested children are not searched, so ids inside a
    // submenu do not show up in the expected lists.
    const auto ids = [](const std::vector<native_ui::NativeMenuItem>& items) {
        std::vector<std::uint32_t> out;
        for (const auto& item : items)
            if (item.kind == 0) out.push_back(item.id);
        return out;
    };
    const auto flat = targetMenuItems(*tab, 0);
    EXPECT_EQ(ids(flat), (std::vector<std::uint32_t>{1023, 1020, 1021, 1022}));
    EXPECT_FALSE(flat[1].enabled);      // no source to uncompensate
    EXPECT_FALSE(flat.back().enabled);  // the stock row cannot be deleted
    // A reviewer row is not offered 1022, the delete command, at all, whereas Flat shows it
    // disabled. Its presence is decided by the registry.
    EXPECT_EQ(ids(targetMenuItems(*tab, 1)), (std::vector<std::uint32_t>{1023, 1020, 1021}));
    EXPECT_TRUE(targetMenuItems(*tab, 7).empty());

    const std::int32_t mine = 2;
    // A local row owns its metadata, so the command changes it at once, and the menu, built anew,
    // ticks the matching entry.
    runTargetMenuCommand(*tab, mine, 1012);
    EXPECT_EQ(tab->targetList().targets()[mine].category, DeviceKind::Headphone);
    EXPECT_TRUE(targetMenuItems(*tab, mine)[0].children[2].checked);
    runTargetMenuCommand(*tab, mine, 1002);
    EXPECT_EQ(tab->targetList().targets()[mine].rig, RigFamily::Bk5128);
    // The function returns false for ids it does not carry out on this row, so a caller can tell
    // them from a change that was made.
    EXPECT_FALSE(applyReviewerTargetMetadataCommand(*tab, mine, 1006));
    EXPECT_FALSE(applyReviewerTargetMetadataCommand(*tab, mine, 1013));

    // The reviewer row's metadata belongs to the registry: the row follows its next revision.
    ASSERT_TRUE(applyReviewerTargetMetadataCommand(*tab, 1, 1012)) << tab->status.text();
    EXPECT_EQ(row("r1")->category, DeviceKind::Iem);
    // The override is recorded in the registry's current state, while the row still shows Iem
    // until the refresh below copies the change over.
    EXPECT_TRUE(registry.current()->targets.at(0).metadataOverridden);
    refreshTargetCurves(*tab, registry);
    EXPECT_EQ(row("r1")->category, DeviceKind::Headphone);
    tab->targetList().targets()[1].reviewerId = "gone";  // a refused save is told and changes nothing
    EXPECT_FALSE(applyReviewerTargetMetadataCommand(*tab, 1, 1011));
    EXPECT_TRUE(tab->status.text().starts_with("Could not save reviewer target metadata: ")) << tab->status.text();
    EXPECT_EQ(tab->targetList().targets()[1].category, DeviceKind::Headphone);
    tab->targetList().targets()[1].reviewerId = "r1";

    // Command 1023 depends on the row being eligible for calibration. With the flag off it is
    // refused even when called directly, past the menu.
    tab->targetList().targets()[mine].calibrationEligible = false;
    EXPECT_FALSE(applyReviewerTargetMetadataCommand(*tab, mine, 1023));
    // The stock row must ignore the delete command even if it arrives without the menu. Only
    // "Mine" goes, taking the list from 3 rows to 2.
    runTargetMenuCommand(*tab, 0, 1022);  // stock: kept
    runTargetMenuCommand(*tab, mine, 1022);
    EXPECT_EQ(tab->targetList().targets().size(), 2u);
}

TEST_F(ReviewerTargets, GoToSourceOpensOnlyWebAddresses) {
    std::vector<std::string> opened;
    // Takes the place of the system's opener, so the test records addresses instead of launching
    // anything.
    tab->frameUi().openers.openAddress = [&](const std::string& address) {
        opened.push_back(address);
        return true;
    };
    for (const char* url : {"https://Reviews.test/a/b?x=1", "file:///etc/passwd", "/usr/bin/xterm",
                            "javascript:alert(1)", "http://reviews.test/c", ""}) {
        // The address is made part of the name so that each row has a name of its own. The new row
        // is the last one, hence the command runs on size() - 1.
        TargetEntry t = local(std::string("t") + url);
        t.sourceUrl = url;
        tab->targetList().targets().push_back(t);
        runTargetMenuCommand(*tab, static_cast<std::int32_t>(tab->targetList().targets().size()) - 1, 1021);
    }
    // Of the six addresses only the http and https ones get through, in the order they were tried
    // and in canonical form. The check below shows that this form drops the query "?x=1".
    EXPECT_EQ(opened, (std::vector<std::string>{canonicalSourceUrl("https://Reviews.test/a/b?x=1"),
                                                canonicalSourceUrl("http://reviews.test/c")}));
    EXPECT_EQ(opened[0].find('?'), std::string::npos);
}

TEST_F(ReviewerTargets, AssigningASourceFreezesTheAuthoredSamples) {
    TargetEntry t = local("Mine");
    // Sets up a row that is already converted: 9, 9 is what the conversion produced, 1, 2 is what
    // was authored. Taking the shown levels as the source would convert them a second time.
    t.converted = true;
    t.originalLevels = {1.0f, 2.0f};
    t.levels = {9.0f, 9.0f};
    tab->targetList().targets().push_back(t);
    ASSERT_TRUE(assignTargetSource(*tab, 1, "https://www.reviews.test/x/"));
    // A reference into the vector: it may be read only up to the registry load below, which adds a
    // row and can move the storage.
    const TargetEntry& mine = tab->targetList().targets()[1];
    EXPECT_EQ(mine.sourceUrl, canonicalSourceUrl("https://www.reviews.test/x/"));
    EXPECT_EQ(mine.authoredLevels(), (std::vector<float>{1.0f, 2.0f}));
    EXPECT_TRUE(mine.calibrationEligible);
    EXPECT_FALSE(mine.calibrationBypass);

    // The reviewer target arrives as row 2, behind Flat and "Mine". Its source comes from the
    // registry, so assigning another one is refused.
    registryHolds({reviewer("r1", "One", 2.0f)});
    EXPECT_FALSE(assignTargetSource(*tab, 2, "https://reviews.test/"));
    equalizer::pumpTargetPreparation(*tab, true);
}

TEST_F(ReviewerTargets, TooltipsAndSearch) {
    TargetEntry t = local("Studio");
    t.rig = RigFamily::Iec711;
    t.category = DeviceKind::Iem;
    t.convertedRig = RigFamily::Bk5128;
    t.sourceUrl = "https://reviews.test/iems/";
    // Three lines: the name, the rig and category with the rig it is shown at, and the address
    // without its scheme and closing slash. A row with none of these is described by its name
    // alone.
    EXPECT_EQ(describeTarget(t), "Studio\n" + rigName(RigFamily::Iec711) + " / IEM, shown as " +
                                     rigName(RigFamily::Bk5128) + "\nreviews.test/iems");
    EXPECT_EQ(describeTarget(local("Plain")), "Plain");

    // An empty search matches each reviewer row but no other kind, so the reviewer id is checked
    // before the text.
    EXPECT_FALSE(reviewerRowMatches(t, ""));  // not a reviewer row
    t.reviewerId = "r";
    EXPECT_TRUE(reviewerRowMatches(t, ""));
    EXPECT_TRUE(reviewerRowMatches(t, "DIO HTTPS://rev"));  // across the name and the address
    EXPECT_FALSE(reviewerRowMatches(t, "studio  https"));
}

// At start-up the published set is merged before the registry's reviewer targets; on each frame a
// change of the registry is taken before the published set: the new rows come in that order.
TEST_F(ReviewerTargets, PublishedAndRegistryRowsArriveInTheOrderTheyAreMerged) {
    PublishedTargetsStore& shared = PublishedTargetsStore::instance();
    // Empties the shared store when the test ends, also when a failed ASSERT returns early.
    // Otherwise the published rows would turn up in tabs that later tests create.
    struct Emptied {
        PublishedTargetsStore& store;
        ~Emptied() {
            std::string error;
            store.install(PublishedTargets{}, error);
        }
    } emptied{shared};
    const auto install = [&](std::vector<PublishedTarget> targets) {
        PublishedTargets set;
        set.targets = std::move(targets);
        std::string error;
        ASSERT_TRUE(shared.install(std::move(set), error)) << error;
    };
    install({published("p1", "Published one", 1.0f)});
    loadRegistry({reviewer("r1", "Reviewer one", 2.0f)});
    // Replaces the tab made in SetUp, which started with both sources empty. Only a tab created
    // now goes through start-up with rows waiting in each of them.
    tab = makeTab();
    // A missing row gives -1, which would pass any "comes before" check. That is why the row
    // expected first is asserted to be at 0 or later before the two are compared.
    const auto at = [&](const std::string& key) { return row(key) ? row(key) - tab->targetList().targets().data() : -1; };
    ASSERT_GE(at("published:p1"), 0);
    EXPECT_LT(at("published:p1"), at("r1")) << "the published set is merged first at start-up";

    // The published set is installed before the registry is loaded, the reverse of the order
    // expected in the list. The result therefore shows the order of the frame step, not that of
    // the installs.
    install({published("p1", "Published one", 1.0f), published("p2", "Published two", 1.0f)});
    loadRegistry({reviewer("r1", "Reviewer one", 2.0f), reviewer("r2", "Reviewer two", 2.0f)});
    followTargetSources(*tab);
    ASSERT_GE(at("r2"), 0);
    EXPECT_LT(at("r2"), at("published:p2")) << "a frame takes the registry's change first";
    equalizer::pumpTargetPreparation(*tab, true);
}

}  // namespace
}  // namespace zemb::test
