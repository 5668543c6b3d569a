// The analyzer: grid, the two grid spectra of each capture, and refinement of the leading
// narrow results on zoom spectra of the stored capture.
#include "audio_services/resonance_analyzer.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

void ResonanceAnalyzer::configure(const ResonanceAnalyzerConfig& config) {
    config_ = config;
    detector_.configure(config.detector);
    rebuildGrid();
}

// Runs again from each process() call, so it returns early while the clamped settings match those
// the grid was built from. NaN never compares equal, so such settings are retried each time and
// leave the grid empty.
void ResonanceAnalyzer::rebuildGrid() {
    const float lo = std::max(config_.minHz, 1.0f);
    const float hi = std::max(config_.maxHz, 2.0f * lo);
    const float ppo = std::clamp(config_.pointsPerOctave, 12.0f, 1024.0f);
    if (lo == gridMinHz_ && hi == gridMaxHz_ && ppo == gridPointsPerOctave_ && !grid_.empty()) return;
    grid_.clear();
    const double octaves = std::log2(static_cast<double>(hi) / static_cast<double>(lo));
    // NaN settings give no grid, and so no analysis.
    if (std::isfinite(octaves) && octaves * ppo < 1e6) {
        // Truncation keeps the last point at or below the top. With 30 to 20000 Hz at 192 points
        // per octave, 9.38 octaves give 1801 steps and 1802 points.
        const auto count = static_cast<std::size_t>(octaves * ppo) + 1;
        grid_.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            grid_[i] = lo * std::exp2(static_cast<float>(i) / ppo);
    }
    gridMinHz_ = lo;
    gridMaxHz_ = hi;
    gridPointsPerOctave_ = ppo;
}

SpectrumParams ResonanceAnalyzer::spectrumParams(float sampleRate) const {
    return {sampleRate, config_.window, 0, config_.fftSize, config_.floorDb, config_.ceilingDb};
}

bool ResonanceAnalyzer::process(std::span<const float> samples, float sampleRate) {
    if (!std::isfinite(sampleRate) || sampleRate < 8000.0f || samples.size() < 64) return false;
    rebuildGrid();
    if (grid_.empty()) return false;
    // Kept for the zooms, which run later from results() on the stored capture. A rejected capture
    // returns before this, leaving the previous rate and capture paired.
    sampleRate_ = sampleRate;
    spectrumAtFrequenciesBothModes(samples, grid_, spectrumParams(sampleRate), interpolated_, bandPeak_);
    detector_.update(grid_, bandPeak_, interpolated_);
    if (config_.refineBandwidth)
        capture_.assign(samples.begin(), samples.end());
    else
        capture_.clear();
    return true;
}

void ResonanceAnalyzer::reset() {
    detector_.reset();
    interpolated_.clear();
    bandPeak_.clear();
    capture_.clear();
    sampleRate_ = 0.0f;
}

std::vector<ResonanceResult> ResonanceAnalyzer::results(std::uint64_t maxResults) {
    auto list = detector_.results(maxResults);
    if (config_.refineBandwidth && !capture_.empty()) {
        // Broad regions use up places here although refineResult skips them, so a broad entry
        // among the leading three leaves at most two refined.
        const std::size_t count = std::min<std::size_t>(config_.refineCount, list.size());
        for (std::size_t i = 0; i < count; ++i) refineResult(list[i]);
    }
    return list;
}

std::pair<std::size_t, bool> ResonanceAnalyzer::findZoomPeak(float centreHz, float spanOctaves, std::size_t points) {
    const float half = std::max(spanOctaves, 0.0005f) / 2.0f;
    SpectrumParams params = spectrumParams(sampleRate_);
    // A capture longer than the configured transform raises the limit: 16384 samples against 8192
    // give 16384.
    params.fftSize = std::max<std::uint64_t>(config_.fftSize, capture_.size());
    params.floorDb = -300.0f;
    params.ceilingDb = 300.0f;
    zoomSpectrum(capture_, centreHz * std::exp2(-half), centreHz * std::exp2(half), points, params, zoomLevels_,
                 zoomFrequencies_);
    if (zoomLevels_.size() != points || points == 0) return {0, false};
    const auto peak = static_cast<std::size_t>(std::max_element(zoomLevels_.begin(), zoomLevels_.end()) -
                                               zoomLevels_.begin());
    // A maximum on the first or last point may belong to a slope whose top lies outside the span,
    // so it does not count as a peak.
    return {peak, peak > 0 && peak + 1 < points};
}

// Finds the peak first, then widens a zoom around it until both -3 dB points fit. frequencyHz is
// never changed, and widthHz keeps its old value if every attempt fails.
void ResonanceAnalyzer::refineResult(ResonanceResult& result) {
    if (result.broad || !(result.frequencyHz > 0.0f) || capture_.empty() || !(sampleRate_ > 0.0f)) return;
    const auto points = static_cast<std::size_t>(std::clamp<std::uint64_t>(config_.refinePoints, 33, 4096));
    const auto [first, interior] = findZoomPeak(result.frequencyHz, std::max(config_.refineSpanOctaves, 0.02f), points);
    if (!interior) return;
    result.refinedPeakHz = zoomFrequencies_[first];

    // First zoom width in Hz, doubled per attempt. At 48000 Hz and 16384 samples it is 67.5, then
    // 135, 270 and 540.
    float m = sampleRate_ * 1.44f / static_cast<float>(std::max<std::uint64_t>(config_.fftSize, capture_.size())) * 16.0f;
    for (int attempt = 0; attempt < 4; ++attempt, m *= 2.0f) {
        // Puts the upper edge exactly m/2 above the peak: 5033.75 Hz for a 5000 Hz peak and m of
        // 67.5.
        const float span = 2.0f * std::log2(m * 0.5f / result.refinedPeakHz + 1.0f);
        const auto [peak, inside] = findZoomPeak(result.refinedPeakHz, span, points);
        if (!inside) continue;
        const float t = zoomLevels_[peak] - 3.0f;
        std::size_t low = peak, high = peak;
        while (low > 0 && zoomLevels_[low] > t) --low;
        while (high + 1 < points && zoomLevels_[high] > t) ++high;
        // Either walk can stop at the edge still above the threshold, which would understate the
        // width, so a wider zoom is tried instead.
        if (zoomLevels_[low] <= t && zoomLevels_[high] <= t) {
            result.widthHz = zoomFrequencies_[high] - zoomFrequencies_[low];
            return;
        }
    }
}

}  // namespace zemb
