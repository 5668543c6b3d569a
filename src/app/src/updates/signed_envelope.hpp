#pragma once
// Signed envelopes: a JSON object that carries a Base64 payload and its Ed25519
// signature by one of the program's trusted keys. The update feed, the content indexes
// and published calibrations travel in them. Pure; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

struct TrustedFeedKey {
    std::string keyId;
    std::array<std::uint8_t, 32> publicKey{};
    bool developmentOnly = false;  // trusted only when the caller accepts development keys
};

// Verdicts of the envelope check (0 to 5) and of the feed check (6 to 12).
enum FeedVerdictCode : std::int32_t {
    kFeedAccepted = 0,
    kFeedNoTrustedKey = 1,
    kFeedMalformed = 2,
    kFeedUnsupportedFormat = 3,
    kFeedUnknownKey = 4,
    kFeedBadSignature = 5,
    kFeedWrongProduct = 6,
    kFeedWrongPlatform = 7,
    kFeedWrongChannel = 8,
    kFeedKeyMismatch = 9,
    kFeedExpired = 10,
    kFeedRollback = 11,
    kFeedInstallerNotSigned = 12,
};

// The user's sentence for a verdict code; an unknown code gives a generic refusal.
std::string feedVerdictMessage(std::int32_t code);

struct SignedEnvelopeResult {
    int code = kFeedMalformed;  // a FeedVerdictCode
    std::string message;        // empty when accepted
    std::string keyId;          // of the trusted key that verified it; empty unless accepted
    std::string payload;        // the decoded payload bytes; empty unless accepted
};

// Never throws. A build without a usable key says so whatever it is given.
SignedEnvelopeResult parseSignedEnvelope(std::string_view text, std::span<const TrustedFeedKey> keys,
                                         bool acceptDevelopmentKeys);

// Strict standard Base64: a length that is a multiple of 4, "=" only at the end of the
// last group, pad bits zero, no white space.
std::optional<std::string> decodeBase64(std::string_view text);
std::string encodeBase64(std::string_view bytes);

}  // namespace zemb
