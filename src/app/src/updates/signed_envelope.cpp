/*
 * Turns a signed JSON envelope into verified payload bytes, or into a refusal code with a sentence
 * for the user. parseSignedEnvelope picks the trusted key the envelope names, decodes payload and
 * signature through decodeBase64 and checks the signature over the decoded bytes; the payload
 * leaves the function only after that check succeeds. Refusals from it are built by failure, which
 * takes its text from feedVerdictMessage. The functions share nothing but the constant alphabet,
 * which serves both decoding and encoding.
 */
#include "updates/signed_envelope.hpp"

#include "platform/crypto.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace zemb {

using nlohmann::json;

namespace {

// The position of a character is its six-bit value, so the order matters to sextetOf and
// encodeBase64 alike.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for a character outside the alphabet. That includes "=", which decodeBase64 therefore
// handles before it calls this.
int sextetOf(char c) {
    const auto at = kAlphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// A development key counts only when the caller accepts such keys; otherwise parseSignedEnvelope
// treats it as if it were not in the table.
bool usable(const TrustedFeedKey& key, bool acceptDevelopmentKeys) {
    return acceptDevelopmentKeys || !key.developmentOnly;
}

// Leaves keyId and payload empty, so a refused envelope hands no unverified bytes to the caller.
SignedEnvelopeResult failure(int code) {
    SignedEnvelopeResult result;
    result.code = code;
    result.message = feedVerdictMessage(code);
    return result;
}

}  // namespace

std::string feedVerdictMessage(std::int32_t code) {
    switch (code) {
        case kFeedAccepted: return "accepted";
        case kFeedNoTrustedKey: return "This build has no trusted update key, so it cannot verify updates.";
        case kFeedMalformed: return "The update feed is malformed.";
        case kFeedUnsupportedFormat: return "The update feed uses an unsupported format.";
        case kFeedUnknownKey: return "The update feed is signed by a key this build does not trust.";
        case kFeedBadSignature: return "The update feed's signature does not verify.";
        case kFeedWrongProduct: return "The update feed is for a different product.";
        case kFeedWrongPlatform: return "The update feed is for a different platform.";
        case kFeedWrongChannel: return "The update feed is for a different channel.";
        case kFeedKeyMismatch: return "The update feed's key does not match its signature.";
        case kFeedExpired: return "The update feed has expired. Check this computer's clock.";
        case kFeedRollback: return "The update feed is older than one already accepted.";
        case kFeedInstallerNotSigned: return "The offered installer is not code-signed.";
        default: return "The update feed was rejected.";
    }
}

// Decodes four characters at a time into three bytes, fewer when the last group is padded. Empty
// text passes the length test and gives an empty string, which is a success and not nullopt.
std::optional<std::string> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4] = {};
        int fill = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=') {
                // "=" only in the last group: as its last character, or as its last two.
                if (!last || j < 2) return std::nullopt;
                ++fill;
                continue;
            }
            // Once a "=" has been seen, only another "=" may follow, so "QQ=A" is refused.
            if (fill > 0) return std::nullopt;
            v[j] = sextetOf(c);
            if (v[j] < 0) return std::nullopt;
        }
        // Two pads leave one byte, and the low four bits of the second character are unused. They
        // must be zero, so that one byte has one spelling: "QQ==" gives "A", while "QR==" (R is
        // 17, low bits 1) is refused.
        if (fill == 2 && (v[1] & 0x0F) != 0) return std::nullopt;
        // With one pad, the third character has two unused bits: "QUI=" gives "AB" and "QUJ=" is
        // refused.
        if (fill == 1 && (v[2] & 0x03) != 0) return std::nullopt;
        // The sextets stay within 0 to 63, so each sum fits a byte; the largest here is 63 * 4 + 3
        // = 255.
        out.push_back(static_cast<char>(v[0] * 4 + v[1] / 16));
        if (fill < 2) out.push_back(static_cast<char>((v[1] % 16) * 16 + v[2] / 4));
        if (fill < 1) out.push_back(static_cast<char>((v[2] % 4) * 64 + v[3]));
    }
    return out;
}

