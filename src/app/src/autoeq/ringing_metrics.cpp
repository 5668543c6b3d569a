#include "autoeq/ringing_metrics.hpp"

#include "autoeq/ring_analysis_cache.hpp"

#include <algorithm>
#include <array>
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

// Complex response of each section at every grid point, section after section; a section's row
// is worked out the first time it is needed.
class SectionResponses {
public:
    SectionResponses(std::span<const BiquadCoefficients> sections, const GridAngles& g)
        : sections_(sections), angles_(g.angles), values_(sections.size() * angles_.size()),
          done_(sections.size(), false) {}

    // Response of sections first..last-1 together at every point. The phase and the magnitude of
    // one range are asked for one after the other, so the last range's products are kept.
    std::span<const std::complex<double>> products(std::size_t first, std::size_t last) {
        if (productsValid_ && productsFirst_ == first && productsLast_ == last) {
            return products_;
        }
        prepare(first, last);
        products_.resize(angles_.size());
        for (std::size_t i = 0; i < products_.size(); ++i) {
            products_[i] = product(first, last, i);
        }
        productsValid_ = true;
        productsFirst_ = first;
        productsLast_ = last;
        return products_;
    }

private:
    void prepare(std::size_t first, std::size_t last) {
        const std::size_t n = angles_.size();
        for (std::size_t s = first; s < last; ++s) {
            if (!done_[s]) {
                for (std::size_t i = 0; i < n; ++i) {
                    values_[s * n + i] = biquadComplexResponse(sections_[s], angles_[i]);
                }
                done_[s] = true;
            }
        }
    }

    // Not-a-number from the first factor that is not finite on.
    std::complex<double> product(std::size_t first, std::size_t last, std::size_t i) const {
        std::complex<double> h(1.0, 0.0);
        for (std::size_t s = first; s < last; ++s) {
            const BiquadResponse& r = values_[s * angles_.size() + i];
            if (!std::isfinite(r.real) || !std::isfinite(r.imag)) {
                const double nan = std::numeric_limits<double>::quiet_NaN();
                return {nan, nan};
            }
            h *= std::complex<double>(r.real, r.imag);
        }
        return h;
    }

    std::span<const BiquadCoefficients> sections_;
    std::span<const BiquadAngles> angles_;
    std::vector<BiquadResponse> values_;
    std::vector<bool> done_;
    std::vector<std::complex<double>> products_;
    bool productsValid_ = false;
    std::size_t productsFirst_ = 0;
    std::size_t productsLast_ = 0;
};

// The active sections of the bands (or of the single band alone) and their responses on a grid.
struct GridResponses {
    GridResponses(std::span<const EQBand> bands, std::span<const float> grid, double sampleRate,
                  const std::optional<EQBand>& single)
        : sections(activeSections(bands, sampleRate, single)),
          angles(makeGridAngles(std::vector<float>(grid.begin(), grid.end()), sampleRate)), responses(sections, angles) {}
    GridResponses(const GridResponses&) = delete;
    GridResponses& operator=(const GridResponses&) = delete;

    std::vector<BiquadCoefficients> sections;
    GridAngles angles;
    SectionResponses responses;  // refers to the two above
};

// The cascade phase and magnitude of sections first..last-1 together (one band alone, or every
// band), from responses the measures share: each band's response is worked out once per measure.
// Phases are unwrapped, 0 where the argument is not finite.
std::vector<double> cascadePhaseOnGrid(SectionResponses& responses, std::size_t first, std::size_t last) {
    const std::span<const std::complex<double>> h = responses.products(first, last);
    std::vector<double> out(h.size(), 0.0);
    for (std::size_t i = 0; i < h.size(); ++i) {
        const double a = std::atan2(h[i].imag(), h[i].real());
        out[i] = std::isfinite(a) ? a : 0.0;
    }
    unwrapPhases(out);
    return out;
}

// Levels in dB, 0 where the modulus is not finite.
std::vector<double> cascadeMagnitudeDbOnGrid(SectionResponses& responses, std::size_t first, std::size_t last) {
    const std::span<const std::complex<double>> h = responses.products(first, last);
    std::vector<double> out(h.size(), 0.0);
    for (std::size_t i = 0; i < h.size(); ++i) {
        const double m = std::abs(h[i]);
        out[i] = std::isfinite(m) ? 20.0 * std::log10(m + 1e-30) : 0.0;
    }
    return out;
}

