#pragma once
// Sideband tones: an inaudible reference carrier (at least 20 kHz) and up to twenty sidebands
// at whole-hertz offsets 1..20 Hz above it, played by recursive oscillators with a linear gain
// ramp. Two tones a few hertz apart beat at their difference.
//
// Threads: prepareSidebandTones() is pure (run on a worker). A SidebandToneGenerator belongs to
// the real-time thread; it allocates nothing and calls no transcendental function per sample.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zemb {

// Result of prepareSidebandTones; 0 is success (texts: sidebandPreparationStatusText).
using SidebandPreparationStatus = std::uint32_t;

// What a bank should play.
struct SidebandToneRequest {
    struct Sideband {
        double amplitude = 0.0;
        double phase = 0.0;
    };
    double sampleRate = 48000.0;
    double carrierHz = 21000.0;
    double referenceAmplitude = 0.01;
    double referencePhase = 0.0;
    std::array<Sideband, 20> sidebands{};  // sideband k sounds at carrierHz + k + 1 Hz
    double peakBudget = 0.1;               // largest allowed sum of all amplitudes
    double rampSeconds = 0.005;
    bool startEnabled = false;
    bool forceActive = false;      // active even with every sideband silent
    bool lowCarrierRange = false;  // carriers of 50..160 Hz instead of >= 20 kHz
};

// One recursive oscillator: the phasor (cos, sin), its step and its amplitude.
struct SidebandTone {
    double cosPhase = 1.0;
    double sinPhase = 0.0;
    double cosStep = 1.0;
    double sinStep = 0.0;
    double amplitude = 0.0;
};
static_assert(sizeof(SidebandTone) == 40);

// The prepared tones of one request: the mode block of a mode-0 bass-modulation record, so the
// layout is a file format (little-endian).
struct SidebandToneBank {
    std::array<SidebandTone, 21> tones{};  // tone 0 is the reference, tone k the sideband k - 1
    double sampleRate = 0.0;
    double carrierHz = 0.0;
    double amplitudeSum = 0.0;  // 0 when the bank is not active
    std::uint32_t rampFrames = 0;
    std::uint8_t prepared = 0;
    std::uint8_t active = 0;
    std::uint8_t startEnabled = 0;
    std::uint8_t reserved = 0;
};
static_assert(sizeof(SidebandToneBank) == 872);
static_assert(offsetof(SidebandToneBank, sampleRate) == 840);
static_assert(offsetof(SidebandToneBank, carrierHz) == 848);
static_assert(offsetof(SidebandToneBank, amplitudeSum) == 856);
static_assert(offsetof(SidebandToneBank, rampFrames) == 864);
static_assert(offsetof(SidebandToneBank, prepared) == 868);
static_assert(offsetof(SidebandToneBank, active) == 869);
static_assert(offsetof(SidebandToneBank, startEnabled) == 870);

// Validates a request and builds its bank; out is written only for status 0.
SidebandPreparationStatus prepareSidebandTones(const SidebandToneRequest& request, SidebandToneBank& out);

// The English sentence of a status ("Unknown preparation error" for values above 7).
std::string_view sidebandPreparationStatusText(SidebandPreparationStatus status);

class SidebandToneGenerator {
public:
    // False (and no change) for a bank that is not prepared; otherwise restarts on it.
    bool load(const SidebandToneBank& bank);
    // Restarts the oscillators from the loaded bank (fading in when enabled).
    void restart();
    // Fades in or out over the bank's ramp frames.
    void setEnabled(bool on);
    // Real-time: writes count mono samples (overwrites).
    void render(float* out, std::uint32_t count);
    // The bank is prepared and active, and the generator is enabled or still audible.
    bool isActive() const { return bank_.prepared && bank_.active && (enabled_ || gain_ != 0.0); }

    const SidebandToneBank& bank() const { return bank_; }
    double gain() const { return gain_; }

private:
    SidebandToneBank bank_{};
    std::array<SidebandTone, 21> running_{};
    double gain_ = 0.0;
    double gainStep_ = 0.0;
    std::uint32_t rampLeft_ = 0;
    std::uint32_t renormaliseCounter_ = 0;
    bool enabled_ = false;
};

}  // namespace zemb
