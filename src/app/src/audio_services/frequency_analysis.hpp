#pragma once
// A small spectrum toolkit for blocks of mono float samples: analysis windows, a radix-2
// transform, magnitude spectra read off at arbitrary frequencies, a zoom spectrum by direct
// transform, clamped decibels and Gaussian smoothing of a level curve on a log-frequency axis.
//
// Every function is stateless from the caller's view and may run on any thread; the transforms
// keep their tables per thread, so a thread that repeats one size pays the set-up once.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zemb {

// Analysis windows; any other value is rectangular.
enum SpectrumWindow : std::int32_t {
    kSpectrumWindowHann = 0,
    kSpectrumWindowHamming = 1,
    kSpectrumWindowBlackmanHarris = 2,
    kSpectrumWindowFlatTop = 3,
};

struct SpectrumParams {
    float sampleRate = 48000.0f;                  // Hz
    std::int32_t window = kSpectrumWindowHann;    // SpectrumWindow
    std::int32_t mode = 0;                        // spectrumAtFrequencies: 0 interpolated, 1 band peak
    std::uint64_t fftSize = 8192;                 // upper limit of the transform length
    float floorDb = -120.0f;                      // lower clamp; also the level of what cannot be measured
    float ceilingDb = 12.0f;                      // upper clamp
};

using SpectrumComplex = std::complex<float>;

// The window's coefficient i of N (symmetric form); 1 for N <= 1.
float windowValue(std::int32_t window, std::uint64_t i, std::uint64_t n);
// The largest power of two <= min(available, limit); 0 when that is below 64.
std::uint64_t chooseFftSize(std::uint64_t available, std::uint64_t limit);
// In-place radix-2 transform; the inverse divides by N. Other lengths are left unchanged.
void fftInPlace(std::span<SpectrumComplex> data, bool inverse);
// 20·log10(max(a, 1e-12)) clamped to the floor and ceiling of `params`.
float amplitudeToDb(float amplitude, const SpectrumParams& params);

// One level in dB per frequency, from a transform of the newest samples.
void spectrumAtFrequencies(std::span<const float> samples, std::span<const float> frequencies,
                           const SpectrumParams& params, std::vector<float>& out);
// Both modes from one transform (what the resonance analysis needs of every capture).
void spectrumAtFrequenciesBothModes(std::span<const float> samples, std::span<const float> frequencies,
                                    const SpectrumParams& params, std::vector<float>& interpolated,
                                    std::vector<float>& bandPeak);
// Levels at `count` geometrically spaced frequencies low..high by direct transform.
void zoomSpectrum(std::span<const float> samples, float lowHz, float highHz, std::size_t count,
                  const SpectrumParams& params, std::vector<float>& levels, std::vector<float>& frequencies);
// Gaussian smoothing of levels over log2 frequency; levels at or below floor + 1 dB stay as they are.
void smoothLogFrequencyGaussian(std::span<const float> frequencies, std::span<const float> levels,
                                float halfWidthOctaves, float sigmaOctaves, float floorDb, float ceilingDb,
                                std::vector<float>& out);

}  // namespace zemb
