#pragma once
// What the test gain effect lets a test see and script, through two exported functions the
// test finds in the same loaded library: what the engine handed it, and which step to fail.
#include <atomic>
#include <cstdint>

namespace gain_effect {

enum class Fault : std::uint32_t {
    None = 0,
    RegistrationClass,   // registration properties name another class
    RegistrationInputs,  // registration properties allow no input connection
    Initialize,          // Initialize fails
    InputFormat,         // the mix format is refused as input
    Lock,                // LockForProcess fails
    OlderInterfaceOnly,  // answers only the older system-effects interface (the 56-byte record)
};

struct Witness {
    std::uint32_t initializeSize = 0;  // the init record's size argument
    std::uint32_t recordSize = 0;      // the record's own cbSize
    bool recordClassMatches = false;   // the record carries the effect's class
    bool recordModeIsDefault = false;  // the newer record names the default processing mode
    std::uint32_t collectionDevices = 0;     // devices in the record's collection
    char collectionId[128] = {};             // the first device's id (ASCII)
    std::uint32_t collectionFlow = 99;       // its data flow (0 render, 1 capture)
    std::uint32_t collectionProperties = 0;  // properties in its store
    std::uint32_t lockedFrames = 0;    // LockForProcess's most frames
    std::uint32_t lockedChannels = 0;
    std::uint32_t lockedRate = 0;
    std::uint32_t locks = 0;
    std::uint32_t unlocks = 0;
    std::atomic<std::uint64_t> processCalls{0};  // counted on the engine's real-time thread
};

using WitnessFunction = Witness* (*)();
using SetFaultFunction = void (*)(Fault);

}  // namespace gain_effect
