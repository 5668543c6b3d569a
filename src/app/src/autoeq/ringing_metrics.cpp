#include "autoeq/ringing_metrics.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace zemb {

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kInf = std::numeric_limits<double>::infinity();

bool isGainType(EQFilterType type) {
    return type == EQFilterType::Peaking || type == EQFilterType::LowShelf || type == EQFilterType::HighShelf;
}

bool goodRate(double rate) { return std::isfinite(rate) && rate > 0.0; }

// Product of the complex responses of the active sections at one frequency.
std::complex<double> cascadeResponse(std::span<const BiquadCoefficients> sections, float frequencyHz,
                                     double sampleRate) {
    std::complex<double> h(1.0, 0.0);
    for (const auto& c : sections) {
        const BiquadResponse r = biquadComplexResponse(c, static_cast<double>(frequencyHz), sampleRate);
        if (!std::isfinite(r.real) || !std::isfinite(r.imag)) {
            const double nan = std::numeric_limits<double>::quiet_NaN();
            return {nan, nan};
        }
        h *= std::complex<double>(r.real, r.imag);
    }
    return h;
}

std::vector<BiquadCoefficients> activeSections(std::span<const EQBand> bands, double sampleRate,
                                               const std::optional<EQBand>& single) {
    std::vector<BiquadCoefficients> sections;
    if (single) {
        if (isBandActive(*single, sampleRate)) {
            sections.push_back(designBandBiquad(*single, sampleRate));
        }
        return sections;
    }
    for (const EQBand& band : bands) {
        if (isBandActive(band, sampleRate)) {
            sections.push_back(designBandBiquad(band, sampleRate));
        }
    }
    return sections;
}

double wrapToPi(double x) {
    while (x > kPi) {
        x -= 2.0 * kPi;
    }
    while (x < -kPi) {
        x += 2.0 * kPi;
    }
    return x;
}

void unwrapPhases(std::vector<double>& phases) {
    for (std::size_t i = 1; i < phases.size(); ++i) {
        const double d = phases[i] - phases[i - 1];
        // A step that is not finite cannot be unwrapped; keep it as it is.
        if (std::isfinite(d) && std::fabs(d) < 1e12) {
            phases[i] = wrapToPi(d) + phases[i - 1];
        }
    }
}

void keepLarger(RingingMetrics& into, const RingingMetrics& m) {
    into.groupDelayMs = std::max(into.groupDelayMs, m.groupDelayMs);
    into.decayMs = std::max(into.decayMs, m.decayMs);
    into.tailDb = std::max(into.tailDb, m.tailDb);
    into.bumpDb = std::max(into.bumpDb, m.bumpDb);
}

// Phase and magnitude figures of one response on a grid.
void addPhaseFigures(RingingMetrics& m, std::span<const EQBand> bands, std::span<const float> grid, double rate,
                     const std::optional<EQBand>& single) {
    const auto phases = cascadePhaseOnGrid(bands, grid, rate, single);
    const auto levels = cascadeMagnitudeDbOnGrid(bands, grid, rate, single);
    m.groupDelayMs = std::max(m.groupDelayMs, maxGroupDelayMs(phases, grid, rate));
    m.bumpDb = std::max(m.bumpDb, maxThirdOctaveBump(levels, grid));
}
}  // namespace

// ============================================================================
// Single measures
// ============================================================================

bool isBandActive(const EQBand& band, double sampleRate) {
    if (!band.enabled) {
        return false;
    }
    if (isGainType(band.type) && !(std::fabs(band.gainDb) > 1e-6f)) {
        return false;
    }
    if (!std::isfinite(band.freqHz) || !std::isfinite(band.gainDb) || !std::isfinite(band.q)) {
        return false;
    }
    return band.freqHz > 0.0f && band.q > 0.0f && goodRate(sampleRate);
}

std::vector<float> ringAnalysisGrid(double sampleRate) {
    if (!goodRate(sampleRate)) {
        return {};
    }
    const float top = std::min(static_cast<float>(0.49 * sampleRate), 20000.0f);
    if (!(top > 20.0f)) {
        return {};
    }
    const double l0 = static_cast<double>(std::log(20.0f));
    const double l1 = static_cast<double>(std::log(top));
    std::vector<float> grid(2048);
    for (std::size_t i = 0; i < grid.size(); ++i) {
        grid[i] = static_cast<float>(std::exp(l0 + static_cast<double>(i) / 2047.0 * (l1 - l0)));
    }
    return grid;
}

