#include "autoeq/gain_solver.hpp"

#include "autoeq/band_limits.hpp"
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/shelf_bounds.hpp"
#include "autoeq/weighted_sums.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zemb {

GainFitOptions makeGainFitOptions(const OptimizerOptions& options, std::int32_t cap) {
    GainFitOptions g;
    g.iterations = (cap > 0 && cap < options.irlsIterations) ? cap : options.irlsIterations;
    g.peakWeighting = options.peakWeighting;
    g.finalExponent = 8.0;
    g.freezeRounds = 2;
    g.relinearizeDb = 1.5f;
    return g;
}

void unitGainResponse(const TrigGrid& trig, EQBand band, std::vector<float>& column) {
    band.enabled = true;
    column.resize(trig.size(), 0.0f);
    if (std::fabs(band.gainDb) > 0.5f) {
        bandResponseInto(trig, band, column);
        for (float& v : column) {
            v /= band.gainDb;
        }
    } else {
        band.gainDb = 1.0f;
        bandResponseInto(trig, band, column);
    }
}

namespace {

// One refit: the problem on the first n grid points, each band's column per dB of gain, and the
// buffers every iteration reuses. Its steps run in the order refitGains calls them.
class GainRefit {
public:
    GainRefit(std::span<const float> c, std::span<const float> g, const TrigGrid& trig, std::vector<EQBand>& bands,
              const AutoEQSettings& settings, const GainFitOptions& options)
        : c(c),
          g(g),
          trig(trig),
          bands(bands),
          settings(settings),
          options(options),
          n(g.size()),
          count(bands.size()),
          range(fitRangeSettings(settings, g, bands)),
          bounds(computeShelfBounds(c, g, settings, bands, false)),
          stride(paddedStride(count)) {}

    void prepareColumns();
    // The fit of the current gains, and each in-range point's weight for this iteration.
    void weighPoints(std::int32_t it, std::int32_t iterations);
    // Solves the weighted normal equations; bands whose gain a limit clamps are frozen at it and
    // the others solved again, up to the freeze rounds.
    void solveWithFreezing();
    // Scores the gains just solved and keeps them when they are the best so far.
    void keepBestScore();
    void thawBands() { std::fill(frozen.begin(), frozen.end(), 0); }
    // The bands take the solved gains; a band whose gain moved far gets its column again.
    void relinearize();
    // Leaves the best gains in the bands and returns their exact score.
    float finish();

private:
    void storeColumn(std::size_t j) {
        for (std::size_t k : inRangePoints) {
            pointRows[k * count + j] = columns[j][k];
        }
    }
    void sumNormalEquations(bool allActive, std::size_t q);
    bool solveNormalEquations(std::size_t q);
    // Clamps the solution into the bands' gains; true when a band was frozen by a clamp.
    bool takeSolution(std::size_t q, std::int32_t solveCount);

    const std::span<const float> c;
    const std::span<const float> g;
    const TrigGrid& trig;
    std::vector<EQBand>& bands;
    const AutoEQSettings& settings;
    const GainFitOptions& options;
    const std::size_t n;
    const std::size_t count;
    const AutoEQSettings range;
    const ShelfBounds bounds;
    const std::size_t stride;  // a row of the sums, padded to whole groups of four

    std::vector<char> inRange;
    std::vector<double> weight;
    std::vector<std::vector<float>> columns;
    std::vector<float> columnGain;
    std::vector<double> coef;
    // The in-range points and, point after point, every band's column value there as a double.
    std::vector<std::size_t> inRangePoints;
    std::vector<double> pointRows;
    std::vector<double> best;
    float bestScore = kNoScore;

    std::vector<float> fit;
    std::vector<float> residual;
    std::vector<char> frozen;
    std::vector<std::size_t> active;
    std::vector<std::size_t> frozenList;
    std::vector<double> pointWeight;
    std::vector<double> rhs;
    std::vector<double> normal;
    std::vector<double> sums;
    std::vector<double> row;
};

void GainRefit::prepareColumns() {
    inRange.resize(n);
    weight.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        inRange[k] = range.minFreqHz <= g[k] && g[k] <= range.maxFreqHz;
        weight[k] = frequencyWeight(g[k]);
    }

    columns.resize(count);
    columnGain.resize(count);
    coef.resize(count);
    for (std::size_t j = 0; j < count; ++j) {
        unitGainResponse(trig, bands[j], columns[j]);
        columnGain[j] = bands[j].gainDb;
        coef[j] = bands[j].gainDb;
    }
    for (std::size_t k = 0; k < n; ++k) {
        if (inRange[k]) {
            inRangePoints.push_back(k);
        }
    }
    // Point after point, so each row is written in one go.
    pointRows.resize(n * count + kRowsPadding);
    for (std::size_t k : inRangePoints) {
        double* point = pointRows.data() + k * count;
        for (std::size_t j = 0; j < count; ++j) {
            point[j] = columns[j][k];
        }
    }
    best = coef;

    fit.resize(n);
    residual.resize(n);
    frozen.assign(count, 0);
    pointWeight.resize(n);
}

