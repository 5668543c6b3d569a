#include "measurement_test_support.hpp"

#include "measurements/comparison_targets.hpp"
#include "measurements/source_assignment.hpp"
#include "measurements/source_conversion.hpp"
#include "measurements/viewing_compensation.hpp"

#include <gtest/gtest.h>

namespace zemb {
namespace {

using testing::anchor5128;
using testing::anchor711;
using testing::curveOf;
using testing::database;
using testing::flatModel;
using testing::sourceOf;

// Two rig anchors bridged both ways, and a database on IEC 711 compensated to its anchor.
SourceRegistryState bridgedRegistry() {
    SourceRegistryState r;
    r.universalModels = {flatModel(anchor711, RigFamily::Iec711, anchor5128, RigFamily::Bk5128, 2.0f),
                         flatModel(anchor5128, RigFamily::Bk5128, anchor711, RigFamily::Iec711, -2.0f),
                         flatModel(database, RigFamily::Iec711, anchor711, RigFamily::Iec711, 1.0f)};
    r.sources = {sourceOf(database, "Database", RigFamily::Iec711),
                 sourceOf(anchor711, "Anchor 711", RigFamily::Iec711),
                 sourceOf(anchor5128, "Anchor 5128", RigFamily::Bk5128)};
    return r;
}

Measurement fromSource(const std::string& url) {
    Measurement m = curveOf({20.0f, 1000.0f, 10000.0f}, {1.0f, 0.0f, -1.0f});
    m.sourceUrl = url;
    return m;
}

TEST(SourceConversion, AnchorsAndBridges) {
    const SourceRegistryState r = bridgedRegistry();
    EXPECT_EQ(anchorUrlForRig(r, RigFamily::Gras), anchor711);
    EXPECT_EQ(anchorUrlForRig(r, RigFamily::Clone5128), anchor5128);
    EXPECT_EQ(anchorUrlForRig(r, RigFamily::Other), "");
    EXPECT_TRUE(hasRigBridge(r));
    EXPECT_EQ(universalFitStatus(r, database), UniversalFitStatus::Fitted);
    EXPECT_EQ(universalFitStatus(r, anchor5128), UniversalFitStatus::Anchor);
    EXPECT_EQ(universalFitStatus(r, "https://unknown.example/"), UniversalFitStatus::NotFitted);
    SourceRegistryState off = r;
    off.universalCompensation = false;
    EXPECT_EQ(universalFitStatus(off, database), UniversalFitStatus::Off);
}

TEST(SourceConversion, WorkedExamples) {
    SourceRegistryState r = bridgedRegistry();

    // No source, no rig text, no own coupler: the empty conversion.
    const SourceConversion none = resolveSourceConversion(r, curveOf({20, 30}, {0, 0}));
    EXPECT_EQ(none.source, nullptr);
    EXPECT_EQ(none.rig, RigFamily::Unknown);
    EXPECT_TRUE(none.chain.empty());

    // A "5128 clone" source: base rig 2, shown in its own rig value 3.
    r.sources.push_back(sourceOf("https://clone.example/", "Clone", RigFamily::Clone5128));
    const SourceConversion clone = resolveSourceConversion(r, fromSource("https://clone.example/"));
    EXPECT_EQ(clone.rig, RigFamily::Bk5128);
    EXPECT_EQ(clone.outputRig, RigFamily::Clone5128);

    // The user's coupler contradicts the registry: no database compensation.
    r.sources.push_back(sourceOf("https://bk.example/", "BK", RigFamily::Bk5128));
    Measurement conflict = fromSource("https://bk.example/");
    conflict.ownCoupler = true;
    conflict.rig = "IEC 711";
    const SourceConversion c = resolveSourceConversion(r, conflict);
    EXPECT_TRUE(c.rigConflict);
    EXPECT_EQ(c.source, nullptr);
    EXPECT_EQ(c.rig, RigFamily::Iec711);

    // An earbud on IEC 711 shown in B&K 5128: treated as IEM, never bridged.
    r.comparisonRig = RigFamily::Bk5128;
    Measurement earbud = curveOf({20, 30}, {0, 0});
    earbud.rig = "IEC 711";
    earbud.ownCoupler = true;
    earbud.category = "Earbud";
    const SourceConversion e = resolveSourceConversion(r, earbud);
    EXPECT_TRUE(e.earbud);
    EXPECT_EQ(e.category, DeviceKind::Iem);
    EXPECT_TRUE(e.chain.empty());

    // A headphone lands on its reference slot, with no chain.
    r.references.push_back({RigFamily::Bk5128, DeviceKind::Headphone, "https://hp5128.example/"});
    Measurement headphone = earbud;
    headphone.category = "Headphone";
    const SourceConversion h = resolveSourceConversion(r, headphone);
    EXPECT_EQ(h.outputAnchorUrl, "https://hp5128.example/");
    EXPECT_TRUE(h.chain.empty());

    // Database compensation plus bridge: two hops, in order.
    const SourceConversion both = resolveSourceConversion(r, fromSource(database));
    ASSERT_EQ(both.chain.size(), 2u);
    EXPECT_EQ(both.chain[0]->referenceUrl, anchor711);
    EXPECT_EQ(both.chain[1]->referenceUrl, anchor5128);
    EXPECT_FALSE(both.bridgeOnly);

    // Without a bridge the whole chain is dropped, the compensation included.
    SourceRegistryState noBridge = r;
    noBridge.universalModels.erase(noBridge.universalModels.begin());
    EXPECT_TRUE(resolveSourceConversion(noBridge, fromSource(database)).chain.empty());

    // The 711 anchor itself: one bridge hop, not "bridge only"; another 711 source: bridge only.
    const SourceConversion anchor = resolveSourceConversion(r, fromSource(anchor711));
    ASSERT_EQ(anchor.chain.size(), 1u);
    EXPECT_FALSE(anchor.bridgeOnly);
    r.sources.push_back(sourceOf("https://other711.example/", "Other", RigFamily::Iec711));
    const SourceConversion other = resolveSourceConversion(r, fromSource("https://other711.example/"));
    ASSERT_EQ(other.chain.size(), 1u);
    EXPECT_TRUE(other.bridgeOnly);
    EXPECT_EQ(other.sourceAnchorUrl, anchor711);
}

TEST(SourceConversion, DriverSpecificModelsWin) {
    SourceRegistryState r;
    r.universalModels = {
        flatModel(database, RigFamily::Iec711, anchor711, RigFamily::Iec711, 1.0f),
        flatModel(database, RigFamily::Iec711, anchor711, RigFamily::Iec711, 2.0f, DriverType::Planar),
        flatModel(database, RigFamily::Iec711, anchor711, RigFamily::Iec711, 3.0f, DriverType::Dynamic)};
    EXPECT_EQ(findUniversalModel(r, database, anchor711, DriverType::Dynamic), &r.universalModels[2]);
    EXPECT_EQ(findUniversalModel(r, database, anchor711, DriverType::Hybrid), &r.universalModels[0]);
    EXPECT_EQ(findUniversalModel(r, database, anchor711, DriverType::Unknown), &r.universalModels[0]);
    EXPECT_EQ(findUniversalModel(r, database, database, DriverType::Unknown), nullptr);
}

TEST(SourceConversion, LabelsNotesAndInterpolation) {
    const SourceRegistryState r = bridgedRegistry();
    const std::vector<const CalibrationModel*> two{&r.universalModels[2], &r.universalModels[0]};
    EXPECT_EQ(compensationLabelFor(two), r.universalModels[2].id + ">" + r.universalModels[0].id);
    EXPECT_EQ(describeConversionChain(r, {two[0]}, "X"), "Compensated to X");
    EXPECT_EQ(describeConversionChain(r, two, "X"),
              "Compensated to X via Anchor 711 (2 validated conversions composed; not trained end to end)");

    const std::vector<float> f{100.0f, 400.0f}, v{2.0f, 4.0f};
    EXPECT_FLOAT_EQ(interpolateLinearClamped(f, v, 200.0f), 3.0f);
    EXPECT_FLOAT_EQ(interpolateLinearClamped(f, v, 10.0f), 2.0f);
    EXPECT_FLOAT_EQ(interpolateLinearClamped(f, v, 1e6f), 4.0f);
}

TEST(SourcePreparation, ChainIsAppliedAndDescribed) {
    SourceRegistryState r = bridgedRegistry();
    r.comparisonRig = RigFamily::Bk5128;
    Measurement m = fromSource(database);
    const std::uint64_t key = m.prepareForRegistry(r);
    EXPECT_NE(key, 0u);
    EXPECT_EQ(m.preparationKeyHash, key);
    EXPECT_EQ(m.rawSpl, (std::vector<float>{1.0f, 0.0f, -1.0f}));
    EXPECT_EQ(m.levelsDb, (std::vector<float>{4.0f, 3.0f, 2.0f}));  // +1 compensation, +2 bridge
    EXPECT_EQ(m.compensationLabel, r.universalModels[2].id + ">" + r.universalModels[0].id);
    EXPECT_EQ(m.conversionNote, "Compensated to " + anchor5128 +
                                    " via Anchor 711 (2 validated conversions composed; not trained end to end)");

    // Preparing again from the kept original samples gives the same response.
    m.prepareForRegistry(r);
    EXPECT_EQ(m.levelsDb, (std::vector<float>{4.0f, 3.0f, 2.0f}));

    Measurement bypass = fromSource(database);
    bypass.calibrationBypass = true;
    bypass.prepareForRegistry(r);
    EXPECT_EQ(bypass.conversionNote, "Original measurement");
    EXPECT_EQ(bypass.levelsDb, (std::vector<float>{1.0f, 0.0f, -1.0f}));

    Measurement nothing = curveOf({20, 30}, {1, 2});
    EXPECT_EQ(nothing.prepareForRegistry(r), 0u);
    EXPECT_EQ(nothing.levelsDb, (std::vector<float>{1, 2}));
}

TEST(ComparisonTargets, StatusesAndKeys) {
    SourceRegistryState r = bridgedRegistry();
    r.comparisonRig = RigFamily::Bk5128;
    ReviewerTarget t;
    t.id = "t";
    t.sourceUrl = database;
    t.rig = RigFamily::Iec711;
    t.category = DeviceKind::Iem;
    t.freqsHz = {100.0f, 1000.0f, 5000.0f};
    t.spl = {3.0f, 1.0f, -2.0f};
    t.lowerDb = {0.0f, -1.0f, -4.0f};
    t.upperDb = {5.0f, 3.0f, 0.0f};
    TargetPreparationOptions options;

    ReviewerTarget onePoint = t;
    onePoint.freqsHz = {100.0f};
    onePoint.spl = {1.0f};
    const ConvertedTarget bad = prepareComparisonTarget(onePoint, r, options);
    EXPECT_EQ(bad.statusText, "No valid target data");
    EXPECT_EQ(bad.outputRig, RigFamily::Iec711);

    TargetPreparationOptions authored;
    authored.calibrationEligible = false;
    authored.normalize = true;
    const ConvertedTarget a = prepareComparisonTarget(t, r, authored);
    EXPECT_EQ(a.outputRig, RigFamily::Unknown);
    EXPECT_EQ(a.statusText, "Authored target; source conversion is frozen");
    EXPECT_EQ(a.spl, (std::vector<float>{2.0f, 0.0f, -3.0f}));

    // Converted: levels and both bounds move by the same +3 dB.
    const ConvertedTarget c = prepareComparisonTarget(t, r, options);
    EXPECT_EQ(c.spl, (std::vector<float>{6.0f, 4.0f, 1.0f}));
    EXPECT_EQ(c.lowerDb, (std::vector<float>{3.0f, 2.0f, -1.0f}));
    EXPECT_EQ(c.upperDb, (std::vector<float>{8.0f, 6.0f, 3.0f}));
    EXPECT_EQ(c.outputRig, RigFamily::Bk5128);
    EXPECT_EQ(c.label, r.universalModels[2].id + ">" + r.universalModels[0].id);
    EXPECT_EQ(c.statusText.rfind("Compensated to ", 0), 0u);

    // No source and no rig: the authored adjustment is added when it fits.
    ReviewerTarget loose = t;
    loose.sourceUrl.clear();
    loose.rig = RigFamily::Unknown;
    const std::vector<float> adjustment{1.0f, 1.0f, 1.0f};
    TargetPreparationOptions adjusted;
    adjusted.sourceAdjustmentDb = adjustment;
    const ConvertedTarget l = prepareComparisonTarget(loose, r, adjusted);
    EXPECT_EQ(l.statusText, "No source assigned");
    EXPECT_EQ(l.spl, (std::vector<float>{4.0f, 2.0f, -1.0f}));
    EXPECT_EQ(l.upperDb, (std::vector<float>{6.0f, 4.0f, 1.0f}));
    const std::vector<float> shortAdjustment{1.0f};
    adjusted.sourceAdjustmentDb = shortAdjustment;
    EXPECT_EQ(prepareComparisonTarget(loose, r, adjusted).spl, t.spl);

    // No source but a "5128 clone" rig is still converted (its base rig is known).
    loose.rig = RigFamily::Clone5128;
    const ConvertedTarget cl = prepareComparisonTarget(loose, r, options);
    EXPECT_EQ(cl.outputRig, RigFamily::Bk5128);
    EXPECT_EQ(cl.statusText, "Native B&K 5128 response; not in the universal fit");

    // Keys: stable, and different for normalised vs authored and for another right channel.
    TargetPreparationOptions normalized;
    normalized.normalize = true;
    EXPECT_EQ(sourceTargetKey(t, r, options), sourceTargetKey(t, r, options));
    EXPECT_NE(sourceTargetKey(t, r, options), sourceTargetKey(t, r, normalized));
    const std::vector<float> right{1.0f, 2.0f, 3.0f};
    TargetPreparationOptions withRight;
    withRight.sourceNativeRightDb = right;
    EXPECT_NE(sourceTargetKey(t, r, options), sourceTargetKey(t, r, withRight));
    const ConvertedTarget n = prepareComparisonTarget(t, r, normalized);
    EXPECT_FLOAT_EQ(n.spl[1], 3.0f);  // 0 dB at 1 kHz, then +3 dB conversion
}

TEST(SourceAssignment, ChoicesAssignmentAndFreezing) {
    SourceRegistryState r;
    r.sources = {sourceOf("https://b.example/", "beta", RigFamily::Iec711),
                 sourceOf("https://a.example/", "Alpha", RigFamily::Unknown),
                 sourceOf("https://c.example/", "Gamma", RigFamily::Bk5128)};
    const auto choices = listComparisonSources(r, "https://x.example/");
    std::vector<std::string> labels;
    for (const auto& c : choices) labels.push_back(c.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"None", "Alpha", "beta | 711", "Gamma | 5128", "https://x.example/"}));

