/*
 * Checks the data rules of the source registry in memory, with no store and no files. Addresses
 * are reduced to one canonical form and hashed, and that hash also goes into target ids and
 * content ids. Registry states are written to JSON, changed in one place and read back, since
 * reading is where a document is validated and completed. Calibration models carry an id computed
 * from their content, so a test that changes a model must compute the id again last. The remaining
 * cases cover whether a model is still current, the correction it gives, and how target curves are
 * shifted and rebased.
 */
#include "measurement_test_support.hpp"

#include "calibration/calibration_correction.hpp"
#include "sources/source_registry_state.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zemb {
namespace {

using nlohmann::json;
using testing::flatModel;
using testing::sourceOf;

TEST(SourceIdentity, CanonicalAddressesAndHashes) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {" HTTP://WWW.Example.COM:8080/IEM//5128/./old/../index.html?sort=1#top ",
         "https://example.com:8080/IEM/5128/index.html"},
        {"https://example.org", "https://example.org/"},
        {"https://example.org/?q=1", "https://example.org/"},
        {"https://example.org/a/b", "https://example.org/a/b/"},
        {"https://example.org/page.HTML", "https://example.org/page.HTML/"},
        {"https://example.org/page.htm", "https://example.org/page.htm"},
        {"https://example.org/../a", "https://example.org/a/"},
        {"https://wwwexample.org/", "https://wwwexample.org/"},
        {"ftp://example.org/", ""},
        {"mailto:someone", ""},
        {"example.org/iem", ""},
        {"https://", ""},
        {"https:///path", ""},
        {"https://user@example.org/", ""},
        // Only blanks, tabs, line feeds and carriage returns are trimmed.
        {"\thttps://example.org/\r\n", "https://example.org/"},
        {"\v\fhttps://example.org/", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(canonicalSourceUrl(c.in), c.out) << c.in;
    // Known FNV-1a 64-bit results, written as 16 lower-case hex digits. Stored target ids contain
    // this hash, so a change in it would no longer match saved documents.
    EXPECT_EQ(fnv1a64Hex(""), "cbf29ce484222325");
    EXPECT_EQ(fnv1a64Hex("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(fnv1a64Hex("abc"), "e71fa2190541574b");
    // An unusable address has no canonical form, so its id carries the hash of empty text, the
    // same digits as in the first hash check above.
    EXPECT_EQ(sourceIdForUrl("not an address"), "source:cbf29ce484222325");
    EXPECT_EQ(sourceIdForUrl("https://www.example.org/"), sourceIdForUrl("https://example.org/"));
}

TEST(SourceIdentity, ClassificationsReadBackTheirNames) {
    // The text names two rigs, and 5128 wins over 711 although it comes second.
    EXPECT_EQ(rigFromText("711 and 5128"), RigFamily::Bk5128);
    EXPECT_EQ(rigFromText("IEC 60318-4"), RigFamily::Iec711);
    EXPECT_EQ(rigFromText("GRAS 43AG"), RigFamily::Gras);
    EXPECT_EQ(rigFromText("other rig"), RigFamily::Unknown);
    EXPECT_EQ(rigFromText(""), RigFamily::Unknown);
    // Every name that is written must read back as the same value. The upper bounds of these loops
    // are fixed numbers, so a new enumerator is covered only once they are raised.
    for (int v = 0; v <= 5; ++v) EXPECT_EQ(static_cast<int>(rigFromText(rigName(static_cast<RigFamily>(v)))), v);
    for (int v = 0; v <= 3; ++v)
        EXPECT_EQ(static_cast<int>(deviceKindFromText(deviceKindName(static_cast<DeviceKind>(v)))), v);
    for (int v = 0; v <= 6; ++v)
        EXPECT_EQ(static_cast<int>(driverTypeFromText(driverTypeName(static_cast<DriverType>(v)))), v);
    // When a text mentions two kinds, headphone wins. The next check shows that "iem" is also
    // found inside a longer word.
    EXPECT_EQ(deviceKindFromText("headphone-style earbud"), DeviceKind::Headphone);
    EXPECT_EQ(deviceKindFromText("tiem"), DeviceKind::Iem);
    // The abbreviation alone is not recognised and gives Unknown instead of a guess.
    EXPECT_EQ(driverTypeFromText("BA"), DriverType::Unknown);
    // A number outside the enumerators still gets a name, so a bad cast does not need separate
    // handling by the caller.
    EXPECT_EQ(rigName(static_cast<RigFamily>(42)), "Unknown");
}

TEST(CalibrationModelRecord, ValidationMessages) {
    // This model passes validation, so each case below fails only because of the change it makes.
    const CalibrationModel good =
        flatModel("https://a.example/", RigFamily::Iec711, "https://b.example/", RigFamily::Bk5128, 1.0f);
    std::string message;
    EXPECT_TRUE(good.validate(message));
    EXPECT_EQ(readCalibrationModel(writeCalibrationModel(good)).id, good.id);

    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*change)(CalibrationModel&);
        const char* message;
    } cases[] = {
        {"revision", [](CalibrationModel& m) { m.revision = 2; }, "Unsupported calibration algorithm revision"},
        {"nine devices", [](CalibrationModel& m) { m.pairCount = 9; }, "Invalid calibration identity or arrays"},
        {"support", [](CalibrationModel& m) { m.supportMinDb[1] = 200.0f; }, "Invalid model support"},
        {"coefficient",
         [](CalibrationModel& m) {
             // Four rows of six zeros are valid in themselves; the single infinity in the third
             // row is what has to be found.
             m.coefficients.assign(4, {0, 0, 0, 0, 0, 0});
             m.coefficients[2][3] = INFINITY;
         },
         "Nonfinite coefficient"},
        {"evidence", [](CalibrationModel& m) { m.meanRmse = -1.0f; }, "Invalid validation evidence"},
        {"acceptance",
         [](CalibrationModel& m) {
             // An error going from 2.0 to 1.95 is a gain of only 0.05, too little for a model
             // marked as accepted.
             m.rawRmse = 2.0f;
             m.correctedRmse = 1.95f;
         },
         "Model does not satisfy held-out acceptance"},
        {"identity", [](CalibrationModel& m) { m.reason = "x"; }, "Calibration content does not match its identity"},
    };
    for (const Case& c : cases) {
        CalibrationModel m = good;
        c.change(m);
        // The id is computed again after the change; otherwise a stale id would be a second fault
        // in the model. Only the identity case keeps the old id, because that mismatch is what it
        // tests.
        if (std::string(c.message) != "Calibration content does not match its identity") m.id = m.identity();
        EXPECT_FALSE(m.validate(message)) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
    }
    CalibrationModel notAccepted = good;
    // The same small gain is valid once the model is not marked as accepted, so the acceptance
    // rule binds accepted models only.
    notAccepted.accepted = false;
    notAccepted.rawRmse = 2.0f;
    notAccepted.correctedRmse = 1.95f;
    notAccepted.id = notAccepted.identity();
    EXPECT_TRUE(notAccepted.validate(message));

    json withoutOptional = writeCalibrationModel(good);
    // A document may lack these two fields, and a missing driver reads as Unknown. robustRmse,
    // removed further down, is required, and reading throws without it.
    withoutOptional.erase("driver");
    withoutOptional.erase("sourceCatalogId");
    const CalibrationModel read = readCalibrationModel(withoutOptional);
    EXPECT_EQ(read.driver, DriverType::Unknown);
    withoutOptional.erase("robustRmse");
    EXPECT_THROW(readCalibrationModel(withoutOptional), json::exception);
}

TEST(CalibrationModelRecord, CorrectionSupportAndPeak) {
    CalibrationModel m =
        flatModel("https://a.example/", RigFamily::Iec711, "https://b.example/", RigFamily::Bk5128, 2.0f);
    m.freqsHz = {100.0f, 1000.0f, 4000.0f, 10000.0f};
    // Switches off the 4000 Hz point while its neighbours stay on.
    m.frequencyEnabled = {true, true, false, true};
    m.id = m.identity();
    const std::vector<float> f{50.0f, 100.0f, 1000.0f, 4000.0f, 20000.0f}, l(5, 0.0f);
    const CurveView curve{f, l, {}};
    // The 2 dB correction applies at 100 and 1000 Hz. 50 and 20000 Hz lie outside the model's 100
    // to 10000 Hz range and 4000 Hz is switched off, so those get 0.
    EXPECT_EQ(m.correctionFor(curve), (std::vector<float>{0.0f, 2.0f, 2.0f, 0.0f, 0.0f}));
    // One entry for each of the model's four frequencies, not for the curve's five points. The
    // switched-off 4000 Hz point still counts as supported, so support and enabling are separate
    // questions.
    EXPECT_EQ(m.supportMask(curve), (std::vector<bool>{true, true, true, true}));
    CalibrationModel refused = m;
    refused.accepted = false;
    refused.id = refused.identity();
    // A model that is not accepted corrects nothing, yet the result keeps the curve's length, so
    // callers can add it point by point.
    EXPECT_EQ(refused.correctionFor(curve), std::vector<float>(5, 0.0f));

    const std::vector<float> flat3(4, 3.0f), fx{100.0f, 600.0f, 1500.0f, 3000.0f};
    EXPECT_FLOAT_EQ(meanLevel500To2000Hz(fx, flat3), 3.0f);
    // Four frequencies with one level do not match, and the answer is 0 instead of a read past the
    // end.
    EXPECT_EQ(meanLevel500To2000Hz(fx, std::vector<float>{1.0f}), 0.0f);

    const std::vector<float> pf{5000.0f, 7000.0f, 8000.0f, 9000.0f, 12000.0f}, pl{0.0f, 0.0f, 3.0f, 0.0f, 0.0f};
    // The 3 dB point at 8000 Hz stands between zeros inside the 6500 to 10500 Hz window, so its
    // prominence is the full 3 dB, above the 1 dB asked for.
    const ProminentPeak peak = findProminentPeak(pf, pl, 6500.0f, 10500.0f, 1.0f);
    EXPECT_TRUE(peak.found);
    EXPECT_FLOAT_EQ(peak.prominenceDb, 3.0f);
    EXPECT_NEAR(peak.frequencyHz, 8000.0f, 300.0f);
    // The first four frequencies still include the 8000 Hz peak, so it is the mismatch with five
    // levels that gives no result.
    EXPECT_FALSE(findProminentPeak(std::vector<float>(pf.begin(), pf.begin() + 4), pl, 6500.0f, 10500.0f, 1.0f).found);
}

// The state goes straight to the writer without passing the reader's checks. The identity of the
// native calibration is left out on purpose, so that a test can watch the reader fill it in.
json registryDocument() {
    SourceRegistryState state;
    state.sources = {sourceOf("https://a.example/", "A", RigFamily::Iec711)};
    state.sources[0].nativeCalibrationHz = {20.0f, 1000.0f};
    state.sources[0].nativeCalibrationDb = {0.0f, -1.5f};
    state.references = {{RigFamily::Iec711, DeviceKind::Iem, "https://a.example/"}};
    ReviewerTarget t;
    t.id = "t1";
    t.name = "Target";
    t.sourceUrl = "https://a.example/";
    t.freqsHz = {20.0f, 1000.0f};
    t.spl = {1.0f, 0.0f};
    state.targets = {t};
    // This model points to b.example, which is not among the sources; the reader accepts that for
    // universal models.
    state.universalModels = {
        flatModel("https://a.example/", RigFamily::Iec711, "https://b.example/", RigFamily::Bk5128, 1.0f)};
    state.measurementFlags = {3.0f,
                              {{"IEM X", "https://a.example/", 4.25f, "IEM X (sample 2)", OutlierReason::SealLeak},
                               {"IEM Y", "https://a.example/", 3.5f, "", OutlierReason::Unknown}}};
    return writeSourceRegistryState(state);
}

TEST(SourceRegistryDocument, RoundTripAndRefusals) {
    const json document = registryDocument();
    SourceRegistryState read;
    readSourceRegistryState(document, read);
    EXPECT_EQ(read.sources.size(), 1u);
    EXPECT_EQ(read.sources[0].nativeCalibrationIdentity, nativeCalibrationIdentityOf(read.sources[0]));
    // The slot is reported by its source address, not by the source's display name "A".
    EXPECT_EQ(read.referenceName(RigFamily::Iec711, DeviceKind::Iem), "https://a.example/");
    EXPECT_EQ(read.universalModels.size(), 1u);
    // Reading fills in the native calibration identity; after that the document is stable.
    const json once = writeSourceRegistryState(read);
    // The stability check starts from the document written after the first read. The original one
    // lacks the calibration identity and would differ.
    SourceRegistryState again;
    readSourceRegistryState(once, again);
    EXPECT_EQ(writeSourceRegistryState(again), once);
    EXPECT_EQ(once.at("measurementFlags"), document.at("measurementFlags"));
    // The outlier flags are read as records, not kept as a document.
    ASSERT_EQ(read.measurementFlags.flags.size(), 2u);
    EXPECT_EQ(read.measurementFlags.thresholdDb, 3.0f);
    EXPECT_EQ(read.measurementFlags.flags[0].fileStem, "IEM X (sample 2)");
    EXPECT_EQ(read.measurementFlags.flags[0].reason, OutlierReason::SealLeak);
    EXPECT_EQ(read.measurementFlags.flags[1].deviceId, "IEM Y");
    EXPECT_FLOAT_EQ(read.measurementFlags.flags[1].residualRmsDb, 3.5f);

    // Each row breaks one rule in a copy of the valid document and names the exact refusal
    // expected.
    const struct {
        const char* name;
        void (*change)(json&);
        const char* message;
    } cases[] = {
        {"schema 4", [](json& d) { d["schema"] = 4; }, "Unsupported source registry schema"},
        {"duplicate source", [](json& d) { d["sources"].push_back(d["sources"][0]); }, "Duplicate source identity"},
        {"duplicate target", [](json& d) { d["targets"].push_back(d["targets"][0]); }, "Duplicate target identity"},
        {"duplicate slot", [](json& d) { d["references"].push_back(d["references"][0]); },
         "Invalid or duplicate reference slot"},
        {"unknown slot rig", [](json& d) { d["references"][0]["rig"] = "?"; }, "Invalid or duplicate reference slot"},
        {"crossed bounds",
         [](json& d) {
             // At the first frequency the lower bound 2 lies above the upper bound 1; the second
             // pair, 0 and 1, is in order. One crossed point is enough for a refusal.
             d["targets"][0]["lowerDb"] = {2, 0};
             d["targets"][0]["upperDb"] = {1, 1};
         },
         "Crossed preference bounds"},
        {"one-sided bounds",
         [](json& d) {
             d["targets"][0]["lowerDb"] = {2, 0};
         },
         "Invalid preference bounds"},
        {"tampered calibration",
         [](json& d) {
             // The samples change and an identity that does not belong to them is supplied. A
             // missing identity would be filled in, but one that is present must match.
             d["sources"][0]["nativeCalibrationDb"] = {0, -2};
             d["sources"][0]["nativeCalibrationIdentity"] = "0000000000000000";
         },
         "Native calibration identity does not match its samples"},
        {"no source address", [](json& d) { d["sources"][0]["url"] = "not a url"; }, "Invalid source metadata"},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy of the document and a fresh state, so no change
        // carries over to the next row.
        json changed = document;
        c.change(changed);
        SourceRegistryState state;
        try {
            readSourceRegistryState(changed, state);
            // Reached only when the reader accepted the document. An exception of another type is
            // not caught below and fails the test as well.
            ADD_FAILURE() << c.name;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
    json noReferences = document;
    // The section itself is required, and its absence shows up as a JSON exception, not as one of
    // the reader's own refusals.
    noReferences.erase("references");
    SourceRegistryState state;
    EXPECT_THROW(readSourceRegistryState(noReferences, state), json::exception);
    json wrongFlag = document;
    wrongFlag["measurementFlags"]["flags"][0]["deviceId"] = 7;
    EXPECT_THROW(readSourceRegistryState(wrongFlag, state), json::type_error);

    // Whole numbers beyond the 32-bit range are refused instead of converted out of range.
    for (const double huge : {1e20, -1e20, 4294967296.0}) {
        json bigSamples = document;
        bigSamples["sources"][0]["samples"] = huge;
        EXPECT_THROW(readSourceRegistryState(bigSamples, state), json::out_of_range) << huge;
        json bigPairs = document;
        bigPairs["universalModels"][0]["pairCount"] = huge;
        EXPECT_THROW(readSourceRegistryState(bigPairs, state), json::out_of_range) << huge;
    }
    json unsignedSamples = document;
    // This value is stored as an unsigned integer, whereas the loop above stores doubles. The JSON
    // library keeps the two as different number types, so the range check has to cover both.
    unsignedSamples["sources"][0]["samples"] = std::uint64_t{1} << 40;
    EXPECT_THROW(readSourceRegistryState(unsignedSamples, state), json::out_of_range);
}

TEST(SourceRegistryDocument, ModelsMustStayCurrent) {
    SourceRegistryState state;
    state.sources = {sourceOf("https://a.example/", "A", RigFamily::Iec711),
                     sourceOf("https://b.example/", "B", RigFamily::Bk5128)};
    state.sources[0].catalogIdentity = "ca";
    state.sources[1].catalogIdentity = "cb";
    CalibrationModel model =
        flatModel("https://a.example/", RigFamily::Iec711, "https://b.example/", RigFamily::Bk5128, 1.0f);
    model.sourceCatalogId = "ca";
    model.referenceCatalogId = "cb";
    model.id = model.identity();
    std::string message;
    // Both catalogue ids match already, but no reference slot is set, so the install is refused.
    EXPECT_FALSE(state.installModel(model, &message));
    EXPECT_EQ(message, "Model reference is no longer selected");
    // Written with a capital and without the closing slash; it still matches the model's reference
    // because addresses are compared in canonical form.
    state.setReference({RigFamily::Bk5128, DeviceKind::Iem, "https://B.example"});
    EXPECT_TRUE(state.installModel(model, &message));
    // Installing the same model twice succeeds and leaves one entry, so a repeated install does
    // not pile up copies.
    EXPECT_TRUE(state.installModel(model, &message));
    EXPECT_EQ(state.models.size(), 1u);
    // A model is tied to the catalogue it was trained on, so a new catalogue identity makes it out
    // of date even though the model itself has not changed.
    state.sources[0].catalogIdentity = "changed";
    std::string reason;
    EXPECT_FALSE(state.checkModelCurrent(model, reason));
    EXPECT_EQ(reason, "Source catalog or rig/category changed after training; train again");
    // Giving the slot to another source removes the model trained towards the earlier one.
    state.setReference({RigFamily::Bk5128, DeviceKind::Iem, "https://c.example/"});
    EXPECT_TRUE(state.models.empty());
    // The rig may be chosen for a usable address that is not yet registered. The registered source
    // is refused, and so is text that is no address.
    EXPECT_TRUE(state.rigIsUserEditable("https://new.example/"));
    EXPECT_FALSE(state.rigIsUserEditable("https://a.example/"));
    EXPECT_FALSE(state.rigIsUserEditable("nothing"));
}

TEST(ReviewerTargets, NormalisedCopyAndRebase) {
    ReviewerTarget t;
    t.freqsHz = {100.0f, 1000.0f, 10000.0f};
    t.spl = {3.0f, 2.0f, 1.0f};
    t.lowerDb = {0.0f, 1.0f, 0.0f};
    t.upperDb = {4.0f, 4.0f, 4.0f};
    const ReviewerTarget n = copyReviewerTarget(t);
    // The copy is shifted so that 1000 Hz becomes 0 dB: 2 is subtracted from the curve and from
    // both bounds, which keeps their distance to the curve.
    EXPECT_EQ(n.spl, (std::vector<float>{1.0f, 0.0f, -1.0f}));
    EXPECT_EQ(n.lowerDb, (std::vector<float>{-2.0f, -1.0f, -2.0f}));

    ReviewerTarget reference = t;
    reference.lowerDb.clear();
    reference.upperDb.clear();
    reference.contentId = "r";
    ReviewerTarget bounds = t;
    bounds.contentId = "b";
    ASSERT_TRUE(bounds.rebaseOnto(reference));
    // Rebasing adds the reference curve point by point: 3+3, 2+2 and 1+1 give 6, 4 and 2.
    EXPECT_EQ(bounds.spl, (std::vector<float>{6.0f, 4.0f, 2.0f}));
    // The new content id is hashed from both earlier ids, so the same bounds on another reference
    // count as different content.
    EXPECT_EQ(bounds.contentId, fnv1a64Hex("native-bounds:1|b|r"));
    ReviewerTarget narrow = reference;
    // This reference covers only 200 to 5000 Hz, while the target also has points at 100 and 10000
    // Hz. The rebase is refused and must leave the curve as it was.
    narrow.freqsHz = {200.0f, 1000.0f, 5000.0f};
    ReviewerTarget unchanged = t;
    EXPECT_FALSE(unchanged.rebaseOnto(narrow));
    EXPECT_EQ(unchanged.spl, t.spl);
}

TEST(ReviewerTargets, UpgradeBeforeSchema3RebasesOrDropsRawBounds) {
    const std::string url = "https://builtin.example/iem/5128/";
    const std::string id = sourceIdForUrl(url);
    // The name passed in is the whole suffix after the source id, including ":target:" or
    // ":bounds:". The curve is 1 dB at each frequency, which makes the sums easy to follow.
    auto target = [&](std::string name, std::vector<float> f) {
        ReviewerTarget t;
        t.id = id + name;
        t.sourceUrl = url;
        t.freqsHz = f;
        t.spl.assign(f.size(), 1.0f);
        return t;
    };
    // The range from 20 to 20000 Hz takes in both frequencies of the raw bounds, so the rebase can
    // succeed.
    ReviewerTarget jm1 = target(":target:JM-1", {20, 1000, 20000});
    ReviewerTarget raw = target(":bounds:Preference Bounds RAW", {100, 1000});
    raw.lowerDb = {0, 0};
    raw.upperDb = {2, 2};
    ReviewerTarget other = target(":target:Other", {100, 1000});
    std::vector<ReviewerTarget> targets{jm1, raw, other};
    upgradeReviewerTargetsBeforeSchema3(targets, url);
    ASSERT_EQ(targets.size(), 3u);
    // The upgrade marks the JM-1 target as diffuse field and leaves the unrelated target unmarked.
    EXPECT_TRUE(targets[0].diffuseField);
    EXPECT_FALSE(targets[2].diffuseField);
    EXPECT_EQ(targets[1].spl, (std::vector<float>{2, 2}));  // rebased onto JM-1

    std::vector<ReviewerTarget> withoutReference{raw, other};
    upgradeReviewerTargetsBeforeSchema3(withoutReference, url);
    // Without JM-1 the raw bounds have nothing to be rebased onto and are removed, while the
    // ordinary target stays.
    ASSERT_EQ(withoutReference.size(), 1u);
    EXPECT_EQ(withoutReference[0].id, other.id);
}

}  // namespace
}  // namespace zemb
