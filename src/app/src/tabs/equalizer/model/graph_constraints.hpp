#pragma once
// The Equalizer graph's constraints as the settings window edits them: {minHz, maxHz, minDb, maxDb}
// made consistent after an edit, so the view always has a range to move in.
#include <array>

namespace zemb::equalizer {

// In this order, each rounded to a whole number and each clamp testing its upper bound first:
// minHz into 1 .. maxHz - 1, maxHz into the new minHz + 1 .. 96000, minDb into -200 .. maxDb - 1,
// maxDb into the new minDb + 1 .. 200. The minimum frequency is never below 1 Hz, even when the
// maximum is edited below 2 Hz (the maximum then follows it).
std::array<float, 4> consistentGraphConstraints(std::array<float, 4> limits);

}  // namespace zemb::equalizer
