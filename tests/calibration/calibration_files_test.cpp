/*
 * Tests how calibration files are verified, imported and fetched through a signed index. The plain
 * tests pass document text to verifyCalibrationSignature and hand its result to
 * importCalibrationFile, comparing whole status sentences, so a change of wording breaks them. The
 * CalibrationIndexUpdate fixture replaces the network with a map from URL to body: a test fills
 * the map with calibrations and an index, calls update(), then looks at the returned sentence, the
 * installed set and the recorded sequence. Sequence numbers carry over between update() calls
 * inside one test, but not from one test to the next.
 */
#include "calibration/calibration_files.hpp"
#include "calibration/calibration_index.hpp"
#include "sources/source_identity.hpp"
#include "sources/source_registry_state.hpp"

#include "calibration_test_data.hpp"
#include "temporary_folder.hpp"
#include "test_signing_key.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zemb {
namespace {

using nlohmann::json;

const test::TestSigningKey maker(3);
// Left out of every list of trusted keys here, so an envelope it signs is well formed and still
// refused.
const test::TestSigningKey stranger(4);
const std::string source = "https://src.test/";
const std::string reference = "https://ref.test/";
// No trailing slash, unlike the two source addresses above, because paths beginning with
// "/calibration/" are appended to it.
const std::string downloads = "https://downloads.test";

// A calibration whose registry predates schema 3 is read as the registry file is: the built-in
// B&K 5128 database's raw preference bounds with no reference target to rebase on are dropped.
TEST(CalibrationFiles, AnOlderRegistryInsideIsUpgradedForTheBuiltInDatabase) {
    const std::string builtIn = "https://builtin.example/5128/";
    SourceRegistryState registry = test::registryWithUniversalModel(test::validModel(source, reference));
    ReviewerTarget raw;
    raw.id = sourceIdForUrl(builtIn) + ":bounds:Preference Bounds RAW";
    raw.name = "Preference Bounds RAW";
    raw.sourceUrl = builtIn;
    raw.freqsHz = {100.0f, 1000.0f};
    raw.spl = {1.0f, 1.0f};
    raw.lowerDb = {0.0f, 0.0f};
    raw.upperDb = {2.0f, 2.0f};
    registry.targets.push_back(raw);
    json document = json::parse(test::calibrationDocument(source, reference));
    document["registry"] = writeSourceRegistryState(registry);
    // The state is written in its present form and the number then lowered by hand, which makes
    // the reader treat it as an older registry and run its upgrade.
    document["registry"]["schema"] = 2;
    const std::vector<TrustedFeedKey> keys{maker.trusted("maker")};

    // The same text is read twice, and the built-in address passed as the last argument is all
    // that differs. That ties the dropped target to the address match and not to some other defect
    // in the raw bounds.
    const CalibrationVerification upgraded = verifyCalibrationSignature(document.dump(), keys, false, builtIn);
    ASSERT_TRUE(upgraded.ok) << upgraded.error;
    EXPECT_TRUE(upgraded.source.registry.targets.empty());
    const CalibrationVerification elsewhere =
        verifyCalibrationSignature(document.dump(), keys, false, "https://other.example/5128/");
    ASSERT_TRUE(elsewhere.ok) << elsewhere.error;
    EXPECT_EQ(elsewhere.source.registry.targets.size(), 1u) << "another source's bounds stay";
}

TEST(CalibrationFiles, SignedAndUnsignedFiles) {
    // One key pair is listed under two ids, the second marked as a development key. The "dev"
    // cases below therefore turn on that mark alone, as the signature itself is good.
    const std::vector<TrustedFeedKey> keys{maker.trusted("maker"), maker.trusted("dev", true)};
    const std::string payload = test::calibrationDocument(source, reference);

    const CalibrationVerification signedFile =
        verifyCalibrationSignature(maker.envelope(payload, "maker"), keys, false, {});
    ASSERT_TRUE(signedFile.ok) << signedFile.error;
    EXPECT_TRUE(signedFile.source.signedByTrustedKey);
    EXPECT_EQ(signedFile.source.updatedUtc, "2026-01-02T03:04:05Z");
    // A SHA-256 digest is 32 bytes, so its hexadecimal text has 64 characters.
    EXPECT_EQ(signedFile.payloadSha256.size(), 64u);

    const CalibrationVerification unsignedFile = verifyCalibrationSignature(payload, keys, false, {});
    ASSERT_TRUE(unsignedFile.ok) << unsignedFile.error;
    EXPECT_FALSE(unsignedFile.signedByTrustedKey);
    // The digest covers the payload and not the envelope around it, so signing a file leaves it
    // unchanged. The index entries built further down rely on this.
    EXPECT_EQ(unsignedFile.payloadSha256, signedFile.payloadSha256);

    std::string flipped = payload;
    // Swaps one letter, "Tester" to "Xester", so the length stays and the JSON still parses. The
    // envelope keeps the signature made for the old payload, which leaves the signature check as
    // the step that must refuse it.
    flipped[flipped.find("Tester")] = 'X';
    std::string forged = maker.envelope(payload, "maker");
    json forgedJson = json::parse(forged);
    forgedJson["payloadBase64"] = encodeBase64(flipped);
    const std::string prefix = "The calibration's signature does not verify: ";
    struct Case {
        const char* name;
        std::string text;
        bool acceptDevelopment;
        std::string error;
    };
    // The first three rows fail at the signature and carry the prefix. The last two fail earlier
    // or later for what they are, text that is no JSON and a document of another kind, and give
    // their sentence without it.
    const Case refusals[] = {
        {"one byte changed", forgedJson.dump(), false, prefix + "The update feed's signature does not verify."},
        {"untrusted key", stranger.envelope(payload, "stranger"), false,
         prefix + "The update feed is signed by a key this build does not trust."},
        {"development key without the flag", maker.envelope(payload, "dev"), false,
         prefix + "The update feed is signed by a key this build does not trust."},
        {"not JSON", "calibration", false, "Not a calibration file"},
        {"another kind", json{{"schema", 1}, {"kind", "x"}}.dump(), false, "Not an Zembroline source calibration"},
    };
    for (const Case& c : refusals) {
        const CalibrationVerification v = verifyCalibrationSignature(c.text, keys, c.acceptDevelopment, {});
        EXPECT_FALSE(v.ok) << c.name;
        EXPECT_EQ(v.error, c.error) << c.name;
    }
    // The counterpart of the refused "dev" row: same envelope and same keys, accepted once
    // development keys are allowed.
    EXPECT_TRUE(verifyCalibrationSignature(maker.envelope(payload, "dev"), keys, true, {}).ok);

    // The document now names a source that its own model does not belong to. The address is given
    // without a final slash and reported with one, so it is normalised before the comparison.
    json noModel = json::parse(payload);
    noModel["sourceUrl"] = "https://other.test";
    const CalibrationVerification wrongSource = verifyCalibrationSignature(noModel.dump(), keys, false, {});
    EXPECT_EQ(wrongSource.error, "The calibration has no model for https://other.test/");
    // The wrong source is still in place here, yet the role is what gets reported: an unreadable
    // field is found before the models are matched to the source.
    noModel["author"]["role"] = "Owner";
    EXPECT_EQ(verifyCalibrationSignature(noModel.dump(), keys, false, {}).error,
              "Unreadable calibration: Unknown calibration author role");
}

TEST(CalibrationFiles, ImportVerdictsAndLinks) {
    const std::vector<TrustedFeedKey> keys{maker.trusted("maker")};
    const std::string payload = test::calibrationDocument(source, reference);
    const CalibrationVerification signedFile =
        verifyCalibrationSignature(maker.envelope(payload, "maker"), keys, false, {});
    const CalibrationVerification unsignedFile = verifyCalibrationSignature(payload, keys, false, {});

    CalibrationImportVerdict verdict = importCalibrationFile(signedFile, "https://www.SRC.test");
    EXPECT_EQ(verdict.status, CalibrationImportStatus::Import);
    EXPECT_EQ(verdict.message, "Imported the calibration for https://src.test/.");
    // A readable file without a signature is not refused for the right source; it is left for the
    // user to confirm.
    verdict = importCalibrationFile(unsignedFile, source);
    EXPECT_EQ(verdict.status, CalibrationImportStatus::Confirm);
    verdict = importCalibrationFile(signedFile, "https://elsewhere.test/x");
    EXPECT_EQ(verdict.status, CalibrationImportStatus::Refuse);
    EXPECT_EQ(verdict.message, "This calibration is for https://src.test/, not https://elsewhere.test/x/.");
    // A default-made verification holds no accepted calibration, so importing it must give a
    // refusal sentence and not an empty message.
    EXPECT_EQ(importCalibrationFile({}, source).message, "Not a calibration file");

    std::string link;
    // Pasted text often brings white space along: the leading space and newline and the trailing
    // tab are cut, and link receives the bare address.
    EXPECT_TRUE(isPublishedCalibrationLink(" \n" + downloads + "/calibration/a.zembcal\t", downloads, link));
    EXPECT_EQ(link, downloads + "/calibration/a.zembcal");
    // In turn: a space inside the name, an extension in capitals, an empty name before the
    // extension, and a host other than the download origin.
    for (const std::string& bad :
         {downloads + "/calibration/a b.zembcal", downloads + "/calibration/a.ZEMBCAL",
          downloads + "/calibration/.zembcal", std::string("https://evil.test/calibration/a.zembcal")})
        EXPECT_FALSE(isPublishedCalibrationLink(bad, downloads, link)) << bad;
}

class CalibrationIndexUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sets.load(folder.path() / "source-calibration.json", {}, error)) << error;
        settings.trustedKeys = {maker.trusted("maker")};
        settings.origin = "https://mirror.test";
        settings.downloadOrigin = downloads;
        settings.statePath = folder.path() / "updates" / "calibration-state.json";
        settings.registry = &sets;
        // Looks the address up at the time of the call, so a test can add or replace bodies
        // between updates. Each request is counted before the lookup, failed ones too, and an
        // address without a body answers as a 404.
        fetch = [this](const std::string& url, std::uint64_t, const std::optional<std::filesystem::path>&,
                       std::string& body, const std::function<void(std::uint64_t)>&, FetchCancellation&,
                       std::string& error) {
            ++fetches[url];
            const auto it = served.find(url);
            if (it == served.end()) {
                error = "HTTP 404";
                return false;
            }
            body = it->second;
            return true;
        };
    }

    // Serves a calibration file and returns its index entry.
    json serveCalibration(const std::string& name, const std::string& url, float level, bool signedFile = true) {
        // The digest in the returned entry is taken from the bare payload, so it is right for a
        // signed and an unsigned file alike. An unsigned file is thus refused for its missing
        // signature and not for a mismatch.
        const std::string payload = test::calibrationDocument(url, reference, level);
        served[settings.origin + "/calibration/" + name] = signedFile ? maker.envelope(payload, "maker") : payload;
        return json{{"sourceUrl", url},
                    {"url", downloads + "/calibration/" + name},
                    {"sha256", calibrationPayloadSha256(payload)}};
    }

    // Replaces the index served before, as the address is fixed. The index is always signed by the
    // trusted key, so refusals in these tests come from its sequence or its entries.
    void serveIndex(std::uint64_t sequence, const json& sources) {
        const json payload{{"schema", 1},
                           {"kind", "zembroline-calibration-index"},
                           {"product", "zembroline"},
                           {"keyId", "maker"},
                           {"sequence", sequence},
                           {"sources", sources}};
        served[settings.origin + "/updates/calibration/zembroline/index.json"] =
            maker.envelope(payload.dump(), "maker");
    }

    std::string update() { return updateCalibrationsFromIndex(settings, fetch, cancellation); }

    // Declared first and so destroyed last, after the members whose paths point into it.
    test::TemporaryFolder folder{"calibration"};
    CalibrationSets sets;
    CalibrationIndexSettings settings;
    std::map<std::string, std::string> served;
    std::map<std::string, int> fetches;
    OriginFetch fetch;
    FetchCancellation cancellation;
};

