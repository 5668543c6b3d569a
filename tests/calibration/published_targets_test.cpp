/*
 * Follows published targets from a single JSON entry, through a whole index and its cache file, to
 * signed updates fetched from an origin. The helpers target and index build valid documents that
 * each case spoils in one way. In the update test a fake fetch returns whatever was served last,
 * and the same store and state file carry on from step to step, so the order of those steps
 * matters.
 */
#include "calibration/published_targets.hpp"
#include "calibration/target_index.hpp"

#include "temporary_folder.hpp"
#include "test_signing_key.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace zemb {
namespace {

using nlohmann::json;

json target(const std::string& id, const std::string& name) {
    return json{{"id", id}, {"name", name}, {"freqsHz", {20, 1000.5, 20000}}, {"spl", {1, 0, -3}}};
}

// Gives the refusal text, or an empty string when the target is accepted.
std::string readError(const json& value) {
    PublishedTarget t;
    std::string error;
    return readPublishedTarget(value, t, error) ? "" : error;
}

json index(const json& targets, std::uint64_t sequence = 1) {
    return json{{"schema", 1},
                {"kind", "zembroline-target-index"},
                {"product", "zembroline"},
                {"sequence", sequence},
                {"targets", targets}};
}

TEST(PublishedTargets, TargetRefusals) {
    const std::string id128(128, 'a');
    for (const std::string& id : std::vector<std::string>{"a", "7", "a.b_c-9", id128})
        EXPECT_EQ(readError(target(id, "N")), "") << id;
    // An id starts with a lower-case letter or a digit; dot, underscore and hyphen may only
    // follow. 128 characters is the longest length accepted, so 129 fails.
    for (const std::string& id : std::vector<std::string>{"A", "a b", ".a", "_a", "-a", "", std::string(129, 'a')})
        EXPECT_EQ(readError(target(id, "N")), "\"" + id + "\" is not a target id");
    EXPECT_EQ(readError(target("a", std::string(128, 'n'))), "");
    EXPECT_EQ(readError(target("a", "")), "a needs a name of 1 to 128 characters");
    std::string multibyte;
    for (int i = 0; i < 43; ++i) multibyte += "\xc3\xa9";  // 86 bytes, 43 characters
    // The second part adds 43 bytes, giving 129 bytes but only about 65 characters, and this is
    // still refused as too long.
    EXPECT_EQ(readError(target("a", multibyte + multibyte.substr(0, 43))), "a needs a name of 1 to 128 characters");
    EXPECT_EQ(readError(json{{"id", "a"}}), "a target has no id or name");

    const std::string counts = "t needs 2 to 16384 frequency and level samples of equal length";
    const std::string range = "t has samples out of range or out of order";
    struct Case {
        json freqs, spl;
        std::string error;
    };
    // The limits themselves are allowed: 100000 Hz and levels of -200 and 200 dB. Frequencies must
    // be above zero and strictly rising, so 20 followed by 20 fails. A sample that is not a number
    // is reported with the count message.
    const Case cases[] = {
        {{20, 100000}, {-200, 200}, ""}, {{20, 100001}, {0, 0}, range}, {{0, 20}, {0, 0}, range},
        {{-1, 20}, {0, 0}, range},       {{20, 20}, {0, 0}, range},     {{20, 30}, {0, 200.5}, range},
        {{20, 30, 40}, {0, 0}, counts},  {{20}, {0}, counts},           {{"100", 200}, {0, 0}, counts},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readError({{"id", "t"}, {"name", "T"}, {"freqsHz", c.freqs}, {"spl", c.spl}}), c.error) << c.freqs;
}

TEST(PublishedTargets, SetRefusalsAndCacheRoundTrip) {
    PublishedTargets set;
    std::string error;
    json many = json::array();
    // With this bad entry the list holds 257. The error names the count and not the bad id, so the
    // size is checked before any target is read.
    many.push_back(json{{"id", "BAD"}});
    for (int i = 0; i < 256; ++i) many.push_back(target("t" + std::to_string(i), "T" + std::to_string(i)));
    EXPECT_FALSE(parsePublishedTargets(index(many).dump(), set, error));
    EXPECT_EQ(error, "the index lists more than 256 targets");
    many.erase(many.begin());
    EXPECT_TRUE(parsePublishedTargets(index(many).dump(), set, error)) << error;
    EXPECT_EQ(set.targets.size(), 256u);

    // Both id and name repeat here, and the id is the one reported.
    EXPECT_FALSE(parsePublishedTargets(index({target("a", "A"), target("a", "A")}).dump(), set, error));
    EXPECT_EQ(error, "a is listed twice");
    EXPECT_FALSE(parsePublishedTargets(index({target("a", "A"), target("b", "A")}).dump(), set, error));
    EXPECT_EQ(error, "two targets are named \"A\"");

    json typed = target("harman", "Harman");
    typed["rig"] = "B&K 5128";
    typed["category"] = "IEM";
    ASSERT_TRUE(parsePublishedTargets(index(json::array({typed}), 4).dump(), set, error)) << error;
    EXPECT_EQ(set.targets[0].rig, RigFamily::Bk5128);
    EXPECT_EQ(set.targets[0].category, DeviceKind::Iem);

    test::TemporaryFolder folder("calibration");
    const auto cache = folder.path() / "updates" / "published-targets.json";
    PublishedTargetsStore store;
    // loadCache also tells the store where its cache lives, since install below takes no path, so
    // it has to be called first even when there is no file yet.
    EXPECT_TRUE(store.loadCache(cache, error));  // no cache yet: no failure
    EXPECT_EQ(store.revision(), 1u);
    ASSERT_TRUE(store.install(set, error)) << error;
    PublishedTargetsStore reopened;
    ASSERT_TRUE(reopened.loadCache(cache, error)) << error;
    // Comparing the written JSON covers each field the format stores, including the rig and
    // category set above.
    EXPECT_EQ(writePublishedTargets(*reopened.current()), writePublishedTargets(set));
    EXPECT_EQ(reopened.revision(), 2u);

    // Valid JSON of another kind counts as damaged, and the store is left with its empty set at
    // sequence 0.
    json otherKind = index(json::array());
    otherKind["kind"] = "zembroline-calibration-index";
    std::ofstream(cache, std::ios::trunc) << otherKind.dump();
    PublishedTargetsStore damaged;
    EXPECT_FALSE(damaged.loadCache(cache, error));
    EXPECT_EQ(error,
              "Published targets unreadable (the index is not what the contract says); the next update check fetches "
              "them again");
    EXPECT_EQ(damaged.current()->sequence, 0u);
}

TEST(PublishedTargets, IndexUpdates) {
    const test::TestSigningKey maker(11);
    test::TemporaryFolder folder("calibration");
    PublishedTargetsStore store;
    std::string error;
    ASSERT_TRUE(store.loadCache(folder.path() / "updates" / "published-targets.json", error));
    TargetIndexSettings settings;
    settings.trustedKeys = {maker.trusted("maker")};
    settings.origin = "https://mirror.test";
    settings.statePath = folder.path() / "updates" / "target-state.json";
    settings.store = &store;
    std::string served;
    // The body is captured by reference, so each call to serve changes what the next update
    // receives. The URL check pins the path that is appended to the origin.
    const OriginFetch fetch = [&](const std::string& url, std::uint64_t, const std::optional<std::filesystem::path>&,
                                  std::string& body, const std::function<void(std::uint64_t)>&, FetchCancellation&,
                                  std::string&) {
        EXPECT_EQ(url, "https://mirror.test/updates/targets/zembroline/index.json");
        body = served;
        return true;
    };
    FetchCancellation cancellation;
    // Signs the payload with the same key id that it carries inside.
    const auto serve = [&](const json& targets, std::uint64_t sequence) {
        json payload = index(targets, sequence);
        payload["keyId"] = "maker";
        served = maker.envelope(payload.dump(), "maker");
    };
    // An index without targets is a valid update and not an error.
    serve(json::array(), 1);
    EXPECT_EQ(updateTargetsFromIndex(settings, fetch, cancellation), "Targets updated (0 targets)");
    serve(json::array({target("a", "A")}), 2);
    EXPECT_EQ(updateTargetsFromIndex(settings, fetch, cancellation), "Targets updated (1 target)");
    // The same body is served again; its sequence equals the recorded 2, so nothing is installed.
    EXPECT_EQ(updateTargetsFromIndex(settings, fetch, cancellation), "Targets up to date (1 target)");
    EXPECT_EQ(readContentHighWater(settings.statePath), 2u);

    // A refused index does not use up its sequence, which is why 3 can be served again below.
    serve(json::array({target("a", "A"), target("a", "B")}), 3);
    EXPECT_EQ(updateTargetsFromIndex(settings, fetch, cancellation), "Targets refused: a is listed twice");
    // A cache that cannot be written keeps the set and the state file.
    std::filesystem::remove(folder.path() / "updates" / "published-targets.json");
    // A directory with something in it now stands at the cache path, so no file can be written
    // there.
    std::filesystem::create_directories(folder.path() / "updates" / "published-targets.json" / "x");
    serve(json::array({target("b", "B")}), 3);
    EXPECT_EQ(updateTargetsFromIndex(settings, fetch, cancellation).rfind("Targets not saved: ", 0), 0u);
    // Both stay at 2. If the state file moved to 3 without a saved set, a later fetch of the same
    // index could be taken as already installed.
    EXPECT_EQ(store.current()->sequence, 2u);
    EXPECT_EQ(readContentHighWater(settings.statePath), 2u);
}

}  // namespace
}  // namespace zemb
