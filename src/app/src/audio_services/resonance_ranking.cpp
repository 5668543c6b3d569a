// Ranking: memory cells to results, duplicates and merges, tracks followed from frame to frame,
// keeping of the strongest, ordering and the limit.
#include "audio_services/resonance_analyzer.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace zemb {

namespace {

// Half the span of a result: half its width, else 1/24 octave above its frequency (~2.93 %).
float halfSpan(const ResonanceResult& r) {
    return r.widthHz > 0.0f ? r.widthHz / 2.0f : (std::exp2(1.0f / 24.0f) - 1.0f) * r.frequencyHz;
}

// The floor of 1 Hz keeps the quotient finite when a wide span reaches down to zero or below. The
// result is negative when high lies under low, which mergeKeptRegions uses to recognise overlap.
float octavesBetween(float high, float low) { return std::log2(high / std::max(low, 1.0f)); }

bool byConfidence(const ResonanceResult& a, const ResonanceResult& b) {
    if (a.confidence != b.confidence) return a.confidence > b.confidence;
    return a.prominenceDb > b.prominenceDb;
}

}  // namespace

// Turns the decayed sums into weighted averages without changing the cells. Narrow results come
// first and broad ones after them, each in rising bin order.
std::vector<ResonanceResult> ResonanceDetector::cellResults() const {
    std::vector<ResonanceResult> results;
    const double c = 1.0 / static_cast<double>(std::max<std::uint64_t>(config_.memoryFrames, 1));
    // Corrects presence while the memory is still filling. With 100 memory frames, a cell hit in
    // all of the first 10 frames has gathered 1 - 0.99^10 = 0.096; dividing by the same value
    // gives a presence of 1.
    const auto presenceDivisor =
        static_cast<float>(std::max(1.0 - std::pow(1.0 - c, static_cast<double>(frameCount_)), 0.001));
    const std::size_t half = cells_.size() / 2;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const auto& cell = cells_[i];
        // An unseen cell has zero weight and would divide by zero below. Cells without a hit for
        // longer than the memory are left out as well, though their sums remain.
        if (cell.framesSeen == 0 || frameCount_ - cell.lastSeenFrame > config_.memoryFrames) continue;
        const float w = cell.weight;
        ResonanceResult r;
        r.frequencyHz = cell.frequencySum / w;
        r.levelDb = cell.levelSum / w;
        r.prominenceDb = cell.prominenceSum / w;
        r.peakProminenceDb = cell.peakProminenceDb;
        r.excessDb = cell.excessSum / w;
        r.broad = i >= half ? 1 : 0;
        // A narrow result carries width 0, which makes halfSpan fall back to its share of the
        // frequency.
        r.widthHz = r.broad ? cell.widthSum / w : 0.0f;
        r.presence = std::clamp(cell.presence / presenceDivisor, 0.0f, 1.0f);
        const double meanCents = cell.centsSum / w;
        // The variance is the mean square minus the squared mean. Rounding can push it slightly
        // below zero, and the floor keeps the root from becoming NaN.
        r.spreadCents = static_cast<float>(std::sqrt(std::max(cell.centsSquaredSum / w - meanCents * meanCents, 0.0)));
        // Falls linearly from 1 at no spread to 0 at 25 cents; a spread of 10 cents gives 0.6.
        r.stability = std::clamp(1.0f - r.spreadCents / 25.0f, 0.0f, 1.0f);
        // Adds up to half the distance to the remembered peak, scaled by presence. Prominence 10
        // dB, peak 16 dB and presence 0.5 give 10 + 0.5 * 0.5 * 6 = 11.5 dB.
        r.strengthDb = r.prominenceDb + r.presence * 0.5f * std::max(r.peakProminenceDb - r.prominenceDb, 0.0f);
        // Level contributes up to 0.7, reached at 40 dB, and presence up to 0.3. A 20 dB result
        // that is present throughout gets 0.35 + 0.3 = 0.65.
        r.confidence = std::clamp(
            0.7f * std::clamp(std::max(r.prominenceDb, r.excessDb) / 40.0f, 0.0f, 1.0f) + 0.3f * r.presence, 0.0f, 1.0f);
        results.push_back(r);
    }
    return results;
}