TEST_F(CalibrationIndexUpdate, InstallsThenSkipsUnchangedAndRefusesOlder) {
    const json a = serveCalibration("a.zembcal", "https://a.test/", 1.0f);
    const json b = serveCalibration("b.zembcal", "https://b.test/", 2.0f);
    serveIndex(3, json::array({a, b}));
    EXPECT_EQ(update(), "Calibrations updated (2 sources)");
    EXPECT_EQ(sets.publishedCalibration().sequence, 3u);
    EXPECT_EQ(readContentHighWater(settings.statePath), 3u);
    // Sequence 3 again is neither newer nor older, and reads as up to date.
    EXPECT_EQ(update(), "Calibrations up to date (2 sources)");

    const json c = serveCalibration("c.zembcal", "https://c.test/", 3.0f);
    // Source b is gone from index 4 and c is new. The sentence says 2 sources and not 3, so it
    // counts what the index lists, not all that was ever installed.
    serveIndex(4, json::array({a, c}));
    EXPECT_EQ(update(), "Calibrations updated (2 sources)");
    EXPECT_EQ(fetches[settings.origin + "/calibration/a.zembcal"], 1);  // unchanged: not fetched again

    // With 4 recorded, index 2 is refused although it is properly signed and its one entry is
    // unchanged, so an old index cannot bring back earlier calibrations.
    serveIndex(2, json::array({a}));
    EXPECT_EQ(update(), "Calibrations refused: index 2 is older than 4");
}

