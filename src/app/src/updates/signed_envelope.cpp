#include "updates/signed_envelope.hpp"

#include "platform/crypto.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace zemb {

using nlohmann::json;

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextetOf(char c) {
    const auto at = kAlphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

bool trusted(const TrustedFeedKey& key, bool acceptDevelopmentKeys) {
    return acceptDevelopmentKeys || !key.developmentOnly;
}

SignedEnvelopeResult failure(int code) {
    static constexpr std::string_view kMessages[] = {
        "accepted",
        "This build has no trusted update key, so it cannot verify updates.",
        "The update feed is malformed.",
        "The update feed uses an unsupported format.",
        "The update feed is signed by a key this build does not trust.",
        "The update feed's signature does not verify.",
    };
    SignedEnvelopeResult result;
    result.code = code;
    result.message = kMessages[code];
    return result;
}

}  // namespace

std::optional<std::string> decodeBase64Strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int fill = 0;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            int value = 0;
            if (c == '=') {
                // "=" only in the last group, only at its end, at most twice.
                if (!last || j < 2) return std::nullopt;
                ++fill;
            } else {
                if (fill > 0) return std::nullopt;
                value = sextetOf(c);
                if (value < 0) return std::nullopt;
            }
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        out.push_back(static_cast<char>((group >> 16) & 0xFF));
        if (fill < 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
        if (fill < 1) out.push_back(static_cast<char>(group & 0xFF));
    }
    return out;
}

std::string encodeBase64(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 3; ++j)
            group = (group << 8) | (j < n ? static_cast<std::uint8_t>(bytes[i + j]) : 0u);
        for (std::size_t j = 0; j < 4; ++j) out.push_back(j <= n ? kAlphabet[(group >> (18 - 6 * j)) & 0x3F] : '=');
    }
    return out;
}

std::vector<TrustedFeedKey> loadTrustedFeedKeys(std::string_view settingText) {
    std::vector<TrustedFeedKey> keys;
    const json list = json::parse(settingText, nullptr, false);
    if (!list.is_array()) return keys;
    for (const json& entry : list) {
        if (!entry.is_object()) continue;
        const auto id = entry.find("keyId");
        const auto key = entry.find("publicKeyBase64");
        if (id == entry.end() || !id->is_string() || key == entry.end() || !key->is_string()) continue;
        const std::optional<std::string> bytes = decodeBase64Strict(key->get<std::string>());
        if (!bytes || bytes->size() != 32) continue;
        TrustedFeedKey trustedKey;
        trustedKey.keyId = id->get<std::string>();
        std::copy(bytes->begin(), bytes->end(), trustedKey.publicKey.begin());
        if (const auto dev = entry.find("developmentOnly"); dev != entry.end() && dev->is_boolean())
            trustedKey.developmentOnly = dev->get<bool>();
        keys.push_back(std::move(trustedKey));
    }
    return keys;
}

SignedEnvelopeResult parseSignedEnvelope(std::string_view text, std::span<const TrustedFeedKey> keys,
                                         bool acceptDevelopmentKeys) {
    if (std::none_of(keys.begin(), keys.end(),
                     [&](const TrustedFeedKey& k) { return trusted(k, acceptDevelopmentKeys); }))
        return failure(1);
    const json envelope = json::parse(text, nullptr, false);
    if (!envelope.is_object()) return failure(2);
    const auto schema = envelope.find("schema");
    const auto algorithm = envelope.find("algorithm");
    if (schema == envelope.end() || !schema->is_number_unsigned() || schema->get<std::uint64_t>() != 1 ||
        algorithm == envelope.end() || !algorithm->is_string() || algorithm->get<std::string>() != "Ed25519")
        return failure(3);
    for (const char* member : {"keyId", "payloadBase64", "signatureBase64"})
        if (const auto it = envelope.find(member); it == envelope.end() || !it->is_string()) return failure(2);
    const std::string keyId = envelope["keyId"].get<std::string>();
    const auto key = std::find_if(keys.begin(), keys.end(), [&](const TrustedFeedKey& k) {
        return k.keyId == keyId && trusted(k, acceptDevelopmentKeys);
    });
    if (key == keys.end()) return failure(4);
    const std::optional<std::string> payload = decodeBase64Strict(envelope["payloadBase64"].get<std::string>());
    const std::optional<std::string> signature = decodeBase64Strict(envelope["signatureBase64"].get<std::string>());
    if (!payload || !signature) return failure(2);
    if (signature->size() != 64) return failure(5);
    std::array<std::uint8_t, 64> signatureBytes{};
    std::copy(signature->begin(), signature->end(), signatureBytes.begin());
    const std::span<const std::uint8_t> message(reinterpret_cast<const std::uint8_t*>(payload->data()),
                                                payload->size());
    if (!platform::verifyEd25519(message, signatureBytes, key->publicKey)) return failure(5);
    SignedEnvelopeResult result = failure(0);
    result.keyId = keyId;
    result.payload = *payload;
    return result;
}

}  // namespace zemb
