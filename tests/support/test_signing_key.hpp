#pragma once
// A throwaway Ed25519 key made from a fixed seed, and the signed envelopes the tests
// feed to the verifiers. Never a key the program trusts outside the tests.
#include "updates/signed_envelope.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zemb::test {

class TestSigningKey {
public:
    explicit TestSigningKey(std::uint8_t seedByte) {
        if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
        std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
        seed.fill(seedByte);
        crypto_sign_seed_keypair(publicKey_.data(), secretKey_.data(), seed.data());
    }

    TrustedFeedKey trusted(std::string keyId, bool developmentOnly = false) const {
        return TrustedFeedKey{std::move(keyId), publicKey_, developmentOnly};
    }

    // An envelope of the payload signed by this key, naming `keyId`.
    std::string envelope(std::string_view payload, const std::string& keyId) const {
        std::array<std::uint8_t, crypto_sign_BYTES> signature{};
        crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(payload.data()),
                             payload.size(), secretKey_.data());
        const std::string signatureText(reinterpret_cast<const char*>(signature.data()), signature.size());
        return nlohmann::json{{"schema", 1},
                              {"algorithm", "Ed25519"},
                              {"keyId", keyId},
                              {"payloadBase64", encodeBase64(payload)},
                              {"signatureBase64", encodeBase64(signatureText)}}
            .dump();
    }

private:
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> publicKey_{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secretKey_{};
};

}  // namespace zemb::test
