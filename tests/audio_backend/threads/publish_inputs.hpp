#pragma once
// A publication with a preset whose preamp changes with `round`, so each one writes the file.
#include "audio_backend/runtime_publication.hpp"

namespace zemb::test {

inline RuntimePublication presetPublication(int round) {
    Preset preset;
    preset.preamp = -static_cast<float>(round % 7);
    preset.bands.resize(4);
    return inputPublication(&preset);
}

}  // namespace zemb::test
