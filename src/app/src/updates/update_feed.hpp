#pragma once
// The signed update feed: the release the maker offers for one product, platform and
// channel, its check against the running build, and the per-channel anti-rollback high
// water kept in "state.json" of the update state folder. Worker thread of the update
// service; nothing here throws for bad input.

#include "updates/signed_envelope.hpp"

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zemb {

struct ReleaseVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    auto operator<=>(const ReleaseVersion&) const = default;
};

// Exactly three dot-separated decimal parts without leading zeros, each within 64 bits.
std::optional<ReleaseVersion> parseReleaseVersion(std::string_view text);
std::string formatReleaseVersion(const ReleaseVersion& version);
std::strong_ordering compareReleaseVersions(const ReleaseVersion& a, const ReleaseVersion& b);

// "YYYY-MM-DDThh:mm:ssZ" or with a "+hh:mm"/"-hh:mm" zone, as 100 ns units since 1970 UTC.
std::optional<std::int64_t> parseFeedTimestamp(std::string_view text);

struct FeedPackage {
    std::string url;
    std::uint64_t length = 0;
    std::string sha256;  // 64 lowercase hex characters
    std::string authenticode;
};

struct FeedRelease {
    std::string product, channel, platform, keyId, notes;
    std::uint64_t sequence = 0;
    std::optional<ReleaseVersion> version;
    std::string versionText;
    std::int64_t issued = 0;
    std::int64_t expires = 0;
    bool withdrawn = false;
    std::optional<FeedPackage> package;
};

struct FeedExpectations {
    std::string product = "zembroline";
    std::string channel = "stable";
    std::string platform = "windows-x64";
    std::uint64_t highWaterSequence = 0;
    ReleaseVersion currentVersion;
    std::int64_t now = 0;  // 100 ns units since 1970 UTC
    bool requireSignedInstaller = false;
    bool allowDevelopmentKeys = false;
};

struct FeedVerdict {
    std::int32_t code = kFeedMalformed;  // a FeedVerdictCode
    std::string message;
    FeedRelease release;  // empty unless accepted
    bool updateAvailable = false;
};

inline constexpr std::uint64_t kMaxPackageLength = 536870912;

FeedVerdict checkUpdateFeed(std::string_view feedText, std::span<const TrustedFeedKey> keys,
                            const FeedExpectations& expect);

// The channel's high water in "state.json" of the folder; 0 for anything unusable.
std::uint64_t readUpdateHighWater(const std::filesystem::path& stateFolder, const std::string& channel);
// Raises the channel's high water to `sequence` (never lowers it), keeping the other channels.
// Does not create the folder. On failure `error` says why.
bool writeUpdateState(const std::filesystem::path& stateFolder, const std::string& channel, std::uint64_t sequence,
                      std::string& error);

}  // namespace zemb