// Packs up to three bytes into a 24-bit group and reads it back as four sextets, padding a short
// last group with "=".
std::string encodeBase64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        // Missing bytes enter as zero, which gives the zero pad bits decodeBase64 insists on. The
        // cast to an unsigned byte keeps values from 0x80 up from spreading sign bits over the
        // group.
        for (std::size_t j = 0; j < 3; ++j)
            group = (group << 8) | (j < n ? static_cast<std::uint8_t>(bytes[i + j]) : 0u);
        // n bytes fill n + 1 characters. For the single byte 0x41 the group is 0x410000, the first
        // two sextets are both 16, and the result is "QQ==".
        for (std::size_t j = 0; j < 4; ++j) out.push_back(j <= n ? kAlphabet[(group >> (18 - 6 * j)) & 0x3F] : '=');
    }
    return out;
}

SignedEnvelopeResult parseSignedEnvelope(std::string_view text, std::span<const TrustedFeedKey> keys,
                                         bool acceptDevelopmentKeys) {
    // Comes before any parsing, so the verdict does not depend on the text. An empty key list ends
    // here too.
    if (std::none_of(keys.begin(), keys.end(),
                     [&](const TrustedFeedKey& k) { return usable(k, acceptDevelopmentKeys); }))
        return failure(kFeedNoTrustedKey);
    // With exceptions turned off, broken JSON comes back as a discarded value, which the object
    // test refuses.
    const json envelope = json::parse(text, nullptr, false);
    if (!envelope.is_object()) return failure(kFeedMalformed);
    const auto schema = envelope.find("schema");
    const auto algorithm = envelope.find("algorithm");
    // The format is settled before the other members are looked at, so an envelope of another
    // schema is reported as unsupported and not as malformed.
    if (schema == envelope.end() || !schema->is_number_unsigned() || schema->get<std::uint64_t>() != 1 ||
        algorithm == envelope.end() || !algorithm->is_string() || algorithm->get<std::string>() != "Ed25519")
        return failure(kFeedUnsupportedFormat);
    for (const char* member : {"keyId", "payloadBase64", "signatureBase64"})
        if (const auto it = envelope.find(member); it == envelope.end() || !it->is_string())
            return failure(kFeedMalformed);
    // The loop above must come first: operator[] on a const object requires the member to exist.
    const std::string keyId = envelope["keyId"].get<std::string>();
    // The first usable entry with this id wins; a development key that is not accepted does not
    // hide a later usable one.
    const auto key = std::find_if(keys.begin(), keys.end(), [&](const TrustedFeedKey& k) {
        return k.keyId == keyId && usable(k, acceptDevelopmentKeys);
    });
    if (key == keys.end()) return failure(kFeedUnknownKey);
    const std::optional<std::string> payload = decodeBase64(envelope["payloadBase64"].get<std::string>());
    const std::optional<std::string> signature = decodeBase64(envelope["signatureBase64"].get<std::string>());
    if (!payload || !signature) return failure(kFeedMalformed);
    // The copy below fills a fixed 64-byte array, so a longer signature would run past its end.
    if (signature->size() != 64) return failure(kFeedBadSignature);
    std::array<std::uint8_t, 64> signatureBytes{};
    std::copy(signature->begin(), signature->end(), signatureBytes.begin());
    const std::span<const std::uint8_t> message(reinterpret_cast<const std::uint8_t*>(payload->data()),
                                                payload->size());
    // The signature covers the decoded payload only, not the envelope's own members such as keyId.
    // That is why checkUpdateFeed compares the keyId repeated inside the payload with the one
    // returned here.
    if (!platform::verifyEd25519(message, signatureBytes, key->publicKey)) return failure(kFeedBadSignature);
    SignedEnvelopeResult result;
    result.code = kFeedAccepted;
    result.keyId = key->keyId;
    result.payload = *payload;
    return result;
}

}  // namespace zemb