void GainRefit::weighPoints(std::int32_t it, std::int32_t iterations) {
    // Band after band over the whole grid: each point still sums its bands in order.
    std::fill(fit.begin(), fit.end(), 0.0f);
    for (std::size_t j = 0; j < count; ++j) {
        addScaledColumn(fit, columns[j].data(), coef[j], n);
    }
    const bool reweight = options.peakWeighting && iterations > 1;
    double exponent = 2.0;
    double m = 1e-6;
    if (reweight) {
        exponent = (options.finalExponent - 2.0) * it / (iterations - 1) + 2.0;
        for (std::size_t k = 0; k < n; ++k) {
            if (inRange[k]) {
                const double v = weight[k] * std::fabs(static_cast<double>(c[k]) - static_cast<double>(fit[k]));
                m = std::max(m, v);
            }
        }
    }
    // Many points sit at the floor of the clamp, and pow(1, p) and pow(x, 0) are
    // exactly 1: those factors need no pow of their own.
    const double power = exponent - 2.0;
    const double floorFactor = std::clamp(std::pow(0.05, power), 0.01, 1.0);
    // Below this level pow(e, p) is under the 0.01 the factor is clamped to, with a margin far
    // beyond pow's rounding: those points take 0.01 without a pow.
    const double clampedBelow = power > 0.0 ? std::pow(0.01, 1.0 / power) * (1.0 - 1e-9) : 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        if (!inRange[k]) {
            continue;
        }
        double w = weight[k] * weight[k];
        if (reweight) {
            const double e = weight[k] * std::fabs(static_cast<double>(c[k]) - static_cast<double>(fit[k])) / m;
            const double cc = std::clamp(e, 0.05, 1.0);
            if (cc == 0.05) {
                w *= floorFactor;
            } else if (cc < clampedBelow) {
                w *= 0.01;
            } else if (cc != 1.0 && power != 0.0) {
                w *= std::clamp(std::pow(cc, power), 0.01, 1.0);
            }
        }
        pointWeight[k] = w;
    }
}

void GainRefit::solveWithFreezing() {
    std::int32_t solveCount = 0;
    for (;;) {
        active.clear();
        frozenList.clear();
        for (std::size_t j = 0; j < count; ++j) {
            (frozen[j] ? frozenList : active).push_back(j);
        }
        const std::size_t q = active.size();
        if (q == 0) {
            break;
        }
        const bool allActive = q == count;
        sumNormalEquations(allActive, q);
        if (!solveNormalEquations(q)) {
            break;
        }
        const bool froze = takeSolution(q, solveCount);
        if (!froze) {
            break;
        }
        ++solveCount;
    }
}

void GainRefit::sumNormalEquations(bool allActive, std::size_t q) {
    // Normal equations, upper triangle, and their right side, summed point by point in grid
    // order. Only the first solve of an iteration, with every band, sums the matrix (rows padded
    // to whole groups of four for the wide sums): a solve with frozen bands takes the same sums
    // of its own bands from it, as the weights and columns stay until the iteration ends, and
    // sums only its right side, two points at a time (each sum still adds its terms one at a
    // time in that order).
    rhs.assign(stride, 0.0);
    if (allActive) {
        sums.assign(count * stride, 0.0);
        addPointProductsOfPoints(sums.data(), stride, count, pointRows.data(), inRangePoints, pointWeight.data(),
                                 c.data(), rhs.data());
        return;
    }
    row.assign(2 * stride, 0.0);
    auto loadPoint = [&](std::size_t k, double* into) {
        const double* point = pointRows.data() + k * count;
        double t = c[k];
        for (const std::size_t j : frozenList) {
            t -= point[j] * coef[j];
        }
        for (std::size_t ai = 0; ai < q; ++ai) {
            into[ai] = point[active[ai]];
        }
        return t;
    };
    double* row0 = row.data();
    double* row1 = row.data() + stride;
    std::size_t r = 0;
    for (; r + 1 < inRangePoints.size(); r += 2) {
        const std::size_t k0 = inRangePoints[r];
        const std::size_t k1 = inRangePoints[r + 1];
        const double t0 = loadPoint(k0, row0);
        const double t1 = loadPoint(k1, row1);
        const double w0 = pointWeight[k0];
        const double w1 = pointWeight[k1];
        addScaledPointPair(rhs.data(), q, row0, w0, t0, row1, w1, t1);
    }
    for (; r < inRangePoints.size(); ++r) {
        const std::size_t k = inRangePoints[r];
        const double t = loadPoint(k, row0);
        const double w = pointWeight[k];
        for (std::size_t ai = 0; ai < q; ++ai) {
            rhs[ai] += t * (row0[ai] * w);
        }
    }
}

