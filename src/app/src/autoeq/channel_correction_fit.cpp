#include "autoeq/channel_correction_fit.hpp"

#include "autoeq/autoeq_fit.hpp"
#include "autoeq/curve_math.hpp"

#include <algorithm>

namespace zemb {

namespace {

std::string averageSlug(std::string_view name) {
    std::string slug;
    for (char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (letter)
            slug += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        else if (slug.empty() || slug.back() != '-')
            slug += '-';
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug;
}

ChannelCorrection emptyCorrection(std::string_view name) {
    ChannelCorrection c;
    c.name = name.empty() ? std::string("Channel Correction") : std::string(name);
    return c;
}

}  // namespace

Measurement makeGeneratedAverage(std::span<const float> freqsA, std::span<const float> levelsA,
                                 std::span<const float> freqsB, std::span<const float> levelsB,
                                 std::span<const float> grid, std::string_view name) {
    Measurement m;
    m.name = name.empty() ? std::string("Average") : std::string(name);
    m.id = "generated-average:" + averageSlug(m.name);
    m.sourceId = "Generated";
    m.frequencies.assign(grid.begin(), grid.end());
    const std::vector<float> a = resampleCurve(freqsA, levelsA, grid);
    const std::vector<float> b = resampleCurve(freqsB, levelsB, grid);
    m.levelsDb.resize(grid.size(), 0.0f);
    for (std::size_t i = 0; i < grid.size() && i < a.size() && i < b.size(); ++i) m.levelsDb[i] = (a[i] + b[i]) * 0.5f;
    return m;
}

AutoEQRunSettings makeAutoEQRunSettings(const AutoEQSettings& s, std::int32_t bands, bool autoPreamp, float preampDb) {
    AutoEQRunSettings r;
    r.bands = clampAutoEQBandCount(bands);
    r.autoPreamp = autoPreamp;
    r.preampDb = preampDb;
    r.minFreqHz = s.minFreqHz;
    r.maxFreqHz = s.maxFreqHz;
    r.smoothing = s.smoothing;
    r.algorithm = s.algorithm;
    r.noRing = s.noRing;
    r.q = s.ringThreshold;
    r.qOption = s.objective;
    r.allowShelves = s.allowShelves;
    return r;
}

AutoEQSettings toAutoEQSettings(const AutoEQRunSettings& r) {
    AutoEQSettings s;
    s.bands = std::max(r.bands, 0);
    s.bandBudget = s.bands;
    s.minFreqHz = r.minFreqHz;
    s.maxFreqHz = r.maxFreqHz;
    s.smoothing = r.smoothing;
    s.algorithm = r.algorithm;
    s.noRing = r.noRing;
    s.allowShelves = r.allowShelves;
    s.objective = r.qOption;
    s.ringThreshold = sanitizeQ(r.q);
    s.autoPreamp = true;  // the correction's preamp is decided by channelCorrectionPreamp
    s.preciseGainLimitDb = 18.0f;
    s.trebleBoostLimitDb = 1.5f;
    s.skipSmallBoosts = false;
    s.allowTrebleBoost = true;
    s.fitMode = 0;
    s.minImprovementDb = 0.1f;
    s.irlsIters = 8;
    s.outerIters = 12;
    s.smoothingTrebleScale = 2.0f;
    s.enforceLimits = false;
    s.maxPreampDb = 6.0f;
    s.minGainDb = -12.0f;
    s.maxGainDb = 6.0f;
    s.minQ = 0.5f;
    s.maxQ = 6.0f;
    return s;
}

std::vector<EQBand> fitChannelBands(std::span<const float> measurementDb, std::span<const float> targetDb,
                                    std::span<const float> frequencies, const AutoEQRunSettings& settings) {
    if (settings.bands <= 0 || measurementDb.empty() || targetDb.empty() || frequencies.empty()) return {};
    return fitAutoEQ(measurementDb, targetDb, frequencies, toAutoEQSettings(settings));
}

void channelCorrectionPreamp(ChannelCorrection& correction, std::span<const float> frequencies,
                             const AutoEQRunSettings& settings) {
    if (!settings.autoPreamp) {
        correction.preamp = settings.preampDb;
        return;
    }
    float peak = 0.0f;
    for (const auto* bands : {&correction.leftBands, &correction.rightBands}) {
        if (bands->empty()) continue;
        for (float v : bandsResponseDb(*bands, frequencies, 48000.0)) peak = std::max(peak, v);
    }
    correction.preamp = peak > 0.0f ? -peak : 0.0f;
}

ChannelCorrection makeChannelCorrection(std::span<const float> frequencies, std::span<const float> leftDb,
                                        std::span<const float> rightDb, bool correctRight, std::string_view name,
                                        const AutoEQRunSettings& settings) {
    ChannelCorrection c = emptyCorrection(name);
    const std::size_t n = std::min({frequencies.size(), leftDb.size(), rightDb.size()});
    if (n == 0) return c;
    const auto f = frequencies.first(n), l = leftDb.first(n), r = rightDb.first(n);
    if (correctRight)
        c.rightBands = fitChannelBands(r, l, f, settings);
    else
        c.leftBands = fitChannelBands(l, r, f, settings);
    channelCorrectionPreamp(c, f, settings);
    return c;
}

ChannelCorrection makeChannelCorrectionFromArrays(std::span<const float> frequencies, std::span<const float> leftDb,
                                                  std::span<const float> rightDb, std::string_view name,
                                                  const AutoEQRunSettings& left, const AutoEQRunSettings& right) {
    ChannelCorrection c = emptyCorrection(name);
    const std::size_t n = std::min({frequencies.size(), leftDb.size(), rightDb.size()});
    if (n == 0) return c;
    const auto f = frequencies.first(n), l = leftDb.first(n), r = rightDb.first(n);
    std::vector<float> mean(n);
    for (std::size_t i = 0; i < n; ++i) mean[i] = (l[i] + r[i]) * 0.5f;
    c.leftBands = fitChannelBands(l, mean, f, left);
    c.rightBands = fitChannelBands(r, mean, f, right);
    channelCorrectionPreamp(c, f, left);
    return c;
}

}  // namespace zemb