// The list must not be empty, since the median is read from it by index; results checks this
// first. Strong narrow peaks stay separate, while the rest may grow into regions.
void ResonanceDetector::dedupeAndMerge(std::vector<ResonanceResult>& results) const {
    // Both passes below accept greedily, so this order lets the more confident result survive as
    // the peak or the seed of a region.
    std::stable_sort(results.begin(), results.end(),
                     [](const ResonanceResult& a, const ResonanceResult& b) { return a.confidence > b.confidence; });
    std::vector<float> prominences(results.size());
    for (std::size_t i = 0; i < results.size(); ++i) prominences[i] = results[i].prominenceDb;
    std::sort(prominences.begin(), prominences.end());
    // The limit is relative to the median prominence, the upper one for an even count: 4, 6, 8 and
    // 20 dB give 8 dB plus the margin.
    const float strongLimit = prominences[prominences.size() / 2] + config_.strongMarginDb;
    auto strong = [&](const ResonanceResult& r) {
        return !r.broad && r.prominenceDb >= strongLimit && r.presence >= config_.strongMinPresence;
    };
    // One memory bin in octaves. A peak that wanders across a bin border fills two neighbouring
    // cells, and this distance folds them into one.
    const float near = 1.0f / std::max(config_.memoryBinsPerOctave, 1.0f);
    const float mergeLimit = std::max(config_.maxRegionOctaves, 0.1f);

    std::vector<ResonanceResult> acceptedStrong;
    auto nearStrong = [&](const ResonanceResult& r) {
        for (const auto& s : acceptedStrong)
            if (std::fabs(std::log2(r.frequencyHz / s.frequencyHz)) < near) return true;
        return false;
    };
    // All strong peaks are collected before the others are looked at, so a weaker narrow neighbour
    // is dropped even when its confidence placed it earlier.
    for (const auto& r : results)
        if (strong(r) && !nearStrong(r)) acceptedStrong.push_back(r);

    struct Accepted {
        ResonanceResult result;
        float low, high;
        bool broad;  // the kind when accepted; a merge does not change it
    };
    std::vector<Accepted> others;
    for (const auto& r : results) {
        if (strong(r)) continue;
        // Broad results are exempt: a region may surround a strong peak without being its
        // duplicate.
        if (!r.broad && nearStrong(r)) continue;
        const float h = halfSpan(r);
        const float low = r.frequencyHz - h, high = r.frequencyHz + h;
        bool merged = false;
        // The first region that fits takes the result, and keeps its own frequency and levels.
        // Narrow results at 1000 and 1050 Hz span about 971 to 1029 and 1019 to 1081 Hz; they
        // overlap and become one region 110 Hz wide if the limit allows 0.16 octave. The limit
        // stops a chain of overlaps from growing across the spectrum.
        for (auto& a : others) {
            if (a.broad != static_cast<bool>(r.broad)) continue;
            if (!(low <= a.high && high >= a.low)) continue;
            if (octavesBetween(std::max(high, a.high), std::min(low, a.low)) > mergeLimit) continue;
            a.low = std::min(low, a.low);
            a.high = std::max(high, a.high);
            a.result.widthHz = a.high - a.low;
            a.result.broad = 1;
            merged = true;
            break;
        }
        if (!merged) others.push_back({r, low, high, static_cast<bool>(r.broad)});
    }
    results = std::move(acceptedStrong);
    for (const auto& a : others) results.push_back(a.result);
}