bool GainRefit::solveNormalEquations(std::size_t q) {
    normal.resize(q * q);
    for (std::size_t ai = 0; ai < q; ++ai) {
        const double* sumRow = sums.data() + active[ai] * stride;
        for (std::size_t bi = ai; bi < q; ++bi) {
            normal[ai * q + bi] = sumRow[active[bi]];
        }
    }
    double trace = 0.0;
    for (std::size_t ai = 0; ai < q; ++ai) {
        trace += normal[ai * q + ai];
    }
    const double ridge = std::max(trace / static_cast<double>(q) * 0.001, 1e-9);
    for (std::size_t ai = 0; ai < q; ++ai) {
        normal[ai * q + ai] += ridge;
        for (std::size_t bi = 0; bi < ai; ++bi) {
            normal[ai * q + bi] = normal[bi * q + ai];
        }
    }
    return solveLinearSystem(normal, std::span(rhs).first(q));
}

bool GainRefit::takeSolution(std::size_t q, std::int32_t solveCount) {
    const std::vector<double>& x = rhs;
    bool froze = false;
    for (std::size_t ai = 0; ai < q; ++ai) {
        const std::size_t j = active[ai];
        const float g0 = static_cast<float>(x[ai]);
        const float g1 = limitBandGain(g0, bands[j].freqHz, settings);
        const float g2 = clampShelfGain(g1, bands[j].type, bounds);
        coef[j] = g2;
        if (solveCount < options.freezeRounds && std::fabs(g2 - g0) > 1e-4f) {
            frozen[j] = 1;
            froze = true;
        }
    }
    return froze;
}

void GainRefit::keepBestScore() {
    std::copy(c.begin(), c.end(), residual.begin());
    for (std::size_t j = 0; j < count; ++j) {
        addScaledColumn(residual, columns[j].data(), -coef[j], n);
    }
    const float s = scoreResidual(residual, g, weight, range);
    if (s < bestScore) {
        bestScore = s;
        best = coef;
    }
}

void GainRefit::relinearize() {
    for (std::size_t j = 0; j < count; ++j) {
        bands[j].gainDb = static_cast<float>(coef[j]);
        if (std::fabs(bands[j].gainDb - columnGain[j]) > options.relinearizeDb) {
            unitGainResponse(trig, bands[j], columns[j]);
            columnGain[j] = bands[j].gainDb;
            storeColumn(j);
        }
    }
}

float GainRefit::finish() {
    for (std::size_t j = 0; j < count; ++j) {
        bands[j].gainDb = static_cast<float>(best[j]);
    }
    const auto response = bandSetResponse(trig, bands);
    for (std::size_t k = 0; k < n; ++k) {
        residual[k] = c[k] - response[k];
    }
    return scoreResidual(residual, g, weight, range);
}

}  // namespace

float refitGains(std::span<const float> correction, std::span<const float> grid, const TrigGrid& trig,
                 std::vector<EQBand>& bands, const AutoEQSettings& settings, const GainFitOptions& options) {
    const std::size_t n = std::min({correction.size(), grid.size(), trig.size()});
    const std::size_t count = bands.size();
    if (n == 0 || count == 0) {
        return kNoScore;
    }
    GainRefit refit(correction.first(n), grid.first(n), trig, bands, settings, options);
    refit.prepareColumns();
    const std::int32_t iterations = options.peakWeighting ? std::clamp(options.iterations, 2, 32) : 1;
    for (std::int32_t it = 0; it < iterations; ++it) {
        refit.weighPoints(it, iterations);
        refit.solveWithFreezing();
        refit.keepBestScore();
        refit.thawBands();
        if (it + 1 == iterations) {
            break;  // no later iteration reads the columns
        }
        refit.relinearize();
    }
    return refit.finish();
}

bool solveLinearSystem(std::span<double> a, std::span<double> b) {
    const std::size_t order = b.size();
    auto at = [&](std::size_t r, std::size_t c) -> double& { return a[r * order + c]; };
    for (std::size_t i = 0; i < order; ++i) {
        std::size_t pivot = i;
        double largest = std::fabs(at(i, i));
        for (std::size_t r = i + 1; r < order; ++r) {
            if (std::fabs(at(r, i)) > largest) {
                largest = std::fabs(at(r, i));
                pivot = r;
            }
        }
        if (!(largest >= 1e-12)) {
            std::fill(b.begin(), b.end(), 0.0);
            return false;
        }
        if (pivot != i) {
            std::swap_ranges(a.begin() + static_cast<std::ptrdiff_t>(pivot * order),
                             a.begin() + static_cast<std::ptrdiff_t>((pivot + 1) * order),
                             a.begin() + static_cast<std::ptrdiff_t>(i * order));
            std::swap(b[pivot], b[i]);
        }
        double* rowI = &at(i, 0);
        const double d = 1.0 / rowI[i];
        for (std::size_t k = i; k < order; ++k) {
            rowI[k] *= d;
        }
        b[i] *= d;
        for (std::size_t j = 0; j < order; ++j) {
            double* rowJ = &at(j, 0);
            if (j == i || !(std::fabs(rowJ[i]) >= 1e-18)) {
                continue;
            }
            const double f = rowJ[i];
            for (std::size_t k = i; k < order; ++k) {
                rowJ[k] -= f * rowI[k];
            }
            b[j] -= f * b[i];
        }
    }
    return true;
}

}  // namespace zemb
