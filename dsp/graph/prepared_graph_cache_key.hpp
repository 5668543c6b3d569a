#pragma once
// The key of the prepared-graph cache: the identities a graph was built from. Compared and
// hashed by content; the bytes of an absent optional id take part in neither.

#include <array>
#include <cstdint>

namespace tallomir::windows {

struct OptionalId32 {
    std::array<std::uint8_t, 32> bytes{};
    std::uint8_t present = 0;  // 0 absent, non-zero present
};

struct PreparedAudioGraphCacheKey {
    std::array<std::uint8_t, 32> graphId{};
    std::array<std::uint8_t, 32> formatId{};
    std::array<std::uint8_t, 32> policyId{};
    OptionalId32 optionalId1;
    OptionalId32 optionalId2;

    // Every mandatory id and every present optional id has a non-zero byte.
    bool isValid() const;
    bool operator==(const PreparedAudioGraphCacheKey& other) const;
};

// FNV-1a over exactly the bytes equality reads, with section tags between the optional ids.
std::uint64_t hashPreparedAudioGraphCacheKey(const PreparedAudioGraphCacheKey& key);

struct PreparedAudioGraphCacheKeyHash {
    std::size_t operator()(const PreparedAudioGraphCacheKey& key) const {
        return static_cast<std::size_t>(hashPreparedAudioGraphCacheKey(key));
    }
};

struct PreparedAudioGraphCacheKeyEqual {
    bool operator()(const PreparedAudioGraphCacheKey& a, const PreparedAudioGraphCacheKey& b) const { return a == b; }
};

}  // namespace tallomir::windows