    Measurement m = curveOf({20, 1000}, {5, 6});
    m.assignSource(r, "https://c.example/", RigFamily::Iec711);
    EXPECT_EQ(m.rig, "B&K 5128");
    EXPECT_FALSE(m.ownCoupler);
    m.assignSource(r, "https://new.example/", RigFamily::Iec711);
    EXPECT_EQ(m.rig, "IEC 711");
    EXPECT_TRUE(m.ownCoupler);

    // A left adjustment without a right one restores a mono measurement.
    Measurement stereo = curveOf({20, 1000}, {0, 0});
    stereo.rightLevelsDb = {0, 0};
    stereo.rawSpl = {1, 2};
    stereo.rawSplRight = {3, 4};
    stereo.sourceAdjustmentDb = {1, 1};
    stereo.assignSource(r, "https://a.example/", RigFamily::Unknown);
    EXPECT_EQ(stereo.levelsDb, (std::vector<float>{2, 3}));
    EXPECT_TRUE(stereo.rightLevelsDb.empty());

    // Right levels without original right samples: nothing to freeze against.
    Measurement unfreezable = curveOf({20, 1000}, {0, 0});
    unfreezable.sourceUrl = "https://a.example/";
    unfreezable.rawSpl = {0, 0};
    unfreezable.rightLevelsDb = {0, 0};
    const Measurement before = unfreezable;
    EXPECT_FALSE(unfreezable.freezeSourceAdjustment(r));
    EXPECT_EQ(unfreezable.levelsDb, before.levelsDb);
    EXPECT_TRUE(unfreezable.sourceAdjustmentDb.empty());
}