std::vector<double> cascadePhaseOnGrid(std::span<const EQBand> bands, std::span<const float> grid, double sampleRate,
                                       std::optional<EQBand> single) {
    const auto sections = activeSections(bands, sampleRate, single);
    std::vector<double> phases(grid.size(), 0.0);
    for (std::size_t i = 0; i < grid.size(); ++i) {
        const auto h = cascadeResponse(sections, grid[i], sampleRate);
        const double a = std::atan2(h.imag(), h.real());
        phases[i] = std::isfinite(a) ? a : 0.0;
    }
    unwrapPhases(phases);
    return phases;
}

std::vector<double> cascadeMagnitudeDbOnGrid(std::span<const EQBand> bands, std::span<const float> grid,
                                             double sampleRate, std::optional<EQBand> single) {
    const auto sections = activeSections(bands, sampleRate, single);
    std::vector<double> levels(grid.size(), 0.0);
    for (std::size_t i = 0; i < grid.size(); ++i) {
        const double m = std::abs(cascadeResponse(sections, grid[i], sampleRate));
        levels[i] = std::isfinite(m) ? 20.0 * std::log10(m + 1e-30) : 0.0;
    }
    return levels;
}

double maxGroupDelayMs(std::span<const double> phases, std::span<const float> grid, double sampleRate) {
    const std::size_t n = std::min(phases.size(), grid.size());
    if (n < 2 || !goodRate(sampleRate)) {
        return 0.0;
    }
    double worst = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t a = i == 0 ? 0 : i - 1;
        const std::size_t b = i + 1 < n ? i + 1 : n - 1;
        const double df = static_cast<double>(grid[b]) - static_cast<double>(grid[a]);
        if (!(std::isfinite(df) && df > 0.0)) {
            continue;
        }
        const double delay = -(phases[b] - phases[a]) / (df * 2.0 * kPi / sampleRate);
        if (std::isfinite(delay)) {
            worst = std::max(worst, std::fabs(delay) * 1000.0 / sampleRate);
        }
    }
    return worst;
}

double maxThirdOctaveBump(std::span<const double> levels, std::span<const float> grid) {
    const std::size_t n = std::min(levels.size(), grid.size());
    std::vector<double> prefix(n + 1, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        prefix[k + 1] = prefix[k] + levels[k];
    }
    const double lowFactor = std::pow(2.0, -1.0 / 6.0);
    const double highFactor = std::pow(2.0, 1.0 / 6.0);
    double worst = 0.0;
    std::size_t j = 0;
    std::size_t i = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double f = grid[k];
        if (!(std::isfinite(f) && f > 0.0)) {
            continue;
        }
        while (j < n && static_cast<double>(grid[j]) < f * lowFactor) {
            ++j;
        }
        while (i < n && static_cast<double>(grid[i]) <= f * highFactor) {
            ++i;
        }
        const std::size_t a = std::min(k, j);
        const std::size_t b = std::max(std::min(i, n), a + 1);
        const double mean = (prefix[b] - prefix[a]) / static_cast<double>(b - a);
        worst = std::max(worst, levels[k] - mean);
    }
    return worst;
}

double poleDecayMs(const BiquadCoefficients& c, double sampleRate) {
    const std::complex<double> root = std::sqrt(std::complex<double>(c.a1 * c.a1 - 4.0 * c.a2, 0.0));
    const std::complex<double> p1 = (-c.a1 + root) / 2.0;
    const std::complex<double> p2 = (-c.a1 - root) / 2.0;
    const double r = std::max(std::abs(p1), std::abs(p2));
    if (!(std::isfinite(r) && r > 0.0)) {
        return 0.0;
    }
    if (r >= 1.0) {
        return kInf;
    }
    return std::log(0.001) / std::log(r) * 1000.0 / sampleRate;
}

double impulseTailDb(std::span<const EQBand> bands, double sampleRate) {
    const auto sections = activeSections(bands, sampleRate, std::nullopt);
    if (sections.empty()) {
        return 0.0;
    }
    std::vector<double> z1(sections.size(), 0.0);
    std::vector<double> z2(sections.size(), 0.0);
    double total = 0.0;
    double tail = 0.0;
    for (int t = 0; t < 4096; ++t) {
        double x = t == 0 ? 1.0 : 0.0;
        for (std::size_t s = 0; s < sections.size(); ++s) {
            const auto& c = sections[s];
            const double y = c.b0 * x + z1[s];
            z1[s] = c.b1 * x - c.a1 * y + z2[s];
            z2[s] = c.b2 * x - c.a2 * y;
            x = y;
        }
        if (!std::isfinite(x)) {
            return kInf;
        }
        total += x * x;
        if (t >= 3072) {
            tail += x * x;
        }
    }
    if (std::isfinite(total) && total > 0.0) {
        return 10.0 * std::log10(std::max(tail / total, 1e-30));
    }
    return kInf;
}

