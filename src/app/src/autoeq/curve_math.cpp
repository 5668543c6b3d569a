#include "autoeq/curve_math.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace zemb {

namespace {
constexpr double kTwoPi = 6.283185307179586;

// One list per thread, keeping its capacity between calls.
std::vector<BiquadCoefficients>& threadScratch() {
    thread_local std::vector<BiquadCoefficients> scratch;
    return scratch;
}

// cos w, sin w, cos 2w and sin 2w of every grid frequency, one row after another.
std::shared_ptr<const std::vector<double>> computeAngles(std::span<const float> grid, double sampleRate) {
    const std::size_t n = grid.size();
    auto angles = std::make_shared<std::vector<double>>(4 * n);
    double* cosW = angles->data();
    double* sinW = cosW + n;
    double* cos2W = sinW + n;
    double* sin2W = cos2W + n;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = static_cast<double>(grid[i]) * kTwoPi / sampleRate;
        cosW[i] = std::cos(w);
        sinW[i] = std::sin(w);
        cos2W[i] = std::cos(2.0 * w);
        sin2W[i] = std::sin(2.0 * w);
    }
    return angles;
}

// The angles of the grid this thread asked for last: a fit asks for the same grid's angles again
// and again (every pass and limit step, every band-set response), and they cost four
// trigonometric calls per point. A grid equal bit for bit has the very same angles.
std::shared_ptr<const std::vector<double>> gridAngles(std::span<const float> grid, double sampleRate) {
    struct Last {
        std::vector<float> grid;
        std::uint64_t rateBits = 0;
        std::shared_ptr<const std::vector<double>> angles;
    };
    thread_local Last last;
    const auto rateBits = std::bit_cast<std::uint64_t>(sampleRate);
    if (last.angles != nullptr && last.rateBits == rateBits && last.grid.size() == grid.size() &&
        (grid.empty() || std::memcmp(last.grid.data(), grid.data(), grid.size_bytes()) == 0)) {
        return last.angles;
    }
    last.angles = computeAngles(grid, sampleRate);
    last.grid.assign(grid.begin(), grid.end());
    last.rateBits = rateBits;
    return last.angles;
}
}  // namespace

// ============================================================================
// Band-set responses
// ============================================================================

void bandsResponseDbInto(std::span<const EQBand> bands, std::span<const float> grid, std::vector<float>& out,
                         double sampleRate) {
    out.assign(grid.size(), 0.0f);
    auto& sections = threadScratch();
    sections.clear();
    for (const EQBand& band : bands) {
        if (band.enabled) {
            sections.push_back(designBandBiquad(band, sampleRate));
        }
    }
    if (sections.empty() || grid.empty()) {
        return;
    }
    // cascadeGainDb of each frequency, with the angles it would compute taken from the table.
    const std::size_t n = grid.size();
    const auto angles = gridAngles(grid, sampleRate);
    const double* cosW = angles->data();
    const double* sinW = cosW + n;
    const double* cos2W = sinW + n;
    const double* sin2W = cos2W + n;
    for (std::size_t i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (const BiquadCoefficients& c : sections) {
            sum += sectionGainDb(c, cosW[i], sinW[i], cos2W[i], sin2W[i]);
        }
        out[i] = sum;
    }
}

std::vector<float> bandsResponseDb(std::span<const EQBand> bands, std::span<const float> grid, double sampleRate) {
    std::vector<float> out;
    bandsResponseDbInto(bands, grid, out, sampleRate);
    return out;
}

float sectionGainDb(const BiquadCoefficients& c, double cw, double sw, double c2w, double s2w) {
    const double nr = c.b0 + c.b1 * cw + c.b2 * c2w;
    const double ni = c.b1 * sw + c.b2 * s2w;
    const double dr = 1.0 + c.a1 * cw + c.a2 * c2w;
    const double di = c.a1 * sw + c.a2 * s2w;
    const double mag = std::sqrt((nr * nr + ni * ni) / (dr * dr + di * di + 1e-30));
    // The tiny term turns a zero magnitude into -600 dB instead of minus infinity.
    return static_cast<float>(20.0 * std::log10(mag + 1e-30));
}

float cascadeGainDb(std::span<const BiquadCoefficients> add, double frequencyHz, double sampleRate,
                    std::span<const BiquadCoefficients> subtract) {
    const double w = frequencyHz * kTwoPi / sampleRate;
    const double cw = std::cos(w);
    const double sw = std::sin(w);
    const double c2w = std::cos(2.0 * w);
    const double s2w = std::sin(2.0 * w);
    auto termDb = [&](const BiquadCoefficients& c) { return sectionGainDb(c, cw, sw, c2w, s2w); };
    float sum = 0.0f;
    for (const auto& c : add) {
        sum += termDb(c);
    }
    for (const auto& c : subtract) {
        sum -= termDb(c);
    }
    return sum;
}

// ============================================================================
// Grids and interpolation
// ============================================================================

std::vector<float> logFrequencyGrid(float lowestHz, float highestHz, std::int32_t count) {
    if (count <= 0) {
        return {};
    }
    if (count == 1) {
        return {lowestHz};  // a single point cannot span the range
    }
    const double l0 = static_cast<double>(std::log10(lowestHz));
    const double l1 = static_cast<double>(std::log10(highestHz));
    std::vector<float> out(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        out[static_cast<std::size_t>(i)] = static_cast<float>(
            std::pow(10.0, l0 + static_cast<double>(i) * (l1 - l0) / static_cast<double>(count - 1)));
    }
    return out;
}