TEST(SourceAssignment, FrozenEditsSurvivePreparation) {
    SourceRegistryState r = bridgedRegistry();
    r.comparisonRig = RigFamily::Bk5128;
    Measurement m = fromSource(database);
    m.prepareForRegistry(r);          // levels 4, 3, 2
    m.levelsDb = {5.0f, 3.0f, 0.0f};  // the user's edit
    ASSERT_TRUE(m.freezeSourceAdjustment(r));
    EXPECT_EQ(m.sourceAdjustmentDb, (std::vector<float>{1.0f, 0.0f, -2.0f}));
    m.prepareForRegistry(r);
    EXPECT_EQ(m.levelsDb, (std::vector<float>{5.0f, 3.0f, 0.0f}));
}

TEST(ViewingCompensation, RigsLabelsAndViews) {
    EXPECT_EQ(compensationTargetRig(RigFamily::Clone5128, true), RigFamily::Iec711);
    EXPECT_EQ(compensationTargetRig(RigFamily::Gras, true), RigFamily::Bk5128);
    EXPECT_EQ(compensationTargetRig(RigFamily::Clone5128, false), RigFamily::Bk5128);
    EXPECT_EQ(compensationTargetRig(RigFamily::Gras, false), RigFamily::Iec711);
    EXPECT_EQ(compensationTargetRig(RigFamily::Unknown, true), RigFamily::Unknown);
    EXPECT_EQ(compensationTargetRig(RigFamily::Other, true), RigFamily::Unknown);
    EXPECT_EQ(viewingCompensationLabel(RigFamily::Gras), "5128 Comp.");
    EXPECT_EQ(rigShortName(RigFamily::Clone5128), "");

    const auto registry = std::make_shared<const SourceRegistryState>(bridgedRegistry());
    ViewingCompensationCache cache;
    auto original = makeMeasurement(fromSource(database));
    auto shown = original;
    EXPECT_TRUE(applyViewingCompensation(cache, shown, RigFamily::Iec711, true, registry, false));
    EXPECT_FALSE(applyViewingCompensation(cache, shown, RigFamily::Iec711, true, registry, false));
    EXPECT_EQ(original->levelsDb, (std::vector<float>{1.0f, 0.0f, -1.0f}));
    EXPECT_EQ(shown->levelsDb, (std::vector<float>{4.0f, 3.0f, 2.0f}));

    auto unspecified = makeMeasurement(fromSource(database));
    EXPECT_TRUE(applyViewingCompensation(cache, unspecified, RigFamily::Unknown, true, registry, false));
    EXPECT_EQ(unspecified->conversionNote, "Unspecified rig; viewing compensation not applied");
    EXPECT_FALSE(unspecified->calibrationBypass);
    EXPECT_EQ(unspecified->levelsDb, (std::vector<float>{1.0f, 0.0f, -1.0f}));
}

