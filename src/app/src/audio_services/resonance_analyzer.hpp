#pragma once
// Resonance analysis of raw endpoint audio: each analysed capture (a frame) is turned into
// narrow peaks and broad regions on a logarithmic grid, folded into a decaying per-bin memory,
// and ranked into a list of resonances that are followed from frame to frame, kept when strong,
// and refined in frequency and -3 dB width on a zoom spectrum.
//
// One analyzer per analysis run, used by one thread (the analysis worker).
#include "audio_services/frequency_analysis.hpp"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace zemb {

// ---------------------------------------------------------------------------------------------
// Configuration
// ---------------------------------------------------------------------------------------------

struct ResonanceDetectorConfig {
    float detectMinHz = 4000.0f;          // lowest frequency of peaks and regions
    float detectMaxHz = 20000.0f;         // highest; also the top of the memory's bins
    float neighbourhoodOctaves = 0.5f;    // outer radius of a peak's neighbourhood
    float memoryBinsPerOctave = 48.0f;    // memory bin density; duplicate distance 1/48 octave
    std::uint64_t memoryFrames = 120;     // memory decay 1/120 per frame, and validity window
    float minPeakProminenceDb = 3.0f;
    float levelFloorDb = -110.0f;         // levels at or below are ignored
    float minRegionExcessDb = 3.0f;       // 0 or less switches regions off
    float tiltDbPerOctave = -7.0f;        // slope of the spectral tilt line
    float regionQuantile = 0.15f;         // top share that sets the region threshold
    float maxRegionOctaves = 0.67f;       // longest region; merge limit of the ranking
    float strongMarginDb = 6.0f;
    float strongMinPresence = 0.3f;
    float keepMarginDb = 6.0f;            // 0 or less switches keeping off
    float peakDecayDb = 0.5f;             // fall of the peak prominence per frame
    std::uint64_t keepMinFrames = 3;
    std::uint64_t maxKept = 4;
    float trackSmoothing = 0.25f;
    std::uint64_t showMinFrames = 3;
    float minPresence = 0.25f;
    std::uint64_t trackExpiryFrames = 40;
    float keptMergeGapOctaves = 1.0f / 12.0f;  // 0 or less switches the merge off
    float keptSmoothingScale = 0.1f;
};

struct ResonanceAnalyzerConfig {
    std::uint64_t fftSize = 8192;      // upper limit of the grid spectra's transform
    float minHz = 30.0f;               // lowest grid frequency (below 1 counts as 1)
    float maxHz = 20000.0f;            // highest (at least twice the lowest)
    float pointsPerOctave = 192.0f;    // clamped to 12..1024
    std::int32_t window = kSpectrumWindowHann;
    float floorDb = -120.0f;
    float ceilingDb = 12.0f;
    bool refineBandwidth = true;       // keep the capture for refinement
    std::uint64_t refineCount = 3;     // leading results refined
    float refineSpanOctaves = 0.25f;   // span of the first zoom
    std::uint64_t refinePoints = 257;  // points of each zoom
    ResonanceDetectorConfig detector;
};

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

// One finding of one frame.
struct ResonanceCandidate {
    float frequencyHz = 0.0f;
    float levelDb = 0.0f;       // band-peak level at a peak; highest level inside a region
    float prominenceDb = 0.0f;  // peak: above its neighbourhood's median; region: 0
    float excessDb = 0.0f;      // mean height above the spectral tilt line
    float widthHz = 0.0f;       // region only
    std::uint8_t broad = 0;     // 0 narrow peak, 1 broad region
};

// The decaying memory of one bin and kind.
struct ResonanceMemoryCell {
    std::uint64_t framesSeen = 0;  // never decays; 0: never hit
    std::uint64_t lastSeenFrame = 0;
    float weight = 0.0f;
    float levelSum = 0.0f;
    float prominenceSum = 0.0f;
    float peakProminenceDb = 0.0f;
    float presence = 0.0f;
    float excessSum = 0.0f;
    float widthSum = 0.0f;
    float frequencySum = 0.0f;
    double centsSum = 0.0;
    double centsSquaredSum = 0.0;
};

// One ranked resonance.
struct ResonanceResult {
    float frequencyHz = 0.0f;
    float levelDb = 0.0f;
    float prominenceDb = 0.0f;      // dB above its neighbourhood; 0 for regions
    float peakProminenceDb = 0.0f;  // largest recent prominence
    float excessDb = 0.0f;          // above the spectral tilt line
    float strengthDb = 0.0f;        // ranks tracks for keeping
    float presence = 0.0f;          // share of remembered frames it was seen in, 0..1
    float stability = 0.0f;         // 1 - spreadCents/25, 0..1
    float spreadCents = 0.0f;
    float confidence = 0.0f;        // ranking key, 0..1
    std::uint8_t kept = 0;
    std::uint8_t broad = 0;
    float widthHz = 0.0f;           // region, merged span or refined -3 dB width; 0 when none
    float refinedPeakHz = 0.0f;     // zoom-spectrum peak; 0 unless refined
};

struct ResonanceTrack {
    ResonanceResult result;  // the track's smoothed values
    float spanLowHz = 0.0f;
    float spanHighHz = 0.0f;
    std::uint64_t lastSeenFrame = 0;
    std::uint64_t frames = 0;
    std::uint64_t broadFrames = 0;
    bool kept = false;
};

// ---------------------------------------------------------------------------------------------
// Detection
// ---------------------------------------------------------------------------------------------