float interpolateCurveLinear(std::span<const float> freqs, std::span<const float> values, float x) {
    if (freqs.empty() || values.empty()) {
        return 0.0f;
    }
    const std::size_t n = std::min(freqs.size(), values.size());
    if (n == 1) {
        return values[0];
    }
    const auto first = freqs.begin();
    const std::size_t k =
        static_cast<std::size_t>(std::lower_bound(first, first + static_cast<std::ptrdiff_t>(n), x) - first);
    if (k == 0) {
        return values[0];
    }
    if (k == n) {
        return values[n - 1];
    }
    const float f0 = freqs[k - 1];
    const float f1 = freqs[k];
    const float y0 = values[k - 1];
    const float y1 = values[k];
    // The floor keeps two equal frequencies from dividing by zero.
    return y0 + (x - f0) / std::max(f1 - f0, 1e-6f) * (y1 - y0);
}

std::vector<float> resampleCurve(std::span<const float> freqs, std::span<const float> values,
                                 std::span<const float> grid) {
    std::vector<float> out(grid.size());
    for (std::size_t i = 0; i < grid.size(); ++i) {
        out[i] = interpolateCurveLinear(freqs, values, grid[i]);
    }
    return out;
}

std::vector<float> normalizeCurveAt(std::span<const float> freqs, std::span<const float> values, float frequencyHz) {
    std::vector<float> out(values.begin(), values.end());
    if (freqs.empty() || out.empty() || !std::isfinite(frequencyHz)) {
        return out;
    }
    const float c = interpolateCurveLinear(freqs, values, frequencyHz);
    if (!std::isfinite(c)) {
        return out;
    }
    for (float& v : out) {
        v -= c;
    }
    return out;
}

std::vector<float> smoothFractionalOctave(std::span<const float> values, std::span<const float> freqs,
                                          float widthOctaves) {
    const std::size_t n = std::min(values.size(), freqs.size());
    std::vector<float> out(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
    if (n == 0) {
        return out;
    }
    std::vector<double> prefix(n + 1, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        prefix[k + 1] = prefix[k] + static_cast<double>(values[k]);
    }
    const float lowFactor = std::pow(2.0f, -widthOctaves / 2.0f);
    const float highFactor = std::pow(2.0f, widthOctaves / 2.0f);
    std::size_t j = 0;
    std::size_t i = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const float f = freqs[k];
        while (j < n && lowFactor * f > freqs[j]) {
            ++j;
        }
        while (i < n && highFactor * f >= freqs[i]) {
            ++i;
        }
        const std::size_t lo = std::min(j, n);
        const std::size_t hi = std::max(std::min(i, n), lo);
        if (hi - lo >= 1) {
            out[k] = static_cast<float>((prefix[hi] - prefix[lo]) / static_cast<double>(hi - lo));
        }
    }
    return out;
}

TrigGrid makeTrigGrid(std::span<const float> grid, double sampleRate) {
    const std::size_t n = grid.size();
    auto angles = gridAngles(grid, sampleRate);
    const double* cosW = angles->data();
    const double* sinW = cosW + n;
    const double* cos2W = sinW + n;
    const double* sin2W = cos2W + n;
    TrigGrid t;
    t.sampleRate = sampleRate;
    t.cosW = {cosW, n};
    t.sinW = {sinW, n};
    t.cos2W = {cos2W, n};
    t.sin2W = {sin2W, n};
    t.angles = std::move(angles);
    return t;
}

// ============================================================================
// Curve arithmetic
// ============================================================================

void addCurvesInto(std::span<const float> a, std::span<const float> b, std::vector<float>& out) {
    const std::size_t n = std::min(a.size(), b.size());
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = a[i] + b[i];
    }
}

std::vector<float> addCurves(std::span<const float> a, std::span<const float> b) {
    std::vector<float> out;
    addCurvesInto(a, b, out);
    return out;
}

std::vector<float> sumCurves(std::span<const float> a, std::span<const float> b) {
    // Callers pass equal lengths; a shorter b is read only as far as it goes.
    std::vector<float> out(a.begin(), a.end());
    for (std::size_t i = 0; i < out.size() && i < b.size(); ++i) {
        out[i] = a[i] + b[i];
    }
    return out;
}

std::vector<float> addScaledCurve(std::span<const float> a, std::span<const float> b, float scale) {
    const std::size_t n = std::min(a.size(), b.size());
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = a[i] + scale * b[i];
    }
    return out;
}

std::vector<float> subtractCurves(std::span<const float> a, std::span<const float> b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = b[i] - a[i];
    }
    return out;
}

std::vector<float> subtractScaledCurve(std::span<const float> a, std::span<const float> b, float scale) {
    const float s = std::clamp(scale, 0.0f, 1.0f);
    const std::size_t n = std::min(a.size(), b.size());
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = a[i] - s * b[i];
    }
    return out;
}

// ============================================================================
// Band table predicates
// ============================================================================

bool isValidBandMove(std::int32_t from, std::int32_t to, bool busy) {
    return !busy && from >= 0 && to >= 0 && from != to;
}

bool isBandDropTarget(std::int32_t from, std::int32_t to, bool busy, bool hovered) {
    return hovered && isValidBandMove(from, to, busy);
}

bool hasChangedBands(std::int32_t count) { return count > 0; }

float previewPreampDb(float first, float second, bool keepFirst) {
    if (!std::isfinite(first) || !std::isfinite(second)) {
        return second;
    }
    return keepFirst ? first : std::min(first, second);
}

}  // namespace zemb
