#pragma once
// The microphone chain as the Input Correction tab publishes it, through the program's own
// backend. Kept apart from the object's runtime headers, which name a record like the
// program's settings headers do.
#include <string>

namespace zemb::test {

// A preset cutting 1 kHz by 6 dB, with 60 Hz hum removal and a gate, published for `microphone`.
bool publishInputChain(const std::string& microphone);

}  // namespace zemb::test
