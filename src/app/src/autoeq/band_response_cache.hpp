#pragma once
// Band responses already computed on one grid, so that a band the fit asks for
// again (the same set is scored, refitted and stepped many times over) is copied
// instead of recomputed. A band is found only when every field matches bit for
// bit, so a hit gives exactly what computing it again would give. When full, the
// oldest response makes room. Used by one thread at a time: it belongs to the
// TrigGrid of one fitting step.

#include "dsp/eq_band.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace zemb {

class BandResponseCache {
public:
    // A copy starts empty: the store is a private speed-up of its owner.
    BandResponseCache() = default;
    BandResponseCache(const BandResponseCache&) {}
    BandResponseCache& operator=(const BandResponseCache& other);
    BandResponseCache(BandResponseCache&&) = default;
    BandResponseCache& operator=(BandResponseCache&&) = default;
    // Stored response of the band (points values), or nullptr.
    const float* find(const EQBand& band, std::size_t points) const;
    // Place for the band's response of points values, which the caller fills at once.
    float* insert(const EQBand& band, std::size_t points);
    // Forgets every response.
    void clear();

private:
    struct Key {
        std::uint32_t type = 0;
        std::uint32_t freqBits = 0;
        std::uint32_t gainBits = 0;
        std::uint32_t qBits = 0;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const;
    };
    static Key keyOf(const EQBand& band);

    std::unordered_map<Key, std::size_t, KeyHash> slotOf_;
    std::vector<Key> keys_;            // key of every slot in use
    std::unique_ptr<float[]> values_;  // slot after slot, points values each
    std::size_t points_ = 0;
    std::size_t oldest_ = 0;  // slot replaced next once every slot is in use
};

}  // namespace zemb