// Matches greedily: each result in list order takes the free track that shares the most hertz with
// it, or starts a new one. Spans that merely touch have zero overlap and do not match.
void ResonanceDetector::followTracks(const std::vector<ResonanceResult>& results) {
    const float e = std::clamp(config_.trackSmoothing, 0.02f, 1.0f);
    std::vector<bool> matched(tracks_.size(), false);
    for (const auto& r : results) {
        const float h = halfSpan(r);
        const float low = r.frequencyHz - h, high = r.frequencyHz + h;
        std::size_t best = tracks_.size();
        float bestOverlap = 0.0f;
        for (std::size_t t = 0; t < tracks_.size(); ++t) {
            if (matched[t]) continue;
            const float overlap = std::min(high, tracks_[t].spanHighHz) - std::max(low, tracks_[t].spanLowHz);
            if (overlap > bestOverlap) {
                bestOverlap = overlap;
                best = t;
            }
        }
        if (best == tracks_.size()) {
            ResonanceTrack track;
            track.result = r;
            track.spanLowHz = low;
            track.spanHighHz = high;
            track.lastSeenFrame = frameCount_;
            track.frames = 1;
            track.broadFrames = r.broad ? 1 : 0;
            tracks_.push_back(track);
            // Keeps the flags parallel to the tracks and stops a later result of this call from
            // being smoothed into the track just created.
            matched.push_back(true);
            continue;
        }
        matched[best] = true;
        auto& track = tracks_[best];
        auto& v = track.result;
        // Kept tracks use a scaled factor for position, while their levels follow at the normal
        // rate. With smoothing 0.2 and scale 0.25, a move from 1000 to 1040 Hz advances 2 Hz per
        // call instead of 8.
        const float g = track.kept ? e * config_.keptSmoothingScale : e;
        auto toward = [](float& x, float target, float factor) { x += (target - x) * factor; };
        toward(track.spanLowHz, low, g);
        toward(track.spanHighHz, high, g);
        toward(v.frequencyHz, r.frequencyHz, g);
        toward(v.confidence, r.confidence, e);
        toward(v.prominenceDb, r.prominenceDb, e);
        toward(v.peakProminenceDb, r.peakProminenceDb, e);
        toward(v.excessDb, r.excessDb, e);
        toward(v.strengthDb, r.strengthDb, e);
        toward(v.presence, r.presence, e);
        toward(v.levelDb, r.levelDb, e);
        toward(v.spreadCents, r.spreadCents, e);
        toward(v.stability, r.stability, e);
        if (r.broad) track.broadFrames += 1;
        // The kind follows the majority, with a tie counting as broad. The frame count is raised
        // further down, hence the + 1: two broad matches out of three give 4 >= 3. Once a track is
        // kept, its kind is frozen.
        if (!track.kept) v.broad = 2 * track.broadFrames >= track.frames + 1 ? 1 : 0;
        track.lastSeenFrame = frameCount_;
        track.frames += 1;
    }
    // Removal waits until matching is done because it shifts the indices. Kept tracks do not
    // expire here.
    std::erase_if(tracks_, [&](const ResonanceTrack& t) {
        return !t.kept && frameCount_ - t.lastSeenFrame > config_.trackExpiryFrames;
    });
}

// Marks tracks as kept and never withdraws the mark. A margin of zero, a negative one or NaN turns
// keeping off.
void ResonanceDetector::keepStrongTracks() {
    if (!(config_.keepMarginDb > 0.0f)) return;
    // The best strength only rises here until a reset, so a track that has since faded or expired
    // still sets the bar.
    for (const auto& t : tracks_) bestStrength_ = std::max(bestStrength_, t.result.strengthDb);
    std::uint64_t keptCount = 0;
    for (const auto& t : tracks_) keptCount += t.kept ? 1 : 0;
    std::vector<std::size_t> order(tracks_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return tracks_[a].result.strengthDb > tracks_[b].result.strengthDb;
    });
    // Going from strongest to weakest gives the remaining places to the strongest tracks. With a
    // best strength of 18 dB and a margin of 6 dB, a track needs at least 12 dB.
    for (std::size_t index : order) {
        auto& t = tracks_[index];
        if (t.kept || keptCount >= config_.maxKept) continue;
        const bool eligible = t.frames >= config_.keepMinFrames || t.result.presence >= config_.minPresence;
        if (eligible && t.result.strengthDb >= bestStrength_ - config_.keepMarginDb) {
            t.kept = true;
            ++keptCount;
        }
    }
}

std::vector<ResonanceResult> ResonanceDetector::shownResults() const {
    std::vector<ResonanceResult> shown;
    for (const auto& t : tracks_) {
        if (!(t.kept || t.frames >= config_.showMinFrames || t.result.presence >= config_.minPresence)) continue;
        ResonanceResult r = t.result;
        r.kept = t.kept ? 1 : 0;
        // The track's stored width is not smoothed, so the width comes from the smoothed span
        // edges. A narrow result without width keeps 0.
        if (r.broad || r.widthHz > 0.0f) r.widthHz = std::max(t.spanHighHz - t.spanLowHz, 0.0f);
        shown.push_back(r);
    }
    return shown;
}

