// Headroom bounds of a table-form scene, recomputed from its filters so that validation can
// compare them with the declared summary. The arithmetic order is part of the contract: the
// declared values must be reproduced to a relative 1e-9.
#include "dsp/records/listener_scene.hpp"

#include "dsp/fractional_delay.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

namespace tallomir::windows {

namespace {

using Complex = std::complex<double>;

// Working memory of one analysis: about 64 bytes per transform point (work buffer, spectra,
// time buffer and the per-ear bin arrays). A record of a few kilobytes can declare a feed
// offset that asks for 2^24 points; such a scene is refused instead of occupying the worker
// for minutes and the process for gigabytes. 64 MiB admits feeds of a million samples.
constexpr std::uint64_t kAnalysisBudgetBytes = 64ull << 20;
constexpr std::uint64_t kBytesPerPoint = 64;
// Work of one analysis, in butterfly steps (n log2 n per transform of n points). It takes the 8
// layer filters' transforms and 4 per weight index: a record of under a kilobyte can ask for 64
// weight indices of feeds a million samples out, 264 transforms of 2^20 points, seconds of
// processor time for one scene. 2^30 steps admit 64 weight indices at 2^16 points or 8 at 2^20.
constexpr std::uint64_t kAnalysisBudgetSteps = 1ull << 30;

// Forward real-input transform of a fixed power-of-two size; bins 0..n/2 are returned.
class RealFftPlan {
public:
    explicit RealFftPlan(std::size_t n) : n_(n), twiddles_(n / 2), work_(n) {
        constexpr double kMinusTwoPi = -6.283185307179586;
        for (std::size_t k = 0; k < n / 2; ++k)
            twiddles_[k] = std::polar(1.0, static_cast<double>(k) * kMinusTwoPi / static_cast<double>(n));
    }

