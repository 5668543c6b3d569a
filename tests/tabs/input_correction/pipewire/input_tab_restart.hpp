#pragma once
// The Input Correction tab on the program's own backend, opened and closed as the program does
// at start and exit. Kept apart from the object's runtime headers, which name a record like the
// program's settings headers do.
#include <filesystem>
#include <string>
#include <vector>

namespace zemb::test {

struct ShownBand {
    float freqHz = 0.0f;
    float gainDb = 0.0f;
    bool enabled = false;
};
struct ShownChain {
    std::string microphone;  // the selected microphone's id
    std::vector<ShownBand> bands;
    bool eqEnabled = false;
    bool compressorEnabled = false;
    bool gateEnabled = false;
    std::string status;
};

// Opens the tab on the library in `folder` (the default microphone selected), sets its chain to
// one peak band with the compressor and gate off, and closes it as the program exits.
void editTheChainAndClose(const std::filesystem::path& folder, float freqHz, float gainDb, float q);
// Opens the tab again on the same library and returns what its page shows once it started; the
// tab is closed again before returning.
ShownChain reopenTheTab(const std::filesystem::path& folder);

}  // namespace zemb::test
