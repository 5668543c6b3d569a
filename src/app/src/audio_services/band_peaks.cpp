#include "audio_services/band_peaks.hpp"

#include "audio_services/analysis_kernels.hpp"

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zemb {

namespace {

// A plain pass over a band too long for the tables: the amplitude first, the bins in order.
float peakOfLongBand(const float* mag, std::uint32_t first, std::uint32_t last, float v) {
    for (std::uint32_t k = first; k <= last; ++k) v = std::max(v, mag[k]);
    return v;
}

// Band by band, for the baseline, where building the tables four values at a time costs more than
// it saves. Most bands hold at most four bins: those are read as four bins from the first, held to
// the last (a bin read twice changes no maximum), so the loop takes the same way for every point
// instead of guessing each band's length. The amplitude stays the first operand of every
// comparison, so a NaN magnitude is passed over and a NaN amplitude kept, as a plain loop would.
void readBandByBand(const float* mag, const std::uint32_t* firstBin, const std::uint32_t* lastBin, std::size_t count,
                    const float* interpolated, float* out) {
    for (std::size_t j = 0; j < count; ++j) {
        const std::uint32_t first = firstBin[j], last = lastBin[j];
        float v = interpolated[j];
#if defined(__SSE2__)
        // A longer band four bins at a time, the last four overlapping the others. Each lane
        // starts from the amplitude and keeps it as the operand a NaN yields, so every lane ends
        // as the plain loop would over its bins, and so does their maximum.
        if (last >= first + 4) {
            __m128 peak = _mm_set1_ps(v);
            for (std::uint32_t k = first; k + 3 < last; k += 4) peak = _mm_max_ps(_mm_loadu_ps(mag + k), peak);
            peak = _mm_max_ps(_mm_loadu_ps(mag + last - 3), peak);
            peak = _mm_max_ps(_mm_shuffle_ps(peak, peak, _MM_SHUFFLE(1, 0, 3, 2)), peak);
            peak = _mm_max_ps(_mm_shuffle_ps(peak, peak, _MM_SHUFFLE(2, 3, 0, 1)), peak);
            out[j] = _mm_cvtss_f32(peak);
            continue;
        }
#endif
        v = std::max(v, mag[first]);
        v = std::max(v, mag[std::min(first + 1, last)]);
        v = std::max(v, mag[std::min(first + 2, last)]);
        v = std::max(v, mag[std::min(first + 3, last)]);
        for (std::uint32_t k = first + 4; k <= last; ++k) v = std::max(v, mag[k]);
        out[j] = v;
    }
}

}  // namespace

void BandPeaks::prepare(std::span<const std::uint32_t> first, std::span<const std::uint32_t> last, std::uint32_t half) {
    const std::size_t count = std::min(first.size(), last.size());
    first_ = first.first(count);
    last_ = last.first(count);
    const std::uint32_t empty = half + 1;
    stride_ = half + 2;
    firstWindow_.assign(count, empty);
    secondWindow_.assign(count, empty);
    level_.assign(count, 0);
    longBands_.clear();
    std::uint32_t from[kLevels], to[kLevels];  // entries read straight by the points of each level
    std::fill(std::begin(from), std::end(from), stride_);
    std::fill(std::begin(to), std::end(to), 0u);
    for (std::size_t j = 0; j < count; ++j) {
        if (first[j] >= empty || last[j] < first[j]) continue;
        const std::uint32_t length = last[j] - first[j] + 1;
        const int level = std::bit_width(length) - 1;
        if (level >= kLevels) {
            longBands_.push_back(static_cast<std::uint32_t>(j));
            continue;
        }
        level_[j] = static_cast<std::uint8_t>(level);
        firstWindow_[j] = first[j];
        secondWindow_[j] = last[j] + 1 - (1u << level);
        from[level] = std::min(from[level], first[j]);
        to[level] = std::max(to[level], secondWindow_[j] + 1);
    }
    // A level is built where its own points read it and where the level above reads it (the
    // above's entries k and k + its half-width).
    for (int level = kLevels - 1; level >= 1; --level) {
        buildFrom_[level] = from[level];
        buildTo_[level] = to[level];
        if (level + 1 < kLevels && buildTo_[level + 1] > buildFrom_[level + 1]) {
            buildFrom_[level] = std::min(buildFrom_[level], buildFrom_[level + 1]);
            buildTo_[level] = std::max(buildTo_[level], buildTo_[level + 1] + (1u << level));
        }
        buildTo_[level] = std::min(buildTo_[level], stride_);
    }
    tables_.resize(static_cast<std::size_t>(kLevels - 1) * stride_);
}

void BandPeaks::read(const float* mag, const float* interpolated, float* out) {
    const SpectrumKernels& kernels = spectrumKernels();
    if (&kernels == &spectrum_wide::kBaseline) {
        readBandByBand(mag, first_.data(), last_.data(), first_.size(), interpolated, out);
        return;
    }
    const float* levels[kLevels] = {mag};
    for (int level = 1; level < kLevels; ++level) {
        float* table = tables_.data() + static_cast<std::size_t>(level - 1) * stride_;
        levels[level] = table;
        const float* below = levels[level - 1];
        // The larger of two window maxima is the maximum of the bins both cover, whatever order
        // the bins come in, so the window maxima are those of a plain loop.
        const std::uint32_t from = buildFrom_[level];
        if (buildTo_[level] > from)
            kernels.pairMaxima(below + from, 1u << (level - 1), buildTo_[level] - from, table + from);
    }
    const std::size_t count = level_.size();
    for (std::size_t j = 0; j < count; ++j) {
        const float* table = levels[level_[j]];
        float v = interpolated[j];
        v = std::max(v, table[firstWindow_[j]]);
        v = std::max(v, table[secondWindow_[j]]);
        out[j] = v;
    }
    for (const std::uint32_t j : longBands_) out[j] = peakOfLongBand(mag, first_[j], last_[j], interpolated[j]);
}

}  // namespace zemb