    void forward(std::span<const double> input, std::size_t start, std::vector<Complex>& out) {
        std::fill(work_.begin(), work_.end(), Complex{});
        for (std::size_t i = 0; i < input.size(); ++i) work_[start + i] = {input[i], 0.0};
        for (std::size_t i = 1, j = 0; i < n_; ++i) {
            std::size_t bit = n_ >> 1;
            for (; j & bit; bit >>= 1) j ^= bit;
            j ^= bit;
            if (i < j) std::swap(work_[i], work_[j]);
        }
        for (std::size_t size = 2; size <= n_; size <<= 1) {
            const std::size_t half = size / 2, stride = n_ / size;
            for (std::size_t b = 0; b < n_; b += size) {
                for (std::size_t j = 0; j < half; ++j) {
                    const Complex t = twiddles_[j * stride] * work_[b + j + half];
                    work_[b + j + half] = work_[b + j] - t;
                    work_[b + j] = work_[b + j] + t;
                }
            }
        }
        out.assign(work_.begin(), work_.begin() + static_cast<std::ptrdiff_t>(n_ / 2 + 1));
    }

private:
    std::size_t n_;
    std::vector<Complex> twiddles_;
    std::vector<Complex> work_;
};

double magnitude(const Complex& c) { return std::hypot(c.real(), c.imag()); }

TableAnalysis analyzeOrThrow(const ListenerScene& scene) {
    if (!scene.table || scene.sources.empty() || scene.table->sourceFilters.size() != scene.sources.size()) return {};
    const ListenerSceneTable& table = *scene.table;
    const std::size_t weights = scene.sources.front().inputWeights.size();
    if (weights == 0) return {};
    const float alignment = table.alignmentDelay;
    const std::size_t hrir = table.hrirLength;

    // Direction bound: the largest L1 norm of any direction filter, aligned when the table says so.
    const double kernelGain = zemb::fractionalDelayPeakFactor();
    std::vector<float> scratch(hrir, 0.0f);
    double directionBound[2] = {0.0, 0.0};
    for (const auto& direction : table.directions) {
        for (int e = 0; e < 2; ++e) {
            const auto& filter = e == 0 ? direction.left : direction.right;
            const float delay = e == 0 ? direction.leftDelay : direction.rightDelay;
            const double raw = sumAbs(filter);
            directionBound[e] = std::max(directionBound[e], raw);
            double candidate = raw;
            if (alignment >= 0 && filter.size() == hrir) {
                zemb::fractionalDelay(filter.data(), static_cast<std::int64_t>(hrir), delay - alignment,
                                      scratch.data());
                candidate = sumAbs(scratch) * kernelGain;
            }
            directionBound[e] = std::max(directionBound[e], candidate);
        }
    }

    // Segments per weight index, and the extent of the feeds.
    std::vector<double> segmentGain(weights, 0.0);
    std::uint64_t feedExtent = 0;
    for (std::size_t s = 0; s < scene.sources.size(); ++s) {
        const auto& source = scene.sources[s];
        const auto& filters = table.sourceFilters[s];
        if (source.inputWeights.size() != weights) return {};
        double sigma = 0.0;
        for (const auto& segment : filters.segments) sigma += sumAbs(segment.taps);
        for (std::size_t k = 0; k < weights; ++k) segmentGain[k] += std::fabs(source.inputWeights[k]) * sigma;
        if (!filters.feeds[0].empty())
            feedExtent = std::max(feedExtent, std::uint64_t{filters.feedOffset} + filters.feeds[0].size());
    }
    double directional[2] = {0.0, 0.0};
    for (int e = 0; e < 2; ++e)
        for (std::size_t k = 0; k < weights; ++k) directional[e] += directionBound[e] * segmentGain[k];

    TableAnalysis result;
    if (feedExtent == 0) {
        result.peak = result.l1Bound = directional[1] > directional[0] ? directional[1] : directional[0];
        result.peakFrequency = 0.0;
        result.ok = true;
        return result;
    }

    const std::uint64_t needed = feedExtent + table.layerLength - 1;
    std::size_t fftSize = 2;
    while (fftSize < needed) fftSize *= 2;
    if (fftSize > kAnalysisBudgetBytes / kBytesPerPoint) {
        TableAnalysis refused;
        refused.refusal = "The listener scene's feeds reach " + std::to_string(feedExtent) +
                          " samples; analysing them needs " + std::to_string(fftSize * kBytesPerPoint >> 20) +
                          " MiB, more than the " + std::to_string(kAnalysisBudgetBytes >> 20) + " MiB allowed.";
        return refused;
    }
    const std::uint64_t transforms = 8 + 4 * std::uint64_t{weights};
    std::uint64_t log2Size = 0;
    while ((std::size_t{1} << log2Size) < fftSize) ++log2Size;
    if (transforms * fftSize * log2Size > kAnalysisBudgetSteps) {
        TableAnalysis refused;
        refused.refusal = "The listener scene's analysis needs " + std::to_string(transforms) + " transforms of " +
                          std::to_string(fftSize) + " points, more work than one scene is allowed (" +
                          std::to_string(weights) + " weight indices with feeds reaching " +
                          std::to_string(feedExtent) + " samples).";
        return refused;
    }
    const std::size_t bins = fftSize / 2 + 1;
    RealFftPlan plan(fftSize);

    // Ear spectra of the layer filters.
    std::vector<Complex> spectrum;
    double layerL1[2][4];
    std::vector<double> layer0Magnitude[2], layerRest[2];
    for (int e = 0; e < 2; ++e) {
        layer0Magnitude[e].assign(bins, 0.0);
        layerRest[e].assign(bins, 0.0);
        for (int l = 0; l < 4; ++l) {
            const auto& filter = e == 0 ? table.layers[l].first : table.layers[l].second;
            const std::vector<double> x(filter.begin(), filter.end());
            layerL1[e][l] = sumAbs(filter);
            plan.forward(x, 0, spectrum);
            for (std::size_t j = 0; j < bins; ++j) {
                if (l == 0)
                    layer0Magnitude[e][j] = magnitude(spectrum[j]);
                else
                    layerRest[e][j] =
                        (spectrum[j].real() * spectrum[j].real() + spectrum[j].imag() * spectrum[j].imag()) +
                        layerRest[e][j];
            }
        }
        for (double& v : layerRest[e]) v = std::sqrt(v);
    }

    std::vector<double> peakSum[2] = {std::vector<double>(bins, 0.0), std::vector<double>(bins, 0.0)};
    double timeBound[2] = {directional[0], directional[1]};
    std::vector<double> y(feedExtent);
    std::vector<double> feed0(bins), feedRest(bins);
    for (std::size_t k = 0; k < weights; ++k) {
        std::fill(feedRest.begin(), feedRest.end(), 0.0);
        double feedL1[4] = {0, 0, 0, 0};
        for (int l = 0; l < 4; ++l) {
            std::fill(y.begin(), y.end(), 0.0);
            for (std::size_t s = 0; s < scene.sources.size(); ++s) {
                const auto& feed = table.sourceFilters[s].feeds[l];
                const double w = scene.sources[s].inputWeights[k];
                if (feed.empty() || w == 0.0) continue;
                const std::size_t offset = table.sourceFilters[s].feedOffset;
                for (std::size_t i = 0; i < feed.size(); ++i) y[offset + i] += static_cast<double>(feed[i]) * w;
            }
            bool silent = true;
            for (double v : y) {
                feedL1[l] += std::fabs(v);
                silent = silent && v == 0.0;
            }
            // A silent layer transforms to zeros; skipping the transform changes no sum.
            if (silent) {
                if (l == 0) std::fill(feed0.begin(), feed0.end(), 0.0);
                continue;
            }
            plan.forward(y, 0, spectrum);
            for (std::size_t j = 0; j < bins; ++j) {
                if (l == 0)
                    feed0[j] = magnitude(spectrum[j]);
                else
                    feedRest[j] += spectrum[j].real() * spectrum[j].real() + spectrum[j].imag() * spectrum[j].imag();
            }
        }
        for (double& v : feedRest) v = std::sqrt(v);
        const double feedL1Rest = feedL1[1] + feedL1[2] + feedL1[3];
        for (int e = 0; e < 2; ++e) {
            for (std::size_t j = 0; j < bins; ++j)
                peakSum[e][j] += feedRest[j] * layerRest[e][j] + layer0Magnitude[e][j] * feed0[j];
            timeBound[e] += (layerL1[e][1] + layerL1[e][2] + layerL1[e][3]) * feedL1Rest + feedL1[0] * layerL1[e][0];
        }
    }

    double best = 0.0;
    std::size_t bestIndex = 0;
    for (int e = 0; e < 2; ++e) {
        for (std::size_t j = 0; j < bins; ++j) {
            const double v = directional[e] + peakSum[e][j];
            if (v > best) {
                best = v;
                bestIndex = j;
            }
        }
    }
    result.peakFrequency = static_cast<double>(bestIndex) * scene.sampleRateHz / static_cast<double>(fftSize);
    result.l1Bound = timeBound[1] > timeBound[0] ? timeBound[1] : timeBound[0];
    if (!std::isfinite(best) || !std::isfinite(result.l1Bound)) return {};
    result.peak = best;
    result.ok = true;
    return result;
}

}  // namespace

TableAnalysis analyzeListenerSceneTable(const ListenerScene& scene) {
    // A scene too large to analyse fails validation instead of ending the process.
    try {
        return analyzeOrThrow(scene);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace tallomir::windows
