/*
 * Computes SHA-256 digests over memory, over pieces and over whole files, and compares a file with
 * an expected size and digest. The file functions build on each other: the match check asks for
 * the hex text, which feeds blocks to the piecewise hasher and formats its result. Failure travels
 * up as an empty optional or false.
 */
#include "updates/digests.hpp"

#include "platform/code_signatures.hpp"
#include "platform/crypto.hpp"

#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

namespace zemb {

struct Sha256Hasher::State {
    platform::Sha256 hash;
};

std::optional<Sha256Bytes> sha256Digest(std::string_view bytes) { return platform::sha256(bytes); }

std::string toHexLower(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Through an unsigned byte, because a negative char would shift to a negative index; 0xAF
        // gives 10 and 15, so "af".
        const auto b = static_cast<std::uint8_t>(c);
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return text;
}

// A failed allocation leaves `ok_` false instead of throwing, and update and finish then report
// failure without touching the null state.
Sha256Hasher::Sha256Hasher() : state_(new (std::nothrow) State) { ok_ = state_ != nullptr; }

Sha256Hasher::~Sha256Hasher() { delete state_; }

bool Sha256Hasher::update(std::string_view bytes) {
    if (!ok_) return false;
    state_->hash.update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return true;
}

std::optional<Sha256Bytes> Sha256Hasher::finish() {
    if (!ok_) return std::nullopt;
    ok_ = false;  // a finished digest takes no more pieces
    return state_->hash.finish();
}

std::optional<std::string> sha256FileHex(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Sha256Hasher hasher;
    std::vector<char> block(1048576);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize got = in.gcount();
        // Reaching the end also sets the fail bit, so only bad() counts as a read error here; the
        // last short block is still hashed. An empty file gives the digest of no bytes.
        if (in.bad()) return std::nullopt;
        if (got > 0 && !hasher.update(std::string_view(block.data(), static_cast<std::size_t>(got))))
            return std::nullopt;
    }
    const std::optional<Sha256Bytes> digest = hasher.finish();
    if (!digest) return std::nullopt;
    return toHexLower(std::string_view(reinterpret_cast<const char*>(digest->data()), digest->size()));
}

bool fileMatchesDigest(const std::filesystem::path& path, std::uint64_t size, std::string_view digestHex) {
    std::error_code error;
    // Looks at the entry itself rather than at a link's target, which is why a link fails the
    // regular-file test.
    const auto status = std::filesystem::symlink_status(path, error);
    if (error || !std::filesystem::is_regular_file(status)) return false;
    // The size is compared first, so a file of the wrong length is refused without reading its
    // content.
    const auto actual = std::filesystem::file_size(path, error);
    if (error || actual != size) return false;
    const std::optional<std::string> digest = sha256FileHex(path);
    return digest && *digest == digestHex;
}

bool hasTrustedCodeSignature(const std::filesystem::path& path) { return platform::hasTrustedCodeSignature(path); }

}  // namespace zemb