TEST(ViewingCompensation, TemporaryTargets) {
    TemporaryTargetSet set;
    ComparisonTarget target{curveOf({100, 1000}, {1, 2}), {0, 1}, {2, 3}};
    ComparisonTarget onePoint{curveOf({100}, {1}), {}, {}};
    ComparisonTarget oneSided{curveOf({100, 1000}, {1, 2}), {0, 1}, {}};
    ComparisonTarget crossed{curveOf({100, 1000}, {1, 2}), {3, 1}, {2, 3}};
    EXPECT_EQ(set.add("", target), 0);
    EXPECT_EQ(set.add("p", onePoint), 0);
    EXPECT_EQ(set.add("p", oneSided), 0);
    EXPECT_EQ(set.add("p", crossed), 0);
    EXPECT_EQ(set.nextHandle, 1);
    EXPECT_EQ(set.add("p", target), 1);
    EXPECT_EQ(set.add("p", target), 2);
    const auto& entries = set.targets["p"];
    EXPECT_EQ(entries[0].id.substr(0, entries[0].id.size() - 1), entries[1].id.substr(0, entries[1].id.size() - 1));
    EXPECT_EQ(entries[1].id.back(), '2');
    EXPECT_FALSE(set.remove("p", 7));
    EXPECT_TRUE(set.remove("p", 1));

    SourceRegistryState r = bridgedRegistry();
    const auto registry = std::make_shared<const SourceRegistryState>(r);
    ComparisonTarget fromDatabase{fromSource(database), {0, -1, -2}, {2, 1, 0}};
    const auto handle = set.add("q", fromDatabase);
    auto& viewed = set.refreshViews("q", RigFamily::Iec711, true, registry);
    ASSERT_EQ(viewed.size(), 1u);
    EXPECT_EQ(viewed[0].handle, handle);
    EXPECT_EQ(viewed[0].viewedLowerDb, (std::vector<float>{3, 2, 1}));
    EXPECT_EQ(viewed[0].viewedUpperDb, (std::vector<float>{5, 4, 3}));
}

}  // namespace
}  // namespace zemb