// Joins kept regions in the list to be shown; the tracks themselves stay separate and are matched
// individually on the next call.
void ResonanceDetector::mergeKeptRegions(std::vector<ResonanceResult>& results) const {
    if (!(config_.keptMergeGapOctaves > 0.0f)) return;
    const float mergeLimit = std::max(config_.maxRegionOctaves, 0.1f);
    auto keptRegion = [](const ResonanceResult& r) { return r.kept && r.broad; };
    for (std::size_t s = 0; s < results.size(); ++s) {
        if (!keptRegion(results[s])) continue;
        float lowS = results[s].frequencyHz - results[s].widthHz / 2.0f;
        float highS = results[s].frequencyHz + results[s].widthHz / 2.0f;
        // Running backwards means that erasing an entry moves only those already examined, and s
        // stays valid because i is above it.
        for (std::size_t i = results.size(); i-- > s + 1;) {
            if (!keptRegion(results[i])) continue;
            const float lowI = results[i].frequencyHz - results[i].widthHz / 2.0f;
            const float highI = results[i].frequencyHz + results[i].widthHz / 2.0f;
            // Measured from the higher lower edge to the lower upper edge, so overlapping regions
            // have a negative gap. Regions of 200 to 240 and 250 to 300 Hz are 0.06 octave apart
            // and 0.58 octave wide together.
            const float gap = octavesBetween(std::max(lowS, lowI), std::min(highS, highI));
            const float low = std::min(lowS, lowI), high = std::max(highS, highI);
            if (gap > config_.keptMergeGapOctaves || octavesBetween(high, low) > mergeLimit) continue;
            // The more confident region lends its levels and other values before the joint
            // position is written over them.
            if (results[i].confidence > results[s].confidence) results[s] = results[i];
            results[s].kept = 1;
            results[s].frequencyHz = std::sqrt(low * high);
            results[s].widthHz = high - low;
            results[s].broad = 1;
            // The edges are carried along because the geometric centre cannot give them back: 200
            // to 300 Hz is stored as 245 Hz with width 100, which would read as 195 to 295 Hz.
            lowS = low;
            highS = high;
            results.erase(results.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

// Each call advances the tracks by one step, so calling twice after one update smooths twice and
// raises the match counts twice. The limit affects the returned list, not the tracks.
std::vector<ResonanceResult> ResonanceDetector::results(std::uint64_t limit) {
    if (cells_.empty() || frameCount_ == 0) return {};
    auto list = cellResults();
    if (!list.empty()) dedupeAndMerge(list);
    // Wide results lose confidence: 300 Hz with width 200 spans 200 to 400 Hz, one octave, and is
    // halved. This follows merging so that joined widths count, and precedes tracking so that the
    // smoothed confidence includes it.
    for (auto& r : list) {
        if (r.widthHz > 0.0f && r.frequencyHz > 0.0f) {
            const float w = r.widthHz;
            const float octaves = std::max(std::log2((r.frequencyHz + w / 2.0f) /
                                                     std::max(r.frequencyHz - w / 2.0f, 1.0f)), 0.0f);
            r.confidence *= 1.0f / (1.0f + octaves);
        }
    }
    followTracks(list);
    keepStrongTracks();
    auto shown = shownResults();
    mergeKeptRegions(shown);
    std::stable_sort(shown.begin(), shown.end(), byConfidence);
    // Kept results get places first, even ahead of more confident ones. With a limit of 3, two
    // kept and five others, both kept ones and the best other remain, and the second sort mixes
    // the groups again.
    if (shown.size() > limit) {
        std::vector<ResonanceResult> taken;
        for (const auto& r : shown)
            if (r.kept && taken.size() < limit) taken.push_back(r);
        for (const auto& r : shown)
            if (!r.kept && taken.size() < limit) taken.push_back(r);
        std::stable_sort(taken.begin(), taken.end(), byConfidence);
        shown = std::move(taken);
    }
    return shown;
}

}  // namespace zemb
