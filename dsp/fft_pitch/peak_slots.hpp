#pragma once
// The two searches of the peak table while a frame's peaks are picked, over a copy of the held
// peaks' frequencies and powers side by side, four at a time: the first held peak near a
// frequency and the first weakest held peak. Each answers exactly as a scan of the table in
// index order with the same comparisons would.

#include <cstdint>

namespace zemb {

class PeakSlots {
public:
    static constexpr std::uint32_t kCapacity = 64;

    std::uint32_t count() const { return held; }
    float power(std::uint32_t slot) const { return powers[slot]; }
    // Records the peak of `slot` (at most count(); count() itself appends).
    void set(std::uint32_t slot, float frequency, float power);
    // The first slot whose |frequency - f| <= reach (false for a NaN either side), else count().
    std::uint32_t findNear(float f, float reach) const;
    // The first slot of the least power, for a non-empty table of powers that are not NaN.
    std::uint32_t findWeakest() const;

private:
    // Zero past count(): the last group of four reads them, and its bits for them are dropped.
    alignas(16) float frequencies[kCapacity]{};
    alignas(16) float powers[kCapacity]{};
    std::uint32_t held = 0;
};

}  // namespace zemb
