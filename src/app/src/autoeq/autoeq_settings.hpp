#pragma once
// Limits and options of one automatic fit, the repair rules that keep them
// sane, and the controls of the band-set optimiser derived from them.

#include <cstdint>

namespace zemb {

// Limits and options of one fit; a plain value copied into every fitting job.
struct AutoEQSettings {
    std::int32_t bands = 10;           // bands to fit, 1..64
    float minFreqHz = 20.0f;           // lowest frequency measured and used for bands
    float maxFreqHz = 17000.0f;        // highest such frequency
    float smoothing = 0.15f;           // octaves of smoothing of the correction's narrow boosts
    float preciseGainLimitDb = 18.0f;  // symmetric gain limit without enforced limits; shelf cap
    float trebleBoostLimitDb = 1.5f;   // largest boost above 8 kHz unless treble boosts are allowed
    bool skipSmallBoosts = false;      // placement ignores places asking for < 0.75 dB boost
    bool allowTrebleBoost = true;
    bool autoPreamp = true;      // read by the equalizer's owner, never by the fit
    std::int32_t algorithm = 0;  // 0 within the limits, 1 Precise
    bool noRing = false;         // keep ringing bands out of the fit
    float ringThreshold = 1.6f;  // ringing tolerance, 0.1..30
    std::int32_t objective = 0;  // weighting of the error measures: 0, 1 or 2
    std::int32_t fitMode = 0;    // 0 fixed band count; otherwise grow up to bandBudget
    std::int32_t bandBudget = 20;
    float minImprovementDb = 0.1f;      // growth keeps a band only for this drop of the peak error
    std::int32_t irlsIters = 8;         // 1..32
    std::int32_t outerIters = 12;       // 0..64
    bool allowShelves = true;           // at most one low and one high shelf
    float smoothingTrebleScale = 2.0f;  // stored with the settings; the fit does not read it
    bool alternateFit = false;          // take the feature-first road
    bool enforceLimits = false;         // repair the settings and keep gains, Q and preamp in limits
    float maxPreampDb = 6.0f;           // 0..30
    float minGainDb = -12.0f;           // -30..0
    float maxGainDb = 6.0f;             // 0..30
    float minQ = 0.5f;                  // 0.2..10
    float maxQ = 6.0f;                  // minQ..10

    // Precise mode drops the limits (and the no-ring option) for the closest fit.
    void setPrecise(bool precise);
};

// Controls of one run of the band-set optimiser.
struct OptimizerOptions {
    std::int32_t outerIterations = 12;
    std::int32_t irlsIterations = 8;
    bool peakWeighting = true;
    bool noRing = false;
    float ringThreshold = 1.6f;
    std::int32_t relocations = 2;
    float minImprovement = 1e-4f;
    float minShapeGainDb = 0.1f;
};

// --- Repair and derivation -----------------------------------------------------

// Band count into 1..64.
std::int32_t clampAutoEQBandCount(std::int32_t count);

// Ringing tolerance: non-finite or non-positive gives the default 1.6, else 0.1..30.
float sanitizeQ(float value);

// Repairs the five limit fields (Q range, gain range, preamp); the rest passes unchanged.
AutoEQSettings normalizeAutoEQSettings(AutoEQSettings settings);

// Optimiser controls for these settings.
OptimizerOptions makeOptimizerOptions(const AutoEQSettings& settings);

}  // namespace zemb
