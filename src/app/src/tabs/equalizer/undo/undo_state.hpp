#pragma once
// The editable EQ state one undo step of the Equalizer restores.
#include <string>

#include "system_eq_presets/profile.hpp"

namespace zemb::equalizer {

struct EqUndoState {
    Preset preset;
    std::string selectedMeasurementId;
    bool hasPreset = false;
};

// Equal presets (name, preamp and every band's shape); the attached row is not compared.
bool sameEqUndoState(const EqUndoState& a, const EqUndoState& b);

}  // namespace zemb::equalizer
