// Adjustments of a prepared graph without a rebuild: presentations (gains and output switches),
// causal presentations (source response banks) and per-source gain ramps.
#include "dsp/graph/prepared_audio_graph.hpp"

#include <cmath>
#include <new>

namespace tallomir::windows {

namespace {
constexpr std::uint32_t kMaxCausalSamples = 4194304;
constexpr std::uint64_t kMaxUint32 = 0xFFFFFFFFull;
// A filter response keeps its taps and a convolver whose spectra take about four times as much.
constexpr std::uint64_t kBankBytesPerTap = 20;
}  // namespace

bool PreparedAudioGraph::applyPresentation(const PreparedAudioPresentation& p) {
    if (!prepared_ || renderNode_ || !validatePreparedAudioPresentation(p) || p.graphId != graphId_) return false;
    const std::size_t groups = convolver_.groupCount(), k = convolver_.shortBinCount(), kl = convolver_.longBinCount();
    std::vector<zemb::Complex32> shortResponses(groups * k, {1.0f, 0.0f});
    std::vector<zemb::Complex32> longResponses(groups * kl, {1.0f, 0.0f});
    std::vector<float> left(groups, 1.0f), right(groups, 1.0f);
    for (const auto& e : p.entries) {
        const int s = sourceIndex(e.sourceId);
        if (s < 0 || static_cast<std::size_t>(s) >= groups) return false;
        if (!e.inputWeights.empty() || !e.points.empty() || e.variant != 0) return false;
        left[s] = (e.flags & 1u) ? 1.0f : 0.0f;
        right[s] = (e.flags & 2u) ? 1.0f : 0.0f;
        const float x = static_cast<float>(std::pow(10.0, static_cast<double>(e.gainDb) / 20.0));
        if (!std::isfinite(x) || x <= 0) return false;
        std::fill_n(shortResponses.begin() + static_cast<std::ptrdiff_t>(s * k), k, zemb::Complex32{x, 0.0f});
        if (kl != 0)
            std::fill_n(longResponses.begin() + static_cast<std::ptrdiff_t>(s * kl), kl, zemb::Complex32{x, 0.0f});
    }
    return convolver_.setPresentation(shortResponses, longResponses, left, right);
}

bool PreparedAudioGraph::applyCausalPresentation(const PreparedAudioCausalPresentation& c, std::uint32_t sampleRate) {
    // Runs on a worker: running out of memory refuses the record instead of ending the thread.
    try {
        return buildAndPublishBank(c, sampleRate);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool PreparedAudioGraph::buildAndPublishBank(const PreparedAudioCausalPresentation& c, std::uint32_t sampleRate) {
    if (!prepared_ || !validatePreparedAudioCausalPresentation(c) || c.graphId != graphId_) return false;
    // The bank the real-time thread gave back goes first, whatever follows: it is no longer used,
    // so it neither counts against the budget nor stays held by a refusal.
    freeRetiredBank();
    // The graph's one byte budget covers its banks too; judged from the record before building.
    std::uint64_t bankTaps = 0;
    for (const auto& e : c.entries) bankTaps += std::uint64_t{e.taps.size()} + e.delayFrames;
    if (totalMemoryBytes() + bankTaps * kBankBytesPerTap > kMaxGraphBytes) return false;
    const std::size_t sources = sourceIds_.size(), n = inputChannelCount_;
    std::vector<float> weights = sourceWeights_;
    std::vector<std::vector<float>> filters(sources, std::vector<float>{1.0f});
    const std::size_t groups = renderNode_ ? sources : convolver_.groupCount();
    std::vector<float> left(groups, 1.0f), right(groups, 1.0f);
    std::uint32_t crossfade = 0;
    std::uint64_t latencyAddition = 0;
    for (const auto& e : c.entries) {
        const int s = sourceIndex(e.sourceId);
        if (s < 0) return false;
        if (e.sampleRate != sampleRate || e.taps.empty() || e.taps.size() > kMaxCausalSamples ||
            e.delayFrames > kMaxCausalSamples - e.taps.size())
            return false;
        if (!e.inputWeights.empty()) {
            if (e.inputWeights.size() != n) return false;
            for (float w : e.inputWeights)
                if (!std::isfinite(w)) return false;
            std::copy(e.inputWeights.begin(), e.inputWeights.end(),
                      weights.begin() + static_cast<std::ptrdiff_t>(s * n));
        }
        auto& filter = filters[s];
        filter.assign(e.delayFrames, 0.0f);
        for (float t : e.taps) {
            if (!std::isfinite(t)) return false;
            filter.push_back(t);
        }
        if (static_cast<std::size_t>(s) < groups) {
            left[s] = (e.flags & 1u) ? 1.0f : 0.0f;
            right[s] = (e.flags & 2u) ? 1.0f : 0.0f;
        }
        // The render node has no per-source output switches.
        if (renderNode_ && (e.flags & 3u) != 3u) return false;
        crossfade = std::max(crossfade, e.crossfadeFrames);
        latencyAddition = std::max(latencyAddition, std::uint64_t{e.latencyFrames} + e.delayFrames);
    }
    std::unique_ptr<SourceResponseBank> bank = SourceResponseBank::build(
        static_cast<std::uint32_t>(sources), static_cast<std::uint32_t>(n), maxBlockFrames_, weights, filters,
        crossfade, static_cast<std::uint32_t>(std::min(latencyAddition, kMaxUint32)));
    if (!bank) return false;
    std::vector<zemb::Complex32> shortResponses(groups * convolver_.shortBinCount(), {1.0f, 0.0f});
    std::vector<zemb::Complex32> longResponses(groups * convolver_.longBinCount(), {1.0f, 0.0f});
    if (!renderNode_ && !convolver_.setPresentation(shortResponses, longResponses, left, right)) return false;
    const std::uint32_t longest = bank->longestResponseTaps();
    if (std::uint64_t{bank->processingLatencyFrames()} + bank->latencyAdditionFrames() + latencyFrames_ > kMaxUint32 ||
        std::uint64_t{bank->processingLatencyFrames()} + (longest == 0 ? 0 : longest - 1) + baseTailFrames_ >
            kMaxUint32)
        return false;
    bankBytes_.fetch_add(bank->memoryBytes());
    releaseBank(pendingBank_.exchange(bank.release()));
    return true;
}

bool PreparedAudioGraph::applySourceGains(std::span<const SourceGain> gains, std::uint32_t rampFrames) {
    if (!prepared_ || gains.size() > sourceIds_.size()) return false;
    for (std::size_t i = 0; i < gains.size(); ++i) {
        if (!std::isfinite(gains[i].gain) || sourceIndex(gains[i].sourceId) < 0) return false;
        for (std::size_t j = 0; j < i; ++j)
            if (gains[j].sourceId == gains[i].sourceId) return false;
    }
    for (std::size_t s = 0; s < sourceIds_.size(); ++s) {
        float x = 1.0f;
        for (const auto& g : gains)
            if (g.sourceId == sourceIds_[s]) x = g.gain;
        const auto index = static_cast<std::uint32_t>(s);
        if (renderNode_ ? !zemb::BinauralRenderNode::setInputGain(renderNode_, index, x, rampFrames)
                        : !convolver_.setGroupGain(index, x, rampFrames))
            return false;
    }
    return true;
}

}  // namespace tallomir::windows
