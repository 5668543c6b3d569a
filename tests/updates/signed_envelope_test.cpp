#include "updates/index_contract.hpp"
#include "updates/signed_envelope.hpp"

#include "temporary_folder.hpp"
#include "test_signing_key.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace zemb {
namespace {

using nlohmann::json;

const test::TestSigningKey maker(7);
const test::TestSigningKey stranger(9);

TEST(SignedEnvelope, CodesForEveryRefusal) {
    const std::string payload = "{\"hello\":1}";
    const std::string good = maker.envelope(payload, "maker");
    std::string flipped = good;
    // Change one byte of the payload's Base64 so the signature no longer covers it.
    const auto at = flipped.find("payloadBase64") + 17;
    flipped[at] = flipped[at] == 'A' ? 'B' : 'A';
    json wrongAlgorithm = json::parse(good);
    wrongAlgorithm["algorithm"] = "RSA";
    json badBase64 = json::parse(good);
    badBase64["payloadBase64"] = "abc";
    const std::vector<TrustedFeedKey> keys{maker.trusted("maker")};
    const std::vector<TrustedFeedKey> devOnly{maker.trusted("maker", true)};

    struct Case {
        const char* name;
        std::string text;
        std::vector<TrustedFeedKey> keys;
        bool acceptDevelopment;
        int code;
    };
    const Case cases[] = {
        {"accepted", good, keys, false, 0},
        {"no keys", good, {}, false, 1},
        {"development key without the flag", good, devOnly, false, 1},
        {"development key with the flag", good, devOnly, true, 0},
        {"not an object", "[1]", keys, false, 2},
        {"unsupported algorithm", wrongAlgorithm.dump(), keys, false, 3},
        {"unknown key id", stranger.envelope(payload, "stranger"), keys, false, 4},
        {"key id of the maker but signed by another key", stranger.envelope(payload, "maker"), keys, false, 5},
        {"a payload byte changed", flipped, keys, false, 5},
        {"Base64 that is not a multiple of four", badBase64.dump(), keys, false, 2},
    };
    for (const Case& c : cases) {
        const SignedEnvelopeResult result = parseSignedEnvelope(c.text, c.keys, c.acceptDevelopment);
        EXPECT_EQ(result.code, c.code) << c.name << ": " << result.message;
        if (c.code == 0) {
            EXPECT_EQ(result.payload, payload) << c.name;
        }
    }
}

TEST(SignedEnvelope, Base64IsStrictAndTrustedKeysComeFromTheSetting) {
    EXPECT_EQ(decodeBase64Strict("aGk="), "hi");
    EXPECT_EQ(decodeBase64Strict(encodeBase64(std::string("\0\xff\x10", 3))), std::string("\0\xff\x10", 3));
    for (const char* bad : {"aGk", "a=Gk", "aG=k", "aGk=aGk=", "a===", "aGk*"})
        EXPECT_FALSE(decodeBase64Strict(bad)) << bad;

    const TrustedFeedKey key = maker.trusted("maker");
    const std::string keyText(reinterpret_cast<const char*>(key.publicKey.data()), key.publicKey.size());
    const json setting =
        json::array({{{"keyId", "maker"}, {"publicKeyBase64", encodeBase64(keyText)}},
                     {{"keyId", "dev"}, {"publicKeyBase64", encodeBase64(keyText)}, {"developmentOnly", true}},
                     {{"keyId", "short"}, {"publicKeyBase64", "aGk="}}});
    const std::vector<TrustedFeedKey> keys = loadTrustedFeedKeys(setting.dump());
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].publicKey, key.publicKey);
    EXPECT_FALSE(keys[0].developmentOnly);
    EXPECT_TRUE(keys[1].developmentOnly);
    EXPECT_TRUE(loadTrustedFeedKeys("not json").empty());
}

// Serves fixed bodies by address.
OriginFetch servedFrom(std::map<std::string, std::string>& bodies) {
    return [&bodies](const std::string& url, std::uint64_t limit, const std::optional<std::filesystem::path>&,
                     std::string& body, const std::function<void(std::uint64_t)>&, FetchCancellation&,
                     std::string& error) {
        const auto it = bodies.find(url);
        if (it == bodies.end()) {
            error = "HTTP 404";
            return false;
        }
        if (it->second.size() > limit) {
            error = "The download is larger than the feed says";
            return false;
        }
        body = it->second;
        return true;
    };
}

TEST(IndexContract, SequenceAndHighWaterMark) {
    test::TemporaryFolder folder("updates");
    std::map<std::string, std::string> bodies;
    const OriginFetch fetch = servedFrom(bodies);
    FetchCancellation cancellation;
    IndexContract contract;
    contract.url = "https://updates.test/index.json";
    contract.maxBytes = 4096;
    contract.kind = "zembroline-calibration-index";
    contract.trustedKeys = {maker.trusted("maker")};
    contract.statePath = folder.path() / "updates" / "calibration-state.json";
    contract.currentSequence = 4;
    const auto serve = [&](const json& sequence, const std::string& kind = "zembroline-calibration-index") {
        const json payload{{"schema", 1},      {"kind", kind},         {"product", "zembroline"},
                           {"keyId", "maker"}, {"sequence", sequence}, {"sources", json::array()}};
        bodies[contract.url] = maker.envelope(payload.dump(), "maker");
    };

    EXPECT_EQ(checkIndexContract(contract, fetch, cancellation).code, 0);  // nothing served yet

    serve(5);
    IndexContractResult result = checkIndexContract(contract, fetch, cancellation);
    EXPECT_EQ(result.code, 3);
    EXPECT_EQ(result.sequence, 5u);
    EXPECT_FALSE(result.payload.empty());

    serve(4);
    EXPECT_EQ(checkIndexContract(contract, fetch, cancellation).code, 2);

    for (const json& bad : {json(0), json(-5), json(4.5), json("6"), json(1e30)}) {
        serve(bad);
        result = checkIndexContract(contract, fetch, cancellation);
        EXPECT_EQ(result.code, 1) << bad.dump();
        EXPECT_EQ(result.message, "the index is not what the contract says") << bad.dump();
    }
    serve(6, "zembroline-target-index");
    EXPECT_EQ(checkIndexContract(contract, fetch, cancellation).code, 1);

    ASSERT_TRUE(writeUpdateState(contract.statePath, 9));
    EXPECT_EQ(readHighWaterSequence(contract.statePath), 9u);
    serve(7);
    result = checkIndexContract(contract, fetch, cancellation);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.message, "index 7 is older than 9");

    std::ofstream(contract.statePath) << "{\"highWaterSequence\": -3}";
    EXPECT_EQ(readHighWaterSequence(contract.statePath), 0u);
}

}  // namespace
}  // namespace zemb