// ============================================================================
// Whole measurements
// ============================================================================

RingingMetrics measureRinging(std::span<const EQBand> bands, std::span<const float> grid, double sampleRate,
                              bool withTail) {
    RingingMetrics m;
    bool anyActive = false;
    for (const EQBand& band : bands) {
        if (!isBandActive(band, sampleRate)) {
            continue;
        }
        anyActive = true;
        m.decayMs = std::max(m.decayMs, poleDecayMs(designBandBiquad(band, sampleRate), sampleRate));
        addPhaseFigures(m, bands, grid, sampleRate, band);
    }
    if (anyActive) {
        addPhaseFigures(m, bands, grid, sampleRate, std::nullopt);
        if (withTail) {
            m.tailDb = impulseTailDb(bands, sampleRate);
        }
    }
    return m;
}

RingingMetrics measureRingingAtRates(std::span<const EQBand> bands, std::span<const double> rates) {
    RingingMetrics worst{0.0, 0.0, -kInf, 0.0};
    for (double rate : rates) {
        const auto grid = ringAnalysisGrid(rate);
        if (grid.empty()) {
            worst = {kInf, kInf, kInf, kInf};
            continue;
        }
        keepLarger(worst, measureRinging(bands, grid, rate, true));
    }
    if (worst.tailDb == -kInf) {
        worst.tailDb = 0.0;
    }
    return worst;
}

RingingMetrics measurePhaseOnGrid(std::span<const EQBand> bands, std::span<const float> grid, double sampleRate) {
    RingingMetrics m;
    if (grid.empty() || !goodRate(sampleRate)) {
        return m;
    }
    if (std::none_of(bands.begin(), bands.end(), [&](const EQBand& b) { return isBandActive(b, sampleRate); })) {
        return m;
    }
    std::vector<float> thinned;
    std::span<const float> g = grid;
    if (grid.size() > 256) {
        // The quick check looks at most at 256 points.
        thinned.resize(256);
        for (std::size_t k = 0; k < 256; ++k) {
            const auto index =
                static_cast<std::size_t>(static_cast<double>(k) / 255.0 * static_cast<double>(grid.size() - 1));
            thinned[k] = grid[index];
        }
        g = thinned;
    }
    for (const EQBand& band : bands) {
        if (isBandActive(band, sampleRate)) {
            addPhaseFigures(m, bands, g, sampleRate, band);
        }
    }
    addPhaseFigures(m, bands, g, sampleRate, std::nullopt);
    return m;
}

RingingMetrics measurePhaseAtRates(std::span<const EQBand> bands, std::span<const float> grid,
                                   std::span<const double> rates) {
    RingingMetrics worst;
    for (double rate : rates) {
        if (grid.empty() || !goodRate(rate)) {
            worst.groupDelayMs = kInf;
            worst.decayMs = kInf;
            worst.bumpDb = kInf;
            continue;
        }
        keepLarger(worst, measurePhaseOnGrid(bands, grid, rate));
    }
    return worst;
}

// ============================================================================
// Verdicts
// ============================================================================

bool withinRingLimits(const RingingMetrics& m, double threshold) {
    if (!(std::isfinite(threshold) && threshold > 0.0)) {
        return false;
    }
    if (!std::isfinite(m.groupDelayMs) || !std::isfinite(m.decayMs) || !std::isfinite(m.bumpDb)) {
        return false;
    }
    if (m.groupDelayMs == 0.0 && m.decayMs == 0.0 && m.bumpDb == 0.0) {
        return true;
    }
    return m.groupDelayMs <= threshold + 1e-9 && m.decayMs <= 20.0 * threshold + 1e-9 &&
           m.bumpDb <= 2.5 * threshold + 1e-9;
}

bool passesRingCheck(const RingingMetrics& m, double threshold) {
    if (!withinRingLimits(m, threshold) || !std::isfinite(m.tailDb)) {
        return false;
    }
    if (m.groupDelayMs == 0.0 && m.decayMs == 0.0 && m.tailDb == 0.0 && m.bumpDb == 0.0) {
        return true;
    }
    return m.tailDb <= 10.0 * std::log10(threshold / 1.6) - 3.0 + 1e-9;
}

}  // namespace zemb
