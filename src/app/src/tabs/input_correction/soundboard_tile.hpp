#pragma once
// The SOUNDBOARD tile of the Input Correction page: 4 to 9 pads that play sound files into the
// selected microphone (and, with hear-back, on the user's output), take files by a drop, play on
// a click or their global hotkey, and in recording mode record what the computer plays while held.
// It owns the soundboard settings, service and hotkeys; everything runs on the UI thread.
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "native_ui/popup_menu.hpp"
#include "soundboard/soundboard_settings.hpp"

namespace soundboard {
class SoundboardService;
class GlobalHotkeys;
}  // namespace soundboard

namespace zemb {

struct Theme;

// Press tracking of a recording pad: a hold of 0.25 s records, a shorter tap plays.
struct HoldGesture {
    double pressedAt = -1.0;
    bool fired = false;
    void press(double now) { pressedAt = now; }
    // 1 exactly once per press, when held 0.25 s.
    int update(double now);
    // 2 after a fired hold, 3 after a tap, else 0; resets.
    int release(double now);
};

enum class PadVisualState : std::uint8_t { Empty = 0, Ready = 1, Missing = 2, Playing = 3, Recording = 4 };

struct PadGrid {
    int columns = 2;
    int rows = 2;
};
PadGrid padGridFor(int padCount);

// The Windows virtual-key code of a key the UI reports by its scancode (this UI version indexes
// keys by scancode, a letter at its own place whatever the layout); 0 for keys a hotkey cannot use.
std::uint32_t scancodeToVirtualKey(int scancode);

class SoundboardTile {
public:
    explicit SoundboardTile(std::filesystem::path settingsPath, std::function<double()> clock = {},
                            std::function<void(double)> requestFrameAfter = {}, std::function<void()> wake = {});
    ~SoundboardTile();
    SoundboardTile(const SoundboardTile&) = delete;
    SoundboardTile& operator=(const SoundboardTile&) = delete;

    void draw(float width, float height, const std::string& endpointId, bool runsTallomir);
    // 0 no pad under the point, 1 a pad took a file, 2 a pad is there but no file is a sound file.
    int padAt(const std::vector<std::filesystem::path>& paths, float x, float y);

    std::filesystem::path recordingPathFor(int pad) const;
    void assignClip(int pad, const std::filesystem::path& path);
    void clearPad(int pad);
    PadVisualState padVisualState(int pad) const;
    void refreshFilePresence(double now);
    void handleRecordingGesture(int pad, bool pressed, bool held, bool released, double now);
    // The pad's context menu as the native menu shows it, and what a chosen id does (0: nothing).
    std::vector<native_ui::NativeMenuItem> padMenuItems(int pad) const;
    void applyPadMenuChoice(int pad, std::uint32_t id);
    // Shows the file's folder in the file manager; nothing for an empty path.
    void showInFolder(const std::filesystem::path& path);

    // How "Show in folder" reaches the desktop (the file manager; tests watch it instead).
    std::function<void(const std::filesystem::path&)> revealFile;

    soundboard::SoundboardSettings settings;
    std::array<bool, 9> fileExists{};
    std::array<std::string, 9> hotkeyMessage{};
    std::array<std::string, 9> recordNotice{};
    std::array<HoldGesture, 9> gestures{};
    std::array<std::array<float, 4>, 9> padRects{};
    int padRectCount = 0;
    int recordingPad = -1;
    int capturingPad = -1;
    double lastPresenceCheck = -1e9;
    bool prepared = false;
    bool animating = false;

private:
    void save();
    void syncPad(int pad);
    void drawPadMenu(int pad);
    // One pad at the cursor with its input, drop target and tooltip.
    void drawPad(const Theme& theme, int pad, float width, float height, double now);
    // "Hear it back" with the hear-back volume, and the "Output" volume under it.
    void drawVolumeRows(const Theme& theme, float left, float width, float hearRow, float outputRow, float rowHeight);
    void pollHotkeyCapture();
    bool editingHearVolume = false, editingOutputVolume = false;  // a slider changed since it was taken

    std::filesystem::path settingsPath;
    std::unique_ptr<soundboard::SoundboardService> service;
    std::unique_ptr<soundboard::GlobalHotkeys> hotkeys;
    std::function<double()> clock;
    std::function<void(double)> requestFrameAfter;
    // A menu answers on a later frame; its continuation acts only while the tile still exists.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

}  // namespace zemb
