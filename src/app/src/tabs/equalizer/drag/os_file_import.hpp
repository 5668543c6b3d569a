#pragma once
// What became of files dropped on the Equalizer from the desktop: whether the point lay on one of
// its lists, and how many were queued for reading in the background or not taken.
#include <cstdint>

namespace zemb::equalizer {

struct OsFileImportResult {
    bool handled = false;
    std::uint64_t imported = 0;
    std::uint64_t rejected = 0;
    std::uint64_t queued = 0;
};

}  // namespace zemb::equalizer
