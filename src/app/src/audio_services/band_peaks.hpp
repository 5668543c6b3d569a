#pragma once
// The band-peak read of the grid spectra: each grid point's interpolated amplitude raised to the
// largest magnitude of its band. Bands are runs of bins; each is read as two windows of a
// power-of-two length that together cover it exactly, from tables of window maxima built once
// per transform, so a point costs two reads whatever its band's length. On the baseline vector
// path, where the tables cost more than they save, each band is read bin by bin instead; both give
// the same bits.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zemb {

// Owned by one thread (the analysis keeps one per thread with its grid).
class BandPeaks {
public:
    // Bands [first[j], last[j]] of magnitudes of bins 0..half; an empty band names the slot after
    // the last bin (minus infinity) as both ends. The bands are read where they are, so they must
    // stay in place and unchanged until the next prepare.
    void prepare(std::span<const std::uint32_t> first, std::span<const std::uint32_t> last, std::uint32_t half);
    // out[j] = interpolated[j] raised to the largest magnitude of band j. A NaN magnitude is passed
    // over and a NaN amplitude kept, and the result has the bits of a plain loop over the band's
    // bins in order (magnitudes are never -0, so equal values have equal bits). `mag` holds
    // half + 2 values.
    void read(const float* mag, const float* interpolated, float* out);

private:
    static constexpr int kLevels = 5;  // windows of 1, 2, 4, 8 and 16 bins
    std::span<const std::uint32_t> first_, last_;             // per point: its band
    std::vector<std::uint32_t> firstWindow_, secondWindow_;  // per point: where its two windows start
    std::vector<std::uint8_t> level_;                         // per point: the windows' level
    std::vector<std::uint32_t> longBands_;                    // points whose band is longer than two widest windows
    std::uint32_t buildFrom_[kLevels] = {}, buildTo_[kLevels] = {};  // entries of each level the reads need
    std::uint32_t stride_ = 0;
    std::vector<float> tables_;  // levels 1.. one after another, stride_ entries each
};

}  // namespace zemb
