#pragma once
// One parametric equalizer band and its filter type, shared by every equalizer
// of the suite (fits, presets, runtime publication, the processing object).

#include <cstdint>
#include <string_view>

namespace zemb {

// Filter type of a band; documents store it under its two-letter code.
enum class EQFilterType : std::uint8_t {
    Peaking = 0,    // "PK"
    LowShelf = 1,   // "LS"
    HighShelf = 2,  // "HS"
    LowPass = 3,    // "LP"
    HighPass = 4,   // "HP"
    Notch = 5,      // "NO"
    AllPass = 6,    // "AP"
    BandPass = 7,   // "BP"
};

// One band. A disabled band adds nothing to any response and is never designed.
struct EQBand {
    EQFilterType type = EQFilterType::Peaking;
    float freqHz = 1000.0f;
    float gainDb = 0.0f;
    float q = 1.0f;
    bool enabled = true;
};

// --- Type codes -------------------------------------------------------------

// Exact, case-sensitive two-letter code to type; anything else reads as peaking.
EQFilterType parseFilterTypeCode(std::string_view code);

// Two-letter code of a type (static text); unknown values give "PK".
std::string_view filterTypeCode(EQFilterType type);

}  // namespace zemb