// Intercept and slope of the tilt line: the slope is given, the height follows the median level.
// `kept` is the caller's buffer for the levels above the floor, so a detector's frames reuse it.
std::pair<float, float> fitSpectralTilt(std::span<const float> log2Frequencies, std::span<const float> levels,
                                        float floorDb, float slopeDbPerOctave, std::vector<float>& kept);
// What detection derives from the grid and settings alone (log2 frequencies, each point's
// neighbourhood, excess and smoothing index ranges, the detection band's index range), rebuilt
// only when the grid, the neighbourhood radius or the detection band changes, and the buffers one
// frame works in, so that a detector's frames on one grid neither recompute nor allocate them.
struct ResonanceDetectionWorkspace {
    struct Run {
        std::uint32_t begin = 0, end = 0;
    };
    std::vector<float> grid;  // the grid and settings the constants below belong to
    float neighbourhoodOctaves = 0.0f, detectMinHz = 0.0f, detectMaxHz = 0.0f;
    std::uint32_t bandBegin = 0, bandEnd = 0;  // every point inside the detection band lies in [begin, end)
    std::vector<float> log2Grid;
    std::vector<std::uint32_t> neighbourhoodFirst, neighbourhoodSize;  // into neighbourhoodRuns, per point
    std::vector<Run> neighbourhoodRuns;
    std::vector<std::uint32_t> excessFirst;  // into excessRuns, per point (one past the end last)
    std::vector<Run> excessRuns;
    std::vector<Run> smoothing;  // per point: the 1/12-octave window
    // Per frame.
    std::vector<float> values, residual, smoothed;
    std::vector<std::uint8_t> wanted;
    std::vector<double> prefix;
    std::vector<ResonanceCandidate> candidates;
};

// Narrow peaks (ascending), then broad regions (ascending), of one frame.
std::vector<ResonanceCandidate> findResonanceCandidates(std::span<const float> grid, std::span<const float> bandPeak,
                                                        std::span<const float> interpolated,
                                                        const ResonanceDetectorConfig& config);
// The same into `workspace.candidates`, reusing the workspace's grid constants when the grid is the same.
void findResonanceCandidates(std::span<const float> grid, std::span<const float> bandPeak,
                             std::span<const float> interpolated, const ResonanceDetectorConfig& config,
                             ResonanceDetectionWorkspace& workspace);

class ResonanceDetector {
public:
    void configure(const ResonanceDetectorConfig& config);
    void reset();
    // One frame; nothing when a span is empty.
    void update(std::span<const float> grid, std::span<const float> bandPeak, std::span<const float> interpolated);
    // The ranked list of this frame; call once per frame, after update (it moves the tracks).
    std::vector<ResonanceResult> results(std::uint64_t limit);
    int memoryBin(float frequencyHz) const;

    const ResonanceDetectorConfig& config() const { return config_; }
    std::uint64_t frameCount() const { return frameCount_; }
    const std::vector<ResonanceMemoryCell>& cells() const { return cells_; }
    const std::vector<ResonanceTrack>& tracks() const { return tracks_; }

private:
    std::vector<ResonanceResult> cellResults() const;
    void dedupeAndMerge(std::vector<ResonanceResult>& results) const;
    void followTracks(const std::vector<ResonanceResult>& results);
    void keepStrongTracks();
    std::vector<ResonanceResult> shownResults() const;
    void mergeKeptRegions(std::vector<ResonanceResult>& results) const;

    ResonanceDetectorConfig config_;
    std::vector<ResonanceMemoryCell> cells_;
    std::vector<ResonanceTrack> tracks_;
    std::uint64_t frameCount_ = 0;
    float bestStrength_ = 0.0f;
    ResonanceDetectionWorkspace workspace_;
    std::vector<const ResonanceCandidate*> chosen_;
};

class ResonanceAnalyzer {
public:
    ResonanceAnalyzer() { configure(ResonanceAnalyzerConfig{}); }
    void configure(const ResonanceAnalyzerConfig& config);
    // Analyses one capture; false (memory untouched) for a rate below 8000 Hz or not finite,
    // fewer than 64 samples, or an empty grid.
    bool process(std::span<const float> samples, float sampleRate);
    void reset();
    // The detector's ranked list, its leading narrow results refined on the stored capture.
    std::vector<ResonanceResult> results(std::uint64_t maxResults);
    void refineResult(ResonanceResult& result);
    // Index of the highest zoom level around `centreHz` and whether it lies inside the span.
    std::pair<std::size_t, bool> findZoomPeak(float centreHz, float spanOctaves, std::size_t points);
    SpectrumParams spectrumParams(float sampleRate) const;

    const std::vector<float>& grid() const { return grid_; }
    const std::vector<float>& interpolatedSpectrum() const { return interpolated_; }  // read by tests
    const std::vector<float>& bandPeakSpectrum() const { return bandPeak_; }  // read by tests
    const ResonanceDetector& detector() const { return detector_; }

private:
    void rebuildGrid();

    ResonanceAnalyzerConfig config_;
    ResonanceDetector detector_;
    std::vector<float> grid_;
    std::vector<float> interpolated_;
    std::vector<float> bandPeak_;
    std::vector<float> capture_;
    std::vector<float> zoomLevels_;
    std::vector<float> zoomFrequencies_;
    float sampleRate_ = 0.0f;
    float gridMinHz_ = 0.0f;
    float gridMaxHz_ = 0.0f;
    float gridPointsPerOctave_ = 0.0f;
};

}  // namespace zemb
