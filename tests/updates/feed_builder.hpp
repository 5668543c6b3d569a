#pragma once
// Feed payloads for the update tests: a valid feed of the build's product, channel and
// platform that each case changes in one place, signed by a throwaway key whose identifier is
// the one derived from it.
#include "updates/trusted_keys.hpp"
#include "updates/update_feed.hpp"

#include "test_signing_key.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace zemb::test {

inline std::string derivedKeyId(const TestSigningKey& key) {
    return deriveFeedKeyId(key.trusted("").publicKey).value();
}

inline TrustedFeedKey derivedTrustedKey(const TestSigningKey& key, bool developmentOnly = false) {
    return key.trusted(derivedKeyId(key), developmentOnly);
}

// 2026-12-01T00:00:00Z; the feeds below expire a year later.
inline constexpr std::int64_t kFeedNow = 17'960'832'000'000'000;

inline nlohmann::json feedPayload(const std::string& keyId, std::uint64_t sequence = 5,
                                  const std::string& version = "1.0.5") {
    return {{"schema", 1},
            {"sequence", sequence},
            {"product", "zembroline"},
            {"channel", "stable"},
            {"platform", "windows-x64"},
            {"keyId", keyId},
            {"withdrawn", false},
            {"issuedUtc", "2026-11-11T06:43:00Z"},
            {"expiresUtc", "2027-12-01T00:00:00Z"},
            {"notes", "Fixes"},
            {"version", version},
            {"package",
             {{"url", "https://zembroline.app/updates/app/zembroline/stable/Zembroline-1.0.5.msi"},
              {"length", 3},
              {"sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
              {"authenticode", "none"}}}};
}

inline FeedExpectations buildExpectations(std::uint64_t highWater = 0) {
    FeedExpectations expect;
    expect.highWaterSequence = highWater;
    expect.currentVersion = {1, 0, 4};
    expect.now = kFeedNow;
    return expect;
}

}  // namespace zemb::test
