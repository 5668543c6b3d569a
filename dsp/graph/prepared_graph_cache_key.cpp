#include "dsp/graph/prepared_graph_cache_key.hpp"

namespace tallomir::windows {

namespace {

constexpr std::uint64_t kPrime = 0x100000001b3ull;
// Deliberately not the usual FNV-1a offset basis: keys hashed elsewhere must agree with this.
constexpr std::uint64_t kInitialState = 0x14650fb0739d0383ull;

std::uint64_t fold(std::uint64_t h, const std::array<std::uint8_t, 32>& bytes) {
    for (std::uint8_t byte : bytes) h = (h ^ byte) * kPrime;
    return h;
}

bool sameOptional(const OptionalId32& a, const OptionalId32& b) {
    if ((a.present != 0) != (b.present != 0)) return false;
    return a.present == 0 || a.bytes == b.bytes;
}

bool anyNonZero(const std::array<std::uint8_t, 32>& bytes) {
    for (std::uint8_t b : bytes)
        if (b) return true;
    return false;
}

}  // namespace

bool PreparedAudioGraphCacheKey::isValid() const {
    return anyNonZero(graphId) && anyNonZero(formatId) && anyNonZero(policyId) &&
           (!optionalId1.present || anyNonZero(optionalId1.bytes)) &&
           (!optionalId2.present || anyNonZero(optionalId2.bytes));
}

bool PreparedAudioGraphCacheKey::operator==(const PreparedAudioGraphCacheKey& other) const {
    return graphId == other.graphId && formatId == other.formatId && policyId == other.policyId &&
           sameOptional(optionalId1, other.optionalId1) && sameOptional(optionalId2, other.optionalId2);
}

std::uint64_t hashPreparedAudioGraphCacheKey(const PreparedAudioGraphCacheKey& key) {
    std::uint64_t h = kInitialState;
    h = fold(h, key.graphId);
    h = fold(h, key.formatId);
    h = fold(h, key.policyId);
    h = (h ^ 1u) * kPrime;
    if (key.optionalId1.present) h = fold(h, key.optionalId1.bytes);
    h = (h ^ 2u) * kPrime;
    if (key.optionalId2.present) h = fold(h, key.optionalId2.bytes);
    return h;
}

}  // namespace tallomir::windows
