#pragma once
// Signed envelopes: a JSON object that carries a Base64 payload and its Ed25519
// signature by one of the program's trusted keys. Content indexes and published
// calibrations travel in them. Pure; any thread.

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

struct SignedEnvelopeResult {
    int code = 2;
    std::string message;
    std::string keyId;
    std::string payload;  // the decoded payload bytes
};

// The trusted keys come from the update configuration, never from the program
// text: a JSON array of {"keyId", "publicKeyBase64", "developmentOnly"}. Entries that
// are malformed are skipped; a text that is not such an array gives no keys.
std::vector<TrustedFeedKey> loadTrustedFeedKeys(std::string_view settingText);

// Codes: 0 accepted, 1 no usable key, 2 malformed, 3 unsupported format, 4 untrusted
// key, 5 signature does not verify. Never throws.
SignedEnvelopeResult parseSignedEnvelope(std::string_view text, std::span<const TrustedFeedKey> keys,
                                         bool acceptDevelopmentKeys);

// Standard Base64 with "=" fill only at the end and a length that is a multiple of 4.
std::optional<std::string> decodeBase64Strict(std::string_view text);
std::string encodeBase64(std::string_view bytes);

}  // namespace zemb
