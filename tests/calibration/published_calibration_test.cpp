/*
 * Checks how a published calibration and its entries are read, refused and written back. entryJson
 * supplies a minimal valid entry that each case then damages in one place, and failureOf turns the
 * reader's exception into text that can be compared.
 */
#include "calibration/published_calibration.hpp"

#include "calibration_test_data.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace zemb {
namespace {

using nlohmann::json;

// Holds only the required keys, with an address that still needs normalising, so defaults and
// normalisation can both be seen in the result.
json entryJson() {
    return json{{"sourceUrl", "HTTPS://www.A.test"},
                {"author", {{"name", "Ann"}, {"role", "owner"}}},
                {"registry", writeSourceRegistryState(SourceRegistryState{})}};
}

// Returns an empty string when reading succeeds, so success and refusal can share one kind of
// assertion.
std::string failureOf(const json& document) {
    try {
        PublishedCalibration calibration;
        readPublishedCalibration(document, calibration);
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

TEST(PublishedCalibration, SchemaSequenceAndEntryRefusals) {
    const auto document = [](json schema, json sequence) {
        return json{{"schema", schema}, {"sequence", sequence}, {"sources", json::array({entryJson()})}};
    };
    // The schema is compared as a number, so 1.0 passes while the string "1" is refused.
    EXPECT_EQ(failureOf(document(1.0, 3)), "");
    EXPECT_EQ(failureOf(document("1", 3)), "Unsupported published calibration schema");
    EXPECT_NE(failureOf(json{{"sequence", 1}, {"sources", json::array()}}).find("schema"), std::string::npos);

    // A sequence fits 64 bits unsigned; a fraction is dropped, nothing is wrapped.
    PublishedCalibration read;
    // This maximum has to be read as an integer, because a double cannot hold 2^64 - 1 exactly.
    readPublishedCalibration(document(1, std::numeric_limits<std::uint64_t>::max()), read);
    EXPECT_EQ(read.sequence, std::numeric_limits<std::uint64_t>::max());
    for (const double whole : {3.0, 3.9}) {
        readPublishedCalibration(document(1, whole), read);
        EXPECT_EQ(read.sequence, 3u) << whole;
    }
    // The sign is checked before the fraction is dropped, otherwise -0.5 would pass as 0. 1e20 is
    // above the 64-bit limit of about 1.8e19.
    for (const json& bad : {json(-1), json(1e20), json(std::nan("")), json(-0.5)})
        EXPECT_EQ(failureOf(document(1, bad)), "Invalid calibration sequence") << bad.dump();
    EXPECT_NE(failureOf(document(1, "3")).find("type must be number"), std::string::npos);

    json owner = entryJson();
    owner["author"]["role"] = "Owner";
    json ftp = entryJson();
    ftp["sourceUrl"] = "ftp://a.test/";
    for (const auto& [entry, message] :
         {std::pair{owner, "Unknown calibration author role"}, std::pair{ftp, "A calibration names no source"}}) {
        PublishedSource source;
        try {
            readPublishedSource(entry, source);
            // Without this line an entry that is wrongly accepted would pass the test unnoticed.
            ADD_FAILURE() << message;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

TEST(PublishedCalibration, OptionalKeysDefaultAndAreWrittenBack) {
    PublishedSource source;
    readPublishedSource(entryJson(), source);
    EXPECT_EQ(source.sourceUrl, "https://a.test/");
    EXPECT_EQ(source.updatedUtc, "");
    EXPECT_FALSE(source.signedByTrustedKey);
    EXPECT_EQ(source.payloadSha256, "");
    const json written = writePublishedSource(source);
    // Empty and false values are still written out; only the envelope is left out when there is
    // none.
    for (const char* key : {"updatedUtc", "signedByTrustedKey", "payloadSha256"}) EXPECT_TRUE(written.contains(key));
    EXPECT_FALSE(written.contains("signedEnvelope"));

    test::TemporaryFolder folder("calibration");
    const auto path = folder.path() / "imported-calibration.json";
    std::string error;
    ASSERT_TRUE(writePublishedSources(path, {}, error)) << error;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "{\"schema\":1,\"sources\":[]}\n");

    source.author.name = "\xff";  // not UTF-8: nothing is written, the caller gets the library's error
    EXPECT_THROW(writePublishedSources(path, {source}, error), json::exception);
    // The earlier contents survive, so the text has to be serialised in full before the existing
    // file is touched.
    std::ifstream again(path);
    std::stringstream unchanged;
    unchanged << again.rdbuf();
    EXPECT_EQ(unchanged.str(), "{\"schema\":1,\"sources\":[]}\n");
}

}  // namespace
}  // namespace zemb
