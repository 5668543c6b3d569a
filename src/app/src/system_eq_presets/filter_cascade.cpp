#include "system_eq_presets/filter_cascade.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zemb {

namespace {

constexpr double kDesignRate = 48000.0;

float characteristicQ(int characteristic) {
    switch (std::clamp(characteristic, 0, 2)) {
        case 1: return 0.5f;
        case 2: return 0.57735026f;
        default: return 0.70710677f;
    }
}

}  // namespace

std::uint32_t filterCascadeSectionCount(int slopeIndex) {
    switch (std::clamp(slopeIndex, 0, 3)) {
        case 2: return 2;
        case 3: return 4;
        default: return 1;
    }
}

FilterCascade designFilterCascade(EQFilterType type, float cutoffHz, int characteristic, int slopeIndex,
                                  double sampleRateHz) {
    FilterCascade cascade;
    if (!(sampleRateHz > 0.0) || !(cutoffHz > 0.0f)) return cascade;
    const int slope = std::clamp(slopeIndex, 0, 3);
    cascade.count = filterCascadeSectionCount(slope);
    const double fmax = 0.495 * sampleRateHz;
    if (slope == 0) {
        const double fc = cutoffHz > fmax ? fmax : std::max(static_cast<double>(cutoffHz), 1.0);
        const double k = std::tan(std::numbers::pi * fc / sampleRateHz);
        const double n = 1.0 / (k + 1.0);
        BiquadCoefficients& s = cascade.sections[0];
        s.a1 = (k - 1.0) * n;
        if (type == EQFilterType::LowPass) {
            s.b0 = s.b1 = k * n;
        } else {
            s.b0 = n;
            s.b1 = -n;
        }
        return cascade;
    }
    EQBand band;
    band.type = type;
    band.freqHz = cutoffHz > fmax ? static_cast<float>(fmax) : std::max(cutoffHz, 1.0f);
    band.gainDb = 0.0f;
    band.q = characteristicQ(characteristic);
    band.enabled = true;
    const BiquadCoefficients section = designBandBiquad(band, sampleRateHz);
    for (std::uint32_t i = 0; i < cascade.count; ++i) cascade.sections[i] = section;
    return cascade;
}

std::complex<double> filterCascadeResponse(EQFilterType type, float frequencyHz, float cutoffHz, int characteristic,
                                           int slopeIndex) {
    if (!(cutoffHz > 0.0f)) return 1.0;
    const FilterCascade cascade = designFilterCascade(type, cutoffHz, characteristic, slopeIndex, kDesignRate);
    std::complex<double> h = 1.0;
    for (std::uint32_t i = 0; i < cascade.count; ++i) {
        const BiquadResponse r = biquadComplexResponse(cascade.sections[i], frequencyHz, kDesignRate);
        h *= std::complex<double>(r.real, r.imag);
    }
    return h;
}

float clampedGainDb(double gain) {
    const double db = 20.0 * std::log10(std::max(gain, 1e-8));
    return static_cast<float>(std::clamp(db, -80.0, 0.0));
}

void convolutionBandLimitCurves(const ConvolutionBandLimit& s, float wet, const std::vector<float>& frequenciesHz,
                                std::vector<float>& wetDb, std::vector<float>& dryDb) {
    wetDb.clear();
    dryDb.clear();
    wetDb.reserve(frequenciesHz.size());
    dryDb.reserve(frequenciesHz.size());
    const double w = std::clamp(static_cast<double>(wet), 0.0, 1.0);
    for (const float f : frequenciesHz) {
        const std::complex<double> h =
            filterCascadeResponse(EQFilterType::HighPass, f, s.highPassHz, s.characteristic, s.slopeIndex) *
            filterCascadeResponse(EQFilterType::LowPass, f, s.lowPassHz, s.characteristic, s.slopeIndex);
        const std::complex<double> wetPath = w * h;
        const std::complex<double> dryPath = s.crossover ? 1.0 - w * h : std::complex<double>(1.0 - w);
        wetDb.push_back(clampedGainDb(std::clamp(std::abs(wetPath), 0.0, 1.0)));
        dryDb.push_back(clampedGainDb(std::clamp(std::abs(dryPath), 0.0, 1.0)));
    }
}

}  // namespace zemb
