// Mutated calibration files, target indexes, flag documents and published calibration
// documents: the readers refuse them with a sentence (or the JSON library's error where
// that is their contract) and never crash, loop or read out of bounds under the sanitizers.
#include "calibration/calibration_files.hpp"
#include "calibration/outlier_records.hpp"
#include "calibration/published_targets.hpp"

#include "calibration_test_data.hpp"
#include "test_signing_key.hpp"

#include <gtest/gtest.h>

#include <random>

namespace zemb {
namespace {

using nlohmann::json;

std::string mutated(std::string text, std::mt19937& random) {
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !text.empty(); ++e) {
        const std::size_t at = random() % text.size();
        switch (random() % 4) {
            case 0: text[at] = static_cast<char>(random() % 256); break;
            case 1: text.erase(at, 1 + random() % 8); break;
            case 2: text.insert(at, std::string(1 + random() % 3, "[{\":,0e-9\\"[random() % 10])); break;
            default: text.resize(at); break;
        }
    }
    return text;
}

TEST(CalibrationDocumentsFuzz, MutatedDocumentsAreRefusedSafely) {
    const test::TestSigningKey maker(21);
    const std::vector<TrustedFeedKey> keys{maker.trusted("maker")};
    const std::string payload = test::calibrationDocument("https://src.test/", "https://ref.test/");
    const std::vector<std::string> seeds{
        payload,
        maker.envelope(payload, "maker"),
        json{{"schema", 1},
             {"kind", "zembroline-target-index"},
             {"product", "zembroline"},
             {"sequence", 3},
             {"targets", {{{"id", "a"}, {"name", "A"}, {"freqsHz", {20, 20000}}, {"spl", {0, 1}}}}}}
            .dump(),
        json{{"version", 1},
             {"thresholdDb", 2.5},
             {"flags", {{{"sourceUrl", "https://x.test/"}, {"deviceId", "d"}, {"reason", "seal-leak"}}}}}
            .dump(),
    };
    std::mt19937 random(1234);
    int accepted = 0;
    for (int round = 0; round < 1500; ++round) {
        const std::string text = mutated(seeds[static_cast<std::size_t>(round) % seeds.size()], random);
        const CalibrationVerification v = verifyCalibrationSignature(text, keys, false, {});
        EXPECT_TRUE(v.ok || !v.error.empty());
        accepted += v.ok;
        PublishedTargets targets;
        std::string error;
        if (!parsePublishedTargets(text, targets, error)) {
            EXPECT_FALSE(error.empty());
        }
        const json document = json::parse(text, nullptr, false);
        try {
            (void)readOutlierRecords(document);
            PublishedCalibration calibration;
            readPublishedCalibration(document, calibration);
        } catch (const std::exception&) {  // the readers' contract: a JSON or invalid-argument error
        }
    }
    // A mutation of a signed file is never accepted as signed with a changed payload.
    for (int round = 0; round < 300; ++round) {
        const CalibrationVerification v = verifyCalibrationSignature(mutated(seeds[1], random), keys, false, {});
        if (v.ok && v.signedByTrustedKey) {
            EXPECT_EQ(v.payloadSha256, calibrationPayloadSha256(payload));
        }
    }
    EXPECT_LT(accepted, 1500);
}

}  // namespace
}  // namespace zemb
