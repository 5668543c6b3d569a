// Route-mode configuration of PartitionedConvolver: each input channel has a direct
// pair of tap lists and branches that convolve a one-pole-smoothed copy of the input.
// The smoothing is reproduced exactly in the spectral domain once per block.

#include <algorithm>
#include <cmath>

#include "dsp/convolver_internals.hpp"
#include "dsp/math_constants.hpp"

namespace zemb {

namespace {

bool allTapsFinite(const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

std::uint32_t pairLength(const std::vector<float>& a, const std::vector<float>& b) {
    return static_cast<std::uint32_t>(std::max(a.size(), b.size()));
}

// Spectra of taps [from, to) of a list, zero-padded; missing taps count as 0.
void appendSlice(const ComplexFft& fft, const std::vector<float>& taps, std::uint64_t from, std::uint64_t to,
                 std::uint32_t bins, std::vector<float>& slice, std::vector<Complex32>& scratch,
                 CacheLineVector<Complex32>& out) {
    std::fill(slice.begin(), slice.end(), 0.0f);
    for (std::uint64_t p = from; p < to && p < taps.size(); ++p) slice[p - from] = taps[p];
    appendPartitionSpectrum(fft, slice.data(), static_cast<std::uint32_t>(slice.size()), bins, bins, scratch, out);
}

}  // namespace

bool PartitionedConvolver::configureRoutes(const std::vector<ConvolverRoute>& routes, std::uint32_t blockSize) {
    try {
        if (routes.empty() || routes.size() > kMaxChannels || blockSize - 1u > kMaxBlockSize - 1u) return false;
        std::uint32_t maxLen = 0;
        for (const auto& route : routes) {
            if (!allTapsFinite(route.tapsA) || !allTapsFinite(route.tapsB)) return false;
            maxLen = std::max(maxLen, pairLength(route.tapsA, route.tapsB));
            for (std::size_t b = 0; b < route.branches.size(); ++b) {
                const auto& branch = route.branches[b];
                if (!std::isfinite(branch.smoothing) || !(branch.smoothing > 0.0) || branch.smoothing > 1.0)
                    return false;
                if (!allTapsFinite(branch.tapsA) || !allTapsFinite(branch.tapsB)) return false;
                for (std::size_t e = 0; e < b; ++e)
                    if (route.branches[e].smoothing == branch.smoothing) return false;
                maxLen = std::max(maxLen, pairLength(branch.tapsA, branch.tapsB));
            }
        }
        if (maxLen == 0) return false;

        auto plan = std::make_unique<ConvolverPlan>();
        const auto N = static_cast<std::uint32_t>(routes.size());
        plan->channelCount = N;
        plan->groupCount = 1;
        plan->segmentMode = 0;
        plan->blockSize = blockSize;
        plan->channelSources.resize(N);
        for (std::uint32_t c = 0; c < N; ++c) plan->channelSources[c] = c;
        plan->selfSourcedCount = N;
        plan->shortFftSize = nextPowerOfTwo(2 * blockSize);
        const std::uint32_t F = plan->shortFftSize;
        if (F == 0 || !plan->shortComplexFft.setup(F) || !plan->shortRealFft.setup(F)) return false;
        plan->shortBins = F / 2 + 1;
        plan->shortStride = plan->shortBins;
        const std::uint32_t K = plan->shortBins;

        const std::uint32_t L = std::min<std::uint32_t>(nextPowerOfTwo(8 * blockSize), 4096);
        const bool hasLong = L != 0 && maxLen > 3ull * L;
        std::uint64_t threshold = maxLen;
        if (hasLong) {
            plan->longStart = 2 * L;
            plan->longSize = L;
            plan->longFftSize = nextPowerOfTwo(2 * L);
            if (!plan->longComplexFft.setup(plan->longFftSize) || !plan->longRealFft.setup(plan->longFftSize))
                return false;
            plan->longBins = plan->longFftSize / 2 + 1;
            plan->longStride = plan->longBins;
            threshold = plan->longStart;
        }
        const std::uint32_t KL = plan->longBins;

        // Entries: the direct pair, then one per branch, route by route.
        std::vector<float> slice(blockSize), longSlice(L);
        std::vector<Complex32> scratch(F), longScratch(plan->longFftSize);
        plan->routeLongIndex.assign(N, kNoIndex);
        plan->channelLongIndex.assign(N, kNoIndex);
        for (std::uint32_t c = 0; c < N; ++c) {
            const auto& route = routes[c];
            plan->routeFirstEntry.push_back(static_cast<std::uint32_t>(plan->entries.size()));
            plan->routeEntryCount.push_back(static_cast<std::uint32_t>(1 + route.branches.size()));
            for (std::size_t b = 0; b <= route.branches.size(); ++b) {
                const bool branch = b > 0;
                const auto& tapsA = branch ? route.branches[b - 1].tapsA : route.tapsA;
                const auto& tapsB = branch ? route.branches[b - 1].tapsB : route.tapsB;
                const std::uint64_t u = pairLength(tapsA, tapsB);
                ConvolverRouteEntry entry;
                entry.route = c;
                entry.branch = branch;
                entry.smoothing = branch ? route.branches[b - 1].smoothing : 1.0;
                if (branch) entry.branchIndex = plan->branchCount++;
                // Short partitions end where the long level begins, so no tap is counted twice.
                const std::uint64_t shortEnd = std::min(threshold, u);
                entry.shortPartitions = static_cast<std::uint32_t>((shortEnd + blockSize - 1) / blockSize);
                entry.shortSpectra = plan->shortSpectraA.size();
                entry.shortDelayLine = plan->routeShortDelayLineSize;
                for (std::uint32_t j = 0; j < entry.shortPartitions; ++j) {
                    const std::uint64_t from = static_cast<std::uint64_t>(j) * blockSize;
                    const std::uint64_t to = std::min<std::uint64_t>(from + blockSize, shortEnd);
                    appendSlice(plan->shortComplexFft, tapsA, from, to, K, slice, scratch, plan->shortSpectraA);
                    appendSlice(plan->shortComplexFft, tapsB, from, to, K, slice, scratch, plan->shortSpectraB);
                }
                plan->routeShortDelayLineSize += static_cast<std::uint64_t>(entry.shortPartitions) * K;
                if (hasLong && u > plan->longStart) {
                    entry.longPartitions = static_cast<std::uint32_t>((u - plan->longStart + L - 1) / L);
                    if (plan->routeLongIndex[c] == kNoIndex) {
                        plan->routeLongIndex[c] = plan->routeLongChannels++;
                        plan->channelLongIndex[c] = plan->routeLongIndex[c];
                        plan->longChannelIndex.push_back(c);
                    }
                    entry.longSpectra = plan->longSpectraA.size();
                    entry.longDelayLine = plan->routeLongDelayLineSize;
                    for (std::uint32_t j = 0; j < entry.longPartitions; ++j) {
                        const std::uint64_t from = plan->longStart + static_cast<std::uint64_t>(j) * L;
                        plan->longPartitions.push_back(
                            {plan->routeLongIndex[c], 0, j, plan->longSpectraA.size(), plan->longSpectraB.size()});
                        plan->longPartitionEntry.push_back(static_cast<std::uint32_t>(plan->entries.size()));
                        appendSlice(plan->longComplexFft, tapsA, from, from + L, KL, longSlice, longScratch,
                                    plan->longSpectraA);
                        appendSlice(plan->longComplexFft, tapsB, from, from + L, KL, longSlice, longScratch,
                                    plan->longSpectraB);
                    }
                    plan->routeLongDelayLineSize += static_cast<std::uint64_t>(entry.longPartitions) * KL;
                }
                plan->entries.push_back(entry);
            }
        }
        plan->shortPartitionCount = plan->routeShortDelayLineSize / K;
        plan->shortGroupHas = {1, 1};
        plan->longGroupHas = {1, 1};
        if (hasLong && plan->longPartitions.empty()) {
            // Every long list was shorter than the long start: no long level after all.
            plan->longStart = plan->longSize = plan->longFftSize = plan->longBins = plan->longStride = 0;
            plan->longComplexFft = ComplexFft();
            plan->longRealFft = RealFft();
        }
        if (plan->hasLongLevel()) {
            plan->longGroupEnd = {static_cast<std::uint32_t>(plan->longPartitions.size())};
            plan->longMacBins = static_cast<std::uint64_t>(plan->longPartitions.size()) * plan->longBins;
        }

        // Spectral factors of the smoothing: R(j) per branch and the block delay E(j).
        auto fillFactors = [&](std::uint32_t size, std::uint32_t bins, std::uint32_t shift,
                               std::vector<Complex64>& delay, std::vector<Complex64>& perBranch) {
            delay.resize(bins);
            for (std::uint32_t j = 0; j < bins; ++j) {
                const double w = kTwoPi * j / size;
                delay[j] = std::polar(1.0, -w * shift);
            }
            for (const auto& entry : plan->entries) {
                if (!entry.branch) continue;
                for (std::uint32_t j = 0; j < bins; ++j) {
                    const double w = kTwoPi * j / size;
                    perBranch.push_back(1.0 / (1.0 - (1.0 - entry.smoothing) * std::polar(1.0, -w)));
                }
            }
        };
        fillFactors(F, K, blockSize, plan->shortDelayFactor, plan->branchShortFactor);
        if (plan->hasLongLevel())
            fillFactors(plan->longFftSize, plan->longBins, plan->longSize, plan->longDelayFactor,
                        plan->branchLongFactor);

        auto state = makeConvolverState(*plan);
        state->branchValue.assign(plan->branchCount, 0.0f);
        state->branchBlockStart.assign(plan->branchCount, 0.0f);
        state->branchCaptureStart.assign(plan->branchCount, 0.0f);
        state->branchWorkStart.assign(plan->branchCount, 0.0f);
        state->branchWorkEnd.assign(plan->branchCount, 0.0f);
        state->routeShortDelayLine.assign(plan->routeShortDelayLineSize, Complex32());
        state->routeLongDelayLine.assign(plan->routeLongDelayLineSize, Complex32());
        auto presentation = makeConvolverPresentation(*plan);
        commit(std::move(plan), std::move(state), std::move(presentation));
        return true;
    } catch (...) {
        clearAll();
        return false;
    }
}

bool PartitionedConvolver::configureTapPairs(const std::vector<ConvolverTapPair>& pairs, std::uint32_t blockSize) {
    std::vector<ConvolverRoute> routes;
    try {
        routes.reserve(pairs.size());
        for (const auto& pair : pairs) routes.push_back({pair.tapsA, pair.tapsB, {}});
    } catch (...) {
        return false;
    }
    return configureRoutes(routes, blockSize);
}

}  // namespace zemb