// Group delay and bump of sections first..last-1 together (the bands of the same positions), as
// remembered for this grid or measured now.
void addPhaseFigures(RingingMetrics& m, SectionResponses& responses, std::span<const EQBand> bands,
                     std::size_t first, std::size_t last, const GridAngles& g) {
    const std::span<const EQBand> these = bands.subspan(first, last - first);
    std::optional<RememberedFigures> f = findFigures(g, FigureKind::Phase, these);
    if (!f) {
        f = RememberedFigures{maxGroupDelayMs(cascadePhaseOnGrid(responses, first, last), g.grid, g.rate),
                              maxThirdOctaveBump(cascadeMagnitudeDbOnGrid(responses, first, last), g.grid)};
        rememberFigures(g, FigureKind::Phase, these, *f);
    }
    m.groupDelayMs = std::max(m.groupDelayMs, f->first);
    m.bumpDb = std::max(m.bumpDb, f->second);
}

// Group delay and bump of every active band alone and of the cascade, and with decay the bands'
// pole decay: the figures measureRinging and measurePhaseOnGrid share. Returns the active bands.
std::vector<EQBand> addBandAndCascadeFigures(RingingMetrics& m, std::span<const EQBand> bands, const GridAngles& g, bool decay) {
    std::vector<EQBand> active;
    for (const EQBand& band : bands) {
        if (isBandActive(band, g.rate)) {
            active.push_back(band);
        }
    }
    if (active.empty()) {
        return active;
    }
    std::vector<BiquadCoefficients> sections;
    for (const EQBand& band : active) {
        sections.push_back(designBandBiquad(band, g.rate));
    }
    SectionResponses responses(sections, g);
    for (std::size_t s = 0; s < sections.size(); ++s) {
        if (decay) {
            m.decayMs = std::max(m.decayMs, poleDecayMs(sections[s], g.rate));
        }
        addPhaseFigures(m, responses, active, s, s + 1, g);
    }
    addPhaseFigures(m, responses, active, 0, sections.size(), g);
    return active;
}

RingingMetrics measureRingingOn(std::span<const EQBand> bands, const GridAngles& g, bool withTail) {
    RingingMetrics m;
    const std::vector<EQBand> active = addBandAndCascadeFigures(m, bands, g, true);
    if (!active.empty() && withTail) {
        std::optional<RememberedFigures> tail = findFigures(g, FigureKind::Tail, active);
        if (!tail) {
            tail = RememberedFigures{impulseTailDb(active, g.rate), 0.0};
            rememberFigures(g, FigureKind::Tail, active, *tail);
        }
        m.tailDb = tail->first;
    }
    return m;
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
    GridResponses r(bands, grid, sampleRate, single);
    return cascadePhaseOnGrid(r.responses, 0, r.sections.size());
}

std::vector<double> cascadeMagnitudeDbOnGrid(std::span<const EQBand> bands, std::span<const float> grid,
                                             double sampleRate, std::optional<EQBand> single) {
    GridResponses r(bands, grid, sampleRate, single);
    return cascadeMagnitudeDbOnGrid(r.responses, 0, r.sections.size());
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
    return measureRingingOn(bands, makeGridAngles(std::vector<float>(grid.begin(), grid.end()), sampleRate), withTail);
}

RingingMetrics measureRingingAtRates(std::span<const EQBand> bands, std::span<const double> rates) {
    RingingMetrics worst{0.0, 0.0, -kInf, 0.0};
    for (double rate : rates) {
        const GridAngles* cached = checkRateAngles(rate);
        const GridAngles made = cached != nullptr ? GridAngles{} : makeGridAngles(ringAnalysisGrid(rate), rate);
        const GridAngles& g = cached != nullptr ? *cached : made;
        if (g.grid.empty()) {
            worst = {kInf, kInf, kInf, kInf};
            continue;
        }
        keepLarger(worst, measureRingingOn(bands, g, true));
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
    addBandAndCascadeFigures(m, bands, recentGridAngles(g, sampleRate), false);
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
