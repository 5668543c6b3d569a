#include "autoeq/band_response_cache.hpp"

#include <bit>

namespace zemb {

namespace {
// Catches the repeats of nearby steps (a larger store caught few more); 256 responses of a
// 512-point grid take half a megabyte.
constexpr std::size_t kSlots = 256;
}  // namespace

BandResponseCache& BandResponseCache::operator=(const BandResponseCache& other) {
    if (this != &other) {
        clear();
    }
    return *this;
}

BandResponseCache::Key BandResponseCache::keyOf(const EQBand& band) {
    return {static_cast<std::uint32_t>(band.type), std::bit_cast<std::uint32_t>(band.freqHz),
            std::bit_cast<std::uint32_t>(band.gainDb), std::bit_cast<std::uint32_t>(band.q)};
}

std::size_t BandResponseCache::KeyHash::operator()(const Key& k) const {
    std::uint64_t h = k.type;
    for (std::uint32_t part : {k.freqBits, k.gainBits, k.qBits}) {
        h = (h ^ part) * 0x100000001B3ull;
        h ^= h >> 29;
    }
    return static_cast<std::size_t>(h);
}

const float* BandResponseCache::find(const EQBand& band, std::size_t points) const {
    if (points != points_) {
        return nullptr;
    }
    const auto it = slotOf_.find(keyOf(band));
    return it == slotOf_.end() ? nullptr : values_.get() + it->second * points_;
}

float* BandResponseCache::insert(const EQBand& band, std::size_t points) {
    if (points != points_) {
        clear();
        points_ = points;
    }
    const Key key = keyOf(band);
    if (const auto it = slotOf_.find(key); it != slotOf_.end()) {
        return values_.get() + it->second * points_;
    }
    if (values_ == nullptr) {
        // Left uninitialised: every slot is filled by its caller before it is read.
        values_ = std::make_unique_for_overwrite<float[]>(kSlots * points_);
    }
    std::size_t slot = keys_.size();
    if (slot < kSlots) {
        keys_.push_back(key);
    } else {
        slot = oldest_;
        oldest_ = (oldest_ + 1) % kSlots;
        slotOf_.erase(keys_[slot]);
        keys_[slot] = key;
    }
    slotOf_.emplace(key, slot);
    return values_.get() + slot * points_;
}

void BandResponseCache::clear() {
    slotOf_.clear();
    keys_.clear();
    values_.reset();
    points_ = 0;
    oldest_ = 0;
}

}  // namespace zemb
