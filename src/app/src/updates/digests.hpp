#pragma once
// SHA-256 for key identifiers and downloaded files, and the code-signature check of an
// installer. Pure apart from reading the file; any thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zemb {

using Sha256Bytes = std::array<std::uint8_t, 32>;

std::optional<Sha256Bytes> sha256Digest(std::string_view bytes);
// Two lowercase hexadecimal characters a byte.
std::string toHexLower(std::string_view bytes);

// A digest over pieces; once a piece fails every later call fails too.
class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;
    bool update(std::string_view bytes);
    std::optional<Sha256Bytes> finish();

private:
    struct State;
    State* state_;
    bool ok_ = true;
};

// 64 lowercase hex characters of the file's digest, read in 1 MiB blocks; nothing when the
// file cannot be read.
std::optional<std::string> sha256FileHex(const std::filesystem::path& path);

// True only for a regular file (not a folder or a link) of exactly `size` bytes whose digest
// text equals `digestHex` byte for byte.
bool fileMatchesDigest(const std::filesystem::path& path, std::uint64_t size, std::string_view digestHex);

// Whether the file carries a code signature the operating system trusts.
bool hasTrustedCodeSignature(const std::filesystem::path& path);

}  // namespace zemb
