#pragma once
// What the main program's readers of the runtime control file hand back: the object's report,
// the held levels and a copy of the capture tap. Kept apart from the file's layout so that code
// which only passes these records on needs nothing of the layout.

#include <array>
#include <cstdint>

namespace tallomir::windows {

// ---- Results -------------------------------------------------------------------------------

// The report block: report values 1, 2, 3, 6..10 and 16..25, in that order.
struct RuntimeReport {
    bool valid = false;
    std::uint32_t reportCounter = 0;
    std::uint32_t reportSampleRate = 0;
    std::uint32_t reportChannels = 0;
    std::uint32_t reportFrames = 0;
    std::array<float, 18> values = defaultValues();

    static constexpr std::array<float, 18> defaultValues() {
        std::array<float, 18> v{};
        v.fill(-120.0f);
        v[12] = 0.0f;  // report value 20
        v[17] = 0.0f;  // report value 25
        return v;
    }
};

// The held output peaks of the two channels (report values 4 and 5).
struct RuntimeLevels {
    bool valid = false;
    std::uint32_t reportCounter = 0;
    float levelA = -120.0f;
    float levelB = -120.0f;
};

struct CaptureTapSnapshot {
    bool available = false;
    bool complete = false;  // the copied samples are whole; otherwise they must not be used
    std::uint32_t sampleRate = 0;
    std::uint64_t endPosition = 0;
    std::uint32_t tapWord = 0;
};

}  // namespace tallomir::windows
