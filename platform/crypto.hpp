#pragma once
// Cryptographic services: SHA-256 digests, random bytes and Ed25519 verification.
// Stands in for BCrypt and the signature verifier; backed by libsodium.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 of one buffer.
Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);

// Incremental SHA-256 for data that arrives in pieces.
class Sha256 {
public:
    Sha256();
    void update(std::span<const std::uint8_t> bytes);
    Sha256Digest finish();

private:
    alignas(16) std::uint8_t state_[128];
};

// Lower-case hexadecimal text of a digest.
std::string toHex(const Sha256Digest& digest);

// Fills the buffer with cryptographically strong random bytes.
void fillRandomBytes(std::span<std::uint8_t> out);

// True when `signature` is a valid Ed25519 signature of `message` by `publicKey`.
bool verifyEd25519(std::span<const std::uint8_t> message, const std::array<std::uint8_t, 64>& signature,
                   const std::array<std::uint8_t, 32>& publicKey);

}  // namespace platform
