// The detector's decaying per-bin memory of candidates, one cell per bin and kind.
#include "audio_services/resonance_analyzer.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

// The memory is dropped with the old settings because the number of cells and the bin of a
// frequency both follow from the configuration; old cells would be read at the wrong frequencies.
void ResonanceDetector::configure(const ResonanceDetectorConfig& config) {
    config_ = config;
    reset();
}

// Leaves the cell array empty, which is the signal for the next update to size it again. The best
// strength restarts too, so earlier material no longer sets the bar for keeping tracks.
void ResonanceDetector::reset() {
    cells_.clear();
    tracks_.clear();
    frameCount_ = 0;
    bestStrength_ = 0.0f;
}

// Counts logarithmic bins upward from 20 Hz, and lower frequencies share bin 0. With 12 bins per
// octave, 1000 Hz lies 5.64 octaves up, giving 67.7 and so bin 67. NaN fails the range test and
// yields a negative bin, which update discards.
int ResonanceDetector::memoryBin(float frequencyHz) const {
    const double octaves = std::log2(std::max(static_cast<double>(frequencyHz), 20.0)) - std::log2(20.0);
    const double bin = octaves * static_cast<double>(config_.memoryBinsPerOctave);
    // Truncation toward zero; anything beyond int's range is far outside the bins.
    if (!(std::fabs(bin) < 1e9)) return bin > 0 ? 1'000'000'000 : -1'000'000'000;
    return static_cast<int>(bin);
}

void ResonanceDetector::update(std::span<const float> grid, std::span<const float> bandPeak,
                               std::span<const float> interpolated) {
    if (grid.empty() || bandPeak.empty() || interpolated.empty()) return;
    // An index equal to the top bin needs one more cell than its value, and the second extra cell
    // is spare.
    const int bins = std::max(memoryBin(config_.detectMaxHz) + 2, 1);
    // The first half holds narrow candidates and the second half broad ones, so both kinds can
    // live at the same frequency.
    if (cells_.empty()) cells_.assign(2 * static_cast<std::size_t>(bins), ResonanceMemoryCell{});
    ++frameCount_;
    // With 100 memory frames, keep is 0.99 and a cell hit in every frame approaches a weight of
    // 100 and a presence of 1.
    const float c = 1.0f / static_cast<float>(std::max<std::uint64_t>(config_.memoryFrames, 1));
    const float keep = 1.0f - c;
    for (auto& cell : cells_) {
        if (cell.framesSeen == 0) continue;
        // The peak is a maximum, not a sum, so it falls by a fixed number of dB instead of being
        // scaled.
        if (config_.peakDecayDb > 0.0f)
            cell.peakProminenceDb = std::max(cell.peakProminenceDb - config_.peakDecayDb, 0.0f);
        // Weight and sums shrink by the same factor, so a frame without a candidate leaves their
        // quotients, the averages, unchanged.
        cell.weight *= keep;
        cell.levelSum *= keep;
        cell.prominenceSum *= keep;
        cell.presence *= keep;
        cell.excessSum *= keep;
        cell.widthSum *= keep;
        cell.frequencySum *= keep;
        cell.centsSum *= keep;
        cell.centsSquaredSum *= keep;
    }

    // Per cell, the strongest candidate of this frame (the first one on equal strength).
    findResonanceCandidates(grid, bandPeak, interpolated, config_, workspace_);
    const auto& candidates = workspace_.candidates;
    auto& chosen = chosen_;
    chosen.assign(cells_.size(), nullptr);
    auto strength = [](const ResonanceCandidate& k) { return k.broad ? k.excessDb : k.prominenceDb; };
    for (const auto& candidate : candidates) {
        const int t = memoryBin(candidate.frequencyHz);
        if (t < 0 || t >= bins) continue;
        const std::size_t index = static_cast<std::size_t>(t) + (candidate.broad ? static_cast<std::size_t>(bins) : 0);
        if (!chosen[index] || strength(candidate) > strength(*chosen[index])) chosen[index] = &candidate;
    }
    for (std::size_t index = 0; index < cells_.size(); ++index) {
        const ResonanceCandidate* k = chosen[index];
        if (!k) continue;
        auto& cell = cells_[index];
        cell.framesSeen += 1;
        cell.weight += 1.0f;
        cell.lastSeenFrame = frameCount_;
        cell.levelSum += k->levelDb;
        cell.prominenceSum += k->prominenceDb;
        cell.peakProminenceDb = std::max(cell.peakProminenceDb, k->prominenceDb);
        cell.excessSum += k->excessDb;
        cell.presence += c;
        cell.widthSum += k->widthHz;
        cell.frequencySum += k->frequencyHz;
        // The sum and the sum of squares are enough to derive the pitch spread later without
        // storing past frequencies.
        const double cents = 1200.0 * std::log2(std::max(static_cast<double>(k->frequencyHz), 1.0));
        cell.centsSum += cents;
        cell.centsSquaredSum += cents * cents;
    }
}

}  // namespace zemb
