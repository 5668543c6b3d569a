/*
 * Checks how a signed release feed is judged, from its signature down to its version, and how the
 * highest accepted sequence is stored. A standard payload is altered in one place, signed again
 * and passed to the feed check along with the trusted keys and what this build expects; the
 * verdict's code and message are then compared. A second group covers accepted feeds, which may
 * still offer nothing. The state test runs as one sequence on a single file, so its steps depend
 * on their order.
 */
#include "updates/update_feed.hpp"

#include "feed_builder.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zemb {
namespace update_feed_test_cases {
namespace {

using nlohmann::json;

const test::TestSigningKey maker(21);
// Signs only the one case that must fail for an unknown key; its key is not in a trusted list
// here.
const test::TestSigningKey stranger(22);

// Reads in binary so the stored state can be compared byte for byte. A file that cannot be opened
// gives an empty string.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(UpdateFeed, EveryRefusalHasItsCodeAndMessage) {
    const std::string id = test::derivedKeyId(maker);
    const std::vector<TrustedFeedKey> keys{test::derivedTrustedKey(maker)};
    // The payload is signed after the changes, so its signature is good and a refusal comes from
    // the changed content. Removals come after replacements.
    const auto changed = [&](const json& changes, std::initializer_list<const char*> removed = {}) {
        json payload = test::feedPayload(id);
        for (const auto& [key, value] : changes.items()) payload[key] = value;
        for (const char* key : removed) payload.erase(key);
        return maker.envelope(payload.dump(), id);
    };
    json package = test::feedPayload(id)["package"];
    // Replacing a top-level member swaps the whole object, so the package is copied and changed in
    // one place to keep its other fields valid.
    const auto packageWith = [&](const char* key, const json& value) {
        json p = package;
        p[key] = value;
        return json{{"package", p}};
    };
    struct Case {
        const char* name;
        std::string feed;
        std::uint64_t highWater;
        int code;
        std::string message;
    };
    // Boundaries sit right at the limit: expiry is refused at the very second it is reached,
    // sequence 41 fails against a mark of 42, 536870913 is one byte over 512 MiB, and
    // 18446744073709551616 is one more than 64 bits hold. With both product and schema gone, the
    // product is the one reported.
    const Case cases[] = {
        {"signed by an unknown key", stranger.envelope(test::feedPayload(id).dump(), test::derivedKeyId(stranger)), 0,
         4, "The update feed is signed by a key this build does not trust."},
        {"another product", changed({{"product", "other"}}), 0, 6, "The update feed is for a different product."},
        {"another platform", changed({{"platform", "windows-arm64"}}), 0, 7,
         "The update feed is for a different platform."},
        {"another channel", changed({{"channel", "beta"}}), 0, 8, "The update feed is for a different channel."},
        {"channel in another letter case", changed({{"channel", "Stable"}}), 0, 8,
         "The update feed is for a different channel."},
        {"payload key differs", changed({{"keyId", "zembroline-feed-0000000000000000"}}), 0, 9,
         "The update feed's key does not match its signature."},
        {"expires exactly now", changed({{"expiresUtc", "2026-12-01T00:00:00Z"}}), 0, 10,
         "The update feed has expired. Check this computer's clock."},
        {"older than the high water", changed({{"sequence", 41}}), 42, 11,
         "The update feed is older than one already accepted."},
        {"no product and no schema", changed({}, {"product", "schema"}), 0, 2, "Missing product"},
        {"channel a number", changed({{"channel", 3}}), 0, 2, "Missing channel"},
        {"sequence 0", changed({{"sequence", 0}}), 0, 2, "The update feed is malformed."},
        {"sequence -1", changed({{"sequence", -1}}), 0, 2, "The update feed is malformed."},
        {"fractional seconds", changed({{"issuedUtc", "2026-01-01T00:00:00.000Z"}}), 0, 2, "Unreadable feed timestamps"},
        {"a space for the T", changed({{"expiresUtc", "2027-01-01 00:00:00Z"}}), 0, 2, "Unreadable feed timestamps"},
        {"zone without a colon", changed({{"expiresUtc", "2027-01-01T00:00:00+0100"}}), 0, 2,
         "Unreadable feed timestamps"},
        {"version a number", changed({{"version", 5}}), 0, 2, "The update feed is malformed."},
        {"version beyond 64 bits", changed({{"version", "1.0.18446744073709551616"}}), 0, 2,
         "Unreadable release version"},
        {"version with four parts", changed({{"version", "1.2.3.4"}}), 0, 2, "Unreadable release version"},
        {"package length 0", changed(packageWith("length", 0)), 0, 2, "Invalid package entry"},
        {"package length over 512 MiB", changed(packageWith("length", 536870913)), 0, 2, "Invalid package entry"},
        {"package length negative", changed(packageWith("length", -3)), 0, 2, "Invalid package entry"},
        {"package length huge", changed(packageWith("length", 18446744073709551615ull)), 0, 2, "Invalid package entry"},
        {"package digest in upper case",
         changed(packageWith("sha256", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD")), 0, 2,
         "Invalid package entry"},
        {"package over plain http", changed(packageWith("url", "http://downloads.zembroline.com/a.msi")), 0, 2,
         "Invalid package entry"},
        {"package with a user in the address", changed(packageWith("url", "https://a@b.example/a.msi")), 0, 2,
         "Invalid package entry"},
        {"package a list", changed({{"package", json::array()}}), 0, 2, "The update feed is malformed."},
    };
    for (const Case& c : cases) {
        const FeedVerdict verdict = checkUpdateFeed(c.feed, keys, test::buildExpectations(c.highWater));
        EXPECT_EQ(verdict.code, c.code) << c.name;
        EXPECT_EQ(verdict.message, c.message) << c.name;
        // A refused feed must not offer anything, even when its package entry was readable and the
        // fault lay elsewhere.
        EXPECT_FALSE(verdict.updateAvailable) << c.name;
        EXPECT_FALSE(verdict.release.package) << c.name;
    }
}

TEST(UpdateFeed, AcceptedFeedsSayWhetherAnUpdateIsOffered) {
    const std::string id = test::derivedKeyId(maker);
    const std::vector<TrustedFeedKey> keys{test::derivedTrustedKey(maker)};
    // The payload is signed here, so callers can edit it freely first. The signed-installer rule
    // is off unless a case asks for it.
    const auto verdictOf = [&](json payload, std::uint64_t highWater = 0, bool requireSigned = false) {
        FeedExpectations expect = test::buildExpectations(highWater);
        expect.requireSignedInstaller = requireSigned;
        return checkUpdateFeed(maker.envelope(payload.dump(), id), keys, expect);
    };
    FeedVerdict v = verdictOf(test::feedPayload(id));
    EXPECT_EQ(v.code, 0);
    EXPECT_TRUE(v.updateAvailable);
    EXPECT_EQ(v.message, "Update 1.0.5 is available");
    EXPECT_EQ(v.release.package->length, 3u);
    EXPECT_EQ(v.release.notes, "Fixes");

    EXPECT_EQ(verdictOf(test::feedPayload(id, 42), 42).code, 0);  // an equal sequence passes again
    json payload = test::feedPayload(id);
    // One second after the test's clock is enough; the same time without that second is refused as
    // expired.
    payload["expiresUtc"] = "2026-12-01T00:00:01Z";
    EXPECT_EQ(verdictOf(payload).code, 0);

    // The build's own version and an older one are both accepted feeds with code 0, but neither
    // counts as an update. The 5 is the feed's sequence, not part of the version.
    for (const char* same : {"1.0.4", "1.0.3"}) {
        v = verdictOf(test::feedPayload(id, 5, same));
        EXPECT_EQ(v.code, 0);
        EXPECT_FALSE(v.updateAvailable);
        EXPECT_EQ(v.message, "No newer release is offered");
    }
    payload = test::feedPayload(id);
    payload["withdrawn"] = true;
    EXPECT_EQ(verdictOf(payload).message, "No newer release is offered");
    payload = test::feedPayload(id);
    // A null version is a valid way to offer nothing, unlike a version given as a number, which
    // makes the feed malformed.
    payload["version"] = nullptr;
    EXPECT_EQ(verdictOf(payload).message, "No newer release is offered");
    payload = test::feedPayload(id);
    payload["package"]["authenticode"] = "Valid";
    // With the rule on, only the exact lower-case "valid" passes; a capital letter is enough for
    // code 12.
    EXPECT_EQ(verdictOf(payload, 0, true).code, 12);
    payload["package"]["authenticode"] = "valid";
    EXPECT_EQ(verdictOf(payload, 0, true).code, 0);
}

TEST(UpdateFeed, VersionsAndTimestamps) {
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(parseReleaseVersion("0.10.0"), (ReleaseVersion{0, 10, 0}));
    EXPECT_EQ(parseReleaseVersion("18446744073709551615.0.1"), (ReleaseVersion{18446744073709551615ull, 0, 1}));
    // Exactly three plain decimal numbers are allowed, without leading zeros, suffixes or empty
    // parts, each fitting in 64 bits.
    for (const char* bad : {"1.2", "1.2.3.4", "1.2.3-beta", "01.2.3", "1..3", "1.2.", "", "99999999999999999999.0.0"})
        EXPECT_FALSE(parseReleaseVersion(bad)) << bad;
    // Parts compare as numbers: as text, "10" would sort before "9".
    EXPECT_TRUE(compareReleaseVersions({1, 0, 10}, {1, 0, 9}) > 0);
    EXPECT_EQ(formatReleaseVersion({1, 0, 4}), "1.0.4");

    EXPECT_EQ(parseFeedTimestamp("2026-12-01T00:00:00Z"), test::kFeedNow);
    // A day up to 30 is taken even in February and rolls over: February 2026 has 28 days, so the
    // 30th becomes 2 March. Month 13 is refused outright.
    EXPECT_EQ(parseFeedTimestamp("2026-02-30T00:00:00Z"), parseFeedTimestamp("2026-03-02T00:00:00Z"));
    // The offset is subtracted to reach UTC: 08:43 at +02:00 is 06:43, and 04:43 at -02:00 is
    // 06:43 as well.
    EXPECT_EQ(parseFeedTimestamp("2026-11-11T08:43:00+02:00"), parseFeedTimestamp("2026-11-11T06:43:00Z"));
    EXPECT_EQ(parseFeedTimestamp("2026-11-11T04:43:00-02:00"), parseFeedTimestamp("2026-11-11T06:43:00Z"));
    for (const char* bad : {"2026-13-01T00:00:00Z", "2026-01-01t00:00:00Z", "2026-01-01T00:00:00z",
                            "2026-01-01T24:00:00Z", "2026-01-01T00:00:00+24:00", "2026-01-01T00:00:00ZZ"})
        EXPECT_FALSE(parseFeedTimestamp(bad)) << bad;
}

TEST(UpdateFeed, TheHighWaterOnlyRisesAndKeepsOtherChannels) {
    test::TemporaryFolder folder("feed-state");
    const auto dir = folder.path();
    std::string error;
    // With no state file yet the mark is 0, so a first feed with any positive sequence can pass.
    EXPECT_EQ(readUpdateHighWater(dir, "stable"), 0u);
    std::ofstream(dir / "state.json") << R"({"highWater":{"beta":7},"schema":1,"x":1})";
    ASSERT_TRUE(writeUpdateState(dir, "stable", 42, error));
    // The rewrite keeps the other channel's mark but drops the unknown member "x", so extra data
    // placed in this file does not survive.
    EXPECT_EQ(readAll(dir / "state.json"), R"({"highWater":{"beta":7,"stable":42},"schema":1})");
    // Writing a lower mark reports success and leaves 42 in place, so a caller cannot use the
    // result to tell whether the mark moved.
    ASSERT_TRUE(writeUpdateState(dir, "stable", 41, error));  // never lowered
    EXPECT_EQ(readUpdateHighWater(dir, "stable"), 42u);
    ASSERT_TRUE(writeUpdateState(dir, "stable", 43, error));
    EXPECT_EQ(readUpdateHighWater(dir, "stable"), 43u);
    EXPECT_EQ(error, "");

    // Wrong shape, a schema given as text, a negative mark and plain garbage all read as no mark
    // at all.
    for (const char* unusable : {"[1,2]", R"({"schema":"1","highWater":{"stable":9}})",
                                 R"({"schema":1,"highWater":{"stable":-9}})", "not json"}) {
        // The temporary stream closes at the end of this statement, so the text is on file before
        // it is read back.
        std::ofstream(dir / "state.json", std::ios::trunc) << unusable;
        EXPECT_EQ(readUpdateHighWater(dir, "stable"), 0u) << unusable;
    }
    // The file still holds the last unusable text. Writing starts afresh instead of failing, and 3
    // is accepted because there is no readable mark above it.
    ASSERT_TRUE(writeUpdateState(dir, "stable", 3, error));
    EXPECT_EQ(readAll(dir / "state.json"), R"({"highWater":{"stable":3},"schema":1})");

    // The state folder must already exist: it is not created here, and the failure comes back as
    // false with a message.
    EXPECT_FALSE(writeUpdateState(dir / "missing", "stable", 1, error));
    EXPECT_EQ(error, "Cannot write the update state");
}

}  // namespace
}  // namespace update_feed_test_cases
}  // namespace zemb
