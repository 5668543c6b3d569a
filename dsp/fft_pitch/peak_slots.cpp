/*
 * Keeps peak frequencies and powers in two parallel arrays and searches them four at a time with
 * SSE. Both searches turn a comparison into a bit mask, cut off bits past the count and take the
 * lowest one, which is the first matching slot.
 */
#include "dsp/fft_pitch/peak_slots.hpp"

#include <emmintrin.h>

#include <bit>

namespace zemb {

void PeakSlots::set(std::uint32_t slot, float frequency, float power) {
    frequencies[slot] = frequency;
    powers[slot] = power;
    // Overwriting an earlier slot leaves the count alone.
    if (slot == held) ++held;
}

std::uint32_t PeakSlots::findNear(float f, float reach) const {
    const __m128 at = _mm_set1_ps(f), limit = _mm_set1_ps(reach);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    for (std::uint32_t i = 0; i < held; i += 4) {
        const __m128 distance = _mm_and_ps(_mm_sub_ps(_mm_load_ps(frequencies + i), at), magnitude);
        // Bits of the slots at and past count() are dropped.
        const std::uint32_t left = held - i;
        // With 6 held and i = 4, two slots are left and the mask is 3; otherwise the zero padding
        // could match a frequency near 0.
        const std::uint32_t hits =
            std::uint32_t(_mm_movemask_ps(_mm_cmple_ps(distance, limit))) & (left >= 4 ? 0xFu : (1u << left) - 1u);
        if (hits != 0) return i + std::uint32_t(std::countr_zero(hits));
    }
    return held;
}

std::uint32_t PeakSlots::findWeakest() const {
    std::uint32_t i = 0;
    float least = powers[0];
    if (held >= 4) {
        __m128 m = _mm_load_ps(powers);
        // The loop leaves i at the first slot outside a full group: 8 when 10 are held.
        for (i = 4; i + 4 <= held; i += 4) m = _mm_min_ps(m, _mm_load_ps(powers + i));
        // Swapping halves, then neighbours, brings the least of the four lanes into the lowest.
        m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
        least = _mm_cvtss_f32(m);
    }
    for (; i < held; ++i) least = powers[i] < least ? powers[i] : least;
    // Without NaNs, the first slot holding the least value is the one a scan that keeps the
    // first of equals finds.
    const __m128 target = _mm_set1_ps(least);
    for (i = 0; i < held; i += 4) {
        const std::uint32_t left = held - i;
        const std::uint32_t hits = std::uint32_t(_mm_movemask_ps(_mm_cmpeq_ps(_mm_load_ps(powers + i), target))) &
                                   (left >= 4 ? 0xFu : (1u << left) - 1u);
        if (hits != 0) return i + std::uint32_t(std::countr_zero(hits));
    }
    return 0;
}

}  // namespace zemb
