#pragma once
// The soundboard's user settings and their document, soundboard.json: how many pads the tile
// shows, each of the nine pads' sound file, gain, hotkey, play mode and recording, and the
// hear-back and output volumes. Reading never fails: anything wrong reads as the defaults.
//
// Threads: the tile's thread.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <filesystem>

namespace soundboard {

// What a press does while the pad still plays.
enum class PlayMode : std::uint8_t { Restart = 0, Layer = 1, Toggle = 2 };

inline constexpr int kPadSlots = 9;

struct SoundboardPad {
    std::filesystem::path clip;
    float gainDb = 0.0f;               // -60 .. +24
    std::uint32_t hotkeyModifiers = 0;  // 1 Alt, 2 Ctrl, 4 Shift, 8 Win
    std::uint32_t hotkeyKey = 0;        // virtual-key code; 0 = none
    bool recordingMode = false;         // plays `recording` instead of `clip`
    std::filesystem::path recording;
    PlayMode playMode = PlayMode::Restart;

    const std::filesystem::path& activePath() const { return recordingMode ? recording : clip; }
    bool isEmpty() const;
};

struct SoundboardSettings {
    int padCount = 4;  // shown: 4 .. 9
    std::array<SoundboardPad, kPadSlots> pads{};
    bool hearBack = false;
    float hearVolume = 0.7f;
    float outputVolume = 1.0f;
};

int clampPadCount(int n);
// A number of any JSON kind clamped to the bounds; anything else, or a non-finite value, gives
// the fallback.
float readClampedNumber(const nlohmann::json& value, float fallback, float lower, float upper);

SoundboardSettings loadSoundboardSettings(const std::filesystem::path& path);
// Written to "<path>.tmp" and moved over the document; false leaves the document untouched.
bool writeSoundboardSettings(const std::filesystem::path& path, const SoundboardSettings& settings);

}  // namespace soundboard