TEST_F(CalibrationIndexUpdate, ARefusedEntryInstallsNothing) {
    const json a = serveCalibration("a.zembcal", "https://a.test/", 1.0f);
    json upper = a;
    // The same digest spelled in capitals. It must not match, as the comparison is by exact text.
    upper["sha256"] = [&] {
        std::string text = a["sha256"];
        for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return text;
    }();
    json foreign = a;
    foreign["url"] = "https://evil.test/calibration/a.zembcal";
    struct Case {
        json sources;
        std::string status;
    };
    // In the first row entry a is fine and the second is unsigned, yet nothing may be installed:
    // an index is taken whole or not at all. Building that row also puts u.zembcal among the
    // served files.
    const Case cases[] = {
        {json::array({a, serveCalibration("u.zembcal", "https://u.test/", 1.0f, false)}),
         "Calibrations refused: https://u.test/: not signed"},
        {json::array({upper}), "Calibrations refused: https://a.test/ does not match the index"},
        {json::array({a, a}), "Calibrations refused: https://a.test/ is listed twice"},
        {json::array({foreign}), "Calibrations refused: https://a.test/ is not served from downloads.test"},
        {json::array({json{{"sourceUrl", "https://a.test/"}}}), "Calibrations refused: an index entry is incomplete"},
    };
    // Every round uses sequence 5. This works because a refusal leaves both the installed sequence
    // and the recorded one at 0, so a corrected index can come out under the same number.
    for (const Case& c : cases) {
        serveIndex(5, c.sources);
        EXPECT_EQ(update(), c.status);
        EXPECT_EQ(sets.publishedCalibration().sequence, 0u);
        EXPECT_EQ(readContentHighWater(settings.statePath), 0u);
    }
    // An index with an empty list is valid, and 5 is still free to be accepted after all the
    // refusals.
    serveIndex(5, json::array());
    EXPECT_EQ(update(), "Calibrations updated (0 sources)");
}

TEST_F(CalibrationIndexUpdate, BothContentUpdatesInOneCall) {
    serveIndex(3, json::array());
    TargetIndexSettings targets;
    // Without a store the target half cannot run. The calibration half must still finish, and the
    // two sentences are joined in that order.
    targets.store = nullptr;
    EXPECT_EQ(runContentUpdates(settings, targets, fetch, cancellation),
              "Calibrations updated (0 sources). Targets unavailable");
}

}  // namespace
}  // namespace zemb
