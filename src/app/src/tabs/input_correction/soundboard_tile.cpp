/*
 * Draws the soundboard tile and turns clicks, holds, drops, menu choices and shortcuts into
 * changes of the pad settings and calls to the sound service. The settings are the master copy: a
 * change is made there, passed on through syncPad or setVolumes where it affects playback, and
 * then saved. Each draw first refreshes which files exist and polls a pending hotkey capture, then
 * draws the pads, which also record their rectangles for later drops, and last the volume rows.
 * The service and the hotkeys live as long as the tile.
 */
#include "tabs/input_correction/soundboard_tile.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <system_error>

#include <imgui.h>

#include "native_ui/drag_drop/drag_items.hpp"
#include "native_ui/drag_drop/os_drops.hpp"
#include "platform/file_manager.hpp"
#include "soundboard/clip_decoder.hpp"
#include "soundboard/global_hotkeys.hpp"
#include "soundboard/soundboard_service.hpp"
#include "ui/font_roles.hpp"
#include "ui/theme_state.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/draw_primitives.hpp"
#include "widgets/value_controls.hpp"
#include "widgets/widget_style.hpp"
#include "storage/json_files.hpp"

namespace zemb {

namespace {

// The error_code form doesn't throw, so an unreachable drive or a denied folder counts as a
// missing file instead of breaking the frame.
bool fileIsThere(const std::filesystem::path& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::exists(path, error) && !error;
}

// The keys a hotkey can take, in the order a frame's presses are examined (scancodes, as this UI
// version indexes keys): Page Up, Page Down, Home, End, Insert, Delete, digits 0-9, letters,
// F1-F24, Scroll Lock, Pause, keypad 0-9.
constexpr std::array<int, 78> kCaptureOrder = [] {
    // The size must equal the number of codes written: 6 + 1 + 9 + 26 + 12 + 12 + 1 + 1 + 1 + 9 =
    // 78. One more wouldn't compile, as the list is built at compile time, while one fewer would
    // leave a trailing 0.
    std::array<int, 78> order{};
    std::size_t n = 0;
    for (const int named : {75, 78, 74, 77, 73, 76}) order[n++] = named;
    order[n++] = 39;                                    // 0
    for (int code = 30; code <= 38; ++code) order[n++] = code;  // 1..9
    for (int code = 4; code <= 29; ++code) order[n++] = code;   // A..Z
    for (int code = 58; code <= 69; ++code) order[n++] = code;  // F1..F12
    for (int code = 104; code <= 115; ++code) order[n++] = code;  // F13..F24
    order[n++] = 71;                                    // Scroll Lock
    order[n++] = 72;                                    // Pause
    order[n++] = 98;                                    // keypad 0
    for (int code = 89; code <= 97; ++code) order[n++] = code;  // keypad 1..9
    return order;
}();

}  // namespace

// Returns 1 once per press, on the first call at least 0.25 s after it. A negative pressedAt means
// that nothing is pressed, and `fired` keeps later calls quiet until the release.
int HoldGesture::update(double now) {
    if (pressedAt < 0.0 || fired || now - pressedAt < 0.25) return 0;
    fired = true;
    return 1;
}

// Ends the press and tells what it was: 2 after update has fired, 3 for a tap, 0 otherwise.
// Pressed at 10.0, a release at 10.1 gives 3; an update at 10.3 gives 1 and the release after it
// 2. A release at 10.3 with no update since 10.25 gives 0, neither hold nor tap. The state is
// cleared before returning, so a second release gives 0.
int HoldGesture::release(double now) {
    if (pressedAt < 0.0) return 0;
    const bool wasFired = fired;
    const bool tap = now - pressedAt < 0.25;
    pressedAt = -1.0;
    fired = false;
    if (wasFired) return 2;
    return tap ? 3 : 0;
}

// Converts by offset within runs that both numberings keep in order: 4 becomes 65 (A), 29 becomes
// 90 (Z) and 115 becomes 135 (F24). Zero is handled apart on both digit blocks, because it follows
// 9 in scancodes but comes before 1 in virtual keys. A result of 0 means no usable key, so each
// entry of kCaptureOrder needs a case here.
std::uint32_t scancodeToVirtualKey(int scancode) {
    if (scancode >= 4 && scancode <= 29) return static_cast<std::uint32_t>(65 + scancode - 4);   // A..Z
    if (scancode >= 30 && scancode <= 38) return static_cast<std::uint32_t>(49 + scancode - 30);  // 1..9
    if (scancode == 39) return 48;                                                                  // 0
    if (scancode >= 58 && scancode <= 69) return static_cast<std::uint32_t>(112 + scancode - 58);  // F1..F12
    if (scancode >= 104 && scancode <= 115) return static_cast<std::uint32_t>(124 + scancode - 104);  // F13..F24
    if (scancode >= 89 && scancode <= 97) return static_cast<std::uint32_t>(97 + scancode - 89);   // keypad 1..9
    if (scancode == 98) return 96;                                                                  // keypad 0
    switch (scancode) {
        case 75: return 33;  // Page Up
        case 78: return 34;  // Page Down
        case 74: return 36;  // Home
        case 77: return 35;  // End
        case 73: return 45;  // Insert
        case 76: return 46;  // Delete
        case 71: return 145;  // Scroll Lock
        case 72: return 19;   // Pause
        default: return 0;
    }
}

// Five pads already take the six-pad grid with one place empty. Nine is the most these grids hold;
// a higher count would place pads below the space draw has reserved.
PadGrid padGridFor(int padCount) {
    if (padCount <= 4) return {2, 2};
    if (padCount <= 6) return {3, 2};
    return {3, 3};
}

SoundboardTile::SoundboardTile(std::filesystem::path path, std::function<double()> clockIn,
                               std::function<void(double)> frameAfter, std::function<void()> wake)
    : settingsPath(std::move(path)), clock(std::move(clockIn)), requestFrameAfter(std::move(frameAfter)) {
    // Without an ImGui context the default clock stands at 0, so the tile can be built before the
    // UI exists.
    if (!clock) clock = [] { return ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0; };
    settings = soundboard::loadSoundboardSettings(settingsPath);
    service = std::make_unique<soundboard::SoundboardService>();
    hotkeys = std::make_unique<soundboard::GlobalHotkeys>();
    // A shortcut pressed in another application wakes the frame loop, which dispatches it here.
    hotkeys->wake = std::move(wake);
    // The callback holds `this` and uses the service, which is why the service is created first
    // and destroyed last. The frame request makes the pad's playing state show at once.
    hotkeys->onHotkey = [this](int pad) {
        service->press(pad);
        if (requestFrameAfter) requestFrameAfter(0.0);
    };
    soundboard::setActiveHotkeys(hotkeys.get());
    // This runs over all slots, not just the padCount shown, so a pad hidden by the minus button
    // still has its clip loaded and its shortcut registered.
    for (int pad = 0; pad < soundboard::kPadSlots; ++pad) {
        syncPad(pad);
        const auto& entry = settings.pads[static_cast<std::size_t>(pad)];
        if (entry.hotkeyKey != 0)
            hotkeyMessage[static_cast<std::size_t>(pad)] =
                hotkeys->registerHotkey(pad, entry.hotkeyModifiers, entry.hotkeyKey);
    }
    service->setVolumes(settings.outputVolume, settings.hearVolume, settings.hearBack);
}

SoundboardTile::~SoundboardTile() {
    // The shared pointer is cleared while the hotkeys still exist, so nobody can reach a destroyed
    // object through it. The hotkeys go before the service because their callback presses pads on
    // it.
    soundboard::setActiveHotkeys(nullptr);
    hotkeys.reset();
    service.reset();
}

void SoundboardTile::save() { soundboard::writeSoundboardSettings(settingsPath, settings); }

// Passes a pad's path, gain and play mode to the service. It has to be called after a change to
// any of these, since editing the settings alone doesn't tell the service.
void SoundboardTile::syncPad(int pad) {
    const auto& entry = settings.pads[static_cast<std::size_t>(pad)];
    service->setPad(pad, entry.activePath(), entry.gainDb, entry.playMode);
}

// The name depends only on the slot, with numbers from 1: slot 0 records to pad-1.wav. A new
// recording on a pad therefore uses the same file as its last one.
std::filesystem::path SoundboardTile::recordingPathFor(int pad) const {
    return settingsPath.parent_path() / "soundboard-recordings" / ("pad-" + std::to_string(pad + 1) + ".wav");
}

void SoundboardTile::assignClip(int pad, const std::filesystem::path& path) {
    auto& entry = settings.pads[static_cast<std::size_t>(pad)];
    entry.clip = path;
    // Leaving recording mode makes the pad play the dropped clip; the path of an earlier recording
    // stays in the entry.
    entry.recordingMode = false;
    syncPad(pad);
    // Resetting the time makes the next frame check the files again. Otherwise the pad could show
    // the old file's presence for up to three seconds.
    lastPresenceCheck = -1e9;
    save();
}

void SoundboardTile::clearPad(int pad) {
    auto& entry = settings.pads[static_cast<std::size_t>(pad)];
    // Worked out before the entry is reset, since the comparison needs the old path. Only a
    // recording under the pad's own name is deleted below; a clip the user dropped stays on disk.
    const bool ownRecording = !entry.recording.empty() && entry.recording == recordingPathFor(pad);
    service->stop(pad);
    // The test reads the key from the entry, so it must come before the reset that zeroes it.
    if (entry.hotkeyKey != 0) hotkeys->unregisterHotkey(pad);
    if (capturingPad == pad) capturingPad = -1;
    entry = soundboard::SoundboardPad{};
    // The service is given the empty pad before the recording is deleted, so it is no longer
    // pointed at a file about to vanish.
    syncPad(pad);
    if (ownRecording) {
        std::error_code ignored;
        std::filesystem::remove(recordingPathFor(pad), ignored);
    }
    hotkeyMessage[static_cast<std::size_t>(pad)].clear();
    recordNotice[static_cast<std::size_t>(pad)].clear();
    lastPresenceCheck = -1e9;
    save();
}

PadVisualState SoundboardTile::padVisualState(int pad) const {
    const auto& entry = settings.pads[static_cast<std::size_t>(pad)];
    // The order of the tests decides: a pad being recorded may have no file yet and would
    // otherwise show as empty or missing, and a missing file outranks playing.
    if (pad == recordingPad) return PadVisualState::Recording;
    if (entry.activePath().empty()) return PadVisualState::Empty;
    if (!fileExists[static_cast<std::size_t>(pad)]) return PadVisualState::Missing;
    if (service->padState(pad).playing) return PadVisualState::Playing;
    return PadVisualState::Ready;
}

void SoundboardTile::refreshFilePresence(double now) {
    // Limits the disk checks to one round every three seconds, as this is called on each frame.
    // Code that changes a path sets lastPresenceCheck to -1e9 to get past the limit.
    if (now - lastPresenceCheck < 3.0) return;
    lastPresenceCheck = now;
    bool anyPath = false;
    for (std::size_t i = 0; i < fileExists.size(); ++i) {
        const auto& path = settings.pads[i].activePath();
        fileExists[i] = fileIsThere(path);
        anyPath = anyPath || !path.empty();
    }
    // The service's targets are prepared once, and not before some pad has a path, so an unused
    // soundboard skips that work.
    if (anyPath && !prepared) {
        service->prepareTargets();
        prepared = true;
    }
}

// Drives a pad in recording mode: a hold of 0.25 s starts a recording that ends on release, and a
// shorter tap plays the file. The three flags come from the pad's button in the same frame and are
// handled in the order press, hold, release.
void SoundboardTile::handleRecordingGesture(int pad, bool pressed, bool held, bool released, double now) {
    HoldGesture& gesture = gestures[static_cast<std::size_t>(pad)];
    if (pressed) gesture.press(now);
    if (held) {
        // A still mouse may bring no new frames, so animation is requested while the button is
        // held; otherwise the 0.25 s could pass unnoticed.
        animating = true;
        // One recording at a time: a hold on a second pad does nothing while recordingPad is set.
        // The pad's own playback is stopped first because its file is about to be written.
        if (gesture.update(now) == 1 && recordingPad < 0) {
            service->stop(pad);
            if (service->startRecording(recordingPathFor(pad))) {
                recordingPad = pad;
                recordNotice[static_cast<std::size_t>(pad)] = service->recordingNotice();
            } else {
                recordNotice[static_cast<std::size_t>(pad)] = "Recording could not start";
            }
        }
    }
    if (released) {
        const int result = gesture.release(now);
        // If the recording failed to start, the release still reports 2, but recordingPad doesn't
        // match, so nothing is stopped or saved.
        if (result == 2 && pad == recordingPad) {
            recordingPad = -1;
            // The settings change only when stopping succeeds, so a failed recording isn't entered
            // as the pad's sound.
            if (service->stopRecording()) {
                settings.pads[static_cast<std::size_t>(pad)].recording = recordingPathFor(pad);
                syncPad(pad);
                lastPresenceCheck = -1e9;
                save();
            }
        } else if (result == 3 && fileExists[static_cast<std::size_t>(pad)]) {
            service->press(pad);
        }
    }
}

// Handles files dropped at a point: 0 when no pad is there, 1 when the first supported file was
// assigned, 2 when a pad was hit but none of the files is supported. The rectangles come from the
// last draw, so the point must use the same screen coordinates.
int SoundboardTile::padAt(const std::vector<std::filesystem::path>& paths, float x, float y) {
    for (int i = 0; i < padRectCount; ++i) {
        const auto& r = padRects[static_cast<std::size_t>(i)];
        if (x < r[0] || x > r[2] || y < r[1] || y > r[3]) continue;
        for (const auto& path : paths)
            if (soundboard::isSupportedSoundFile(path)) {
                assignClip(i, path);
                return 1;
            }
        return 2;
    }
    return 0;
}

namespace {

// Gains and play modes are numbered from a base plus the index in their table: 103 is
// kMenuGains[3], -3 dB, and 202 is the toggle mode. The ranges must not overlap, and the literal
// counts 6 and 3 in the two functions below must follow the table sizes.
constexpr std::uint32_t kMenuRecordingMode = 1, kMenuSetHotkey = 2, kMenuClearHotkey = 3, kMenuClearPad = 4,
                        kMenuShowInFolder = 5, kMenuFirstGain = 100, kMenuFirstPlayMode = 200;
constexpr float kMenuGains[] = {6.0f, 3.0f, 0.0f, -3.0f, -6.0f, -12.0f};
constexpr std::pair<const char*, soundboard::PlayMode> kMenuPlayModes[] = {
    {"Play from the start", soundboard::PlayMode::Restart},
    {"Play another copy on top", soundboard::PlayMode::Layer},
    {"Stop it (toggle)", soundboard::PlayMode::Toggle}};

}  // namespace

std::vector<native_ui::NativeMenuItem> SoundboardTile::padMenuItems(int pad) const {
    using native_ui::makeMenuItem;
    const auto& entry = settings.pads[static_cast<std::size_t>(pad)];
    std::vector<native_ui::NativeMenuItem> items;
    // Greyed while any pad records, since switching the mode would stop playback and change a path
    // in the middle of it.
    items.push_back(makeMenuItem(kMenuRecordingMode, "Recording mode", recordingPad < 0, entry.recordingMode));
    items.push_back(native_ui::makeSeparatorItem());
    items.push_back(makeMenuItem(kMenuSetHotkey, "Set hotkey"));
    items.push_back(makeMenuItem(kMenuClearHotkey, "Clear hotkey", entry.hotkeyKey != 0));
    std::vector<native_ui::NativeMenuItem> modes;
    for (std::uint32_t k = 0; k < 3; ++k)
        modes.push_back(makeMenuItem(kMenuFirstPlayMode + k, kMenuPlayModes[k].first, true,
                                     entry.playMode == kMenuPlayModes[k].second));
    items.push_back(native_ui::makeSubmenuItem("Pressed while playing", std::move(modes)));
    std::vector<native_ui::NativeMenuItem> gains;
    for (std::uint32_t k = 0; k < 6; ++k) {
        char label[16];
        // The plus flag gives "+6 dB", "-3 dB" and "+0 dB".
        std::snprintf(label, sizeof label, "%+.0f dB", static_cast<double>(kMenuGains[k]));
        // The gain is compared with a tolerance because it is a float that may have passed through
        // the settings file. A gain that matches no entry leaves the submenu without a tick.
        gains.push_back(makeMenuItem(kMenuFirstGain + k, label, true, std::fabs(entry.gainDb - kMenuGains[k]) < 0.01f));
    }
    items.push_back(native_ui::makeSubmenuItem("Gain", std::move(gains)));
    items.push_back(native_ui::makeSeparatorItem());
    items.push_back(makeMenuItem(kMenuClearPad, "Clear pad", !entry.isEmpty() && pad != recordingPad));
    std::error_code error;
    const bool clipExists = !entry.clip.empty() && std::filesystem::exists(entry.activePath(), error);
    items.push_back(makeMenuItem(kMenuShowInFolder, "Show in folder", clipExists));
    return items;
}

// The choice arrives after the menu was built, and the state may have changed meanwhile, so the
// pad index and the recording conditions are tested again here.
void SoundboardTile::applyPadMenuChoice(int pad, std::uint32_t id) {
    if (pad < 0 || pad >= static_cast<int>(settings.pads.size())) return;
    auto& entry = settings.pads[static_cast<std::size_t>(pad)];
    if (id == kMenuRecordingMode) {
        if (recordingPad >= 0) return;
        service->stop(pad);
        entry.recordingMode = !entry.recordingMode;
        // The path is entered before the file exists. Until the presence check finds one, drawPad
        // labels the pad "Hold to record".
        if (entry.recordingMode && entry.recording.empty()) entry.recording = recordingPathFor(pad);
        syncPad(pad);
        lastPresenceCheck = -1e9;
        save();
    } else if (id == kMenuSetHotkey) {
        // This only starts the wait; pollHotkeyCapture takes the key on a later frame.
        capturingPad = pad;
    } else if (id == kMenuClearHotkey) {
        hotkeys->unregisterHotkey(pad);
        entry.hotkeyModifiers = 0;
        entry.hotkeyKey = 0;
        hotkeyMessage[static_cast<std::size_t>(pad)].clear();
        save();
    } else if (id >= kMenuFirstPlayMode && id < kMenuFirstPlayMode + 3) {
        entry.playMode = kMenuPlayModes[id - kMenuFirstPlayMode].second;
        syncPad(pad);
        save();
    } else if (id >= kMenuFirstGain && id < kMenuFirstGain + 6) {
        entry.gainDb = kMenuGains[id - kMenuFirstGain];
        syncPad(pad);
        save();
    } else if (id == kMenuClearPad) {
        if (!entry.isEmpty() && pad != recordingPad) clearPad(pad);
    } else if (id == kMenuShowInFolder) {
        showInFolder(entry.clip);
    }
}

void SoundboardTile::showInFolder(const std::filesystem::path& path) {
    if (path.empty()) return;
    if (revealFile)
        revealFile(path);
    else
        platform::revealInFileManager(path);
}

void SoundboardTile::drawPadMenu(int pad) {
    // The menu may answer after the tile is gone. The weak pointer expires with `alive`, so the
    // callback touches `this` only while the tile still exists.
    std::weak_ptr<bool> tile = alive;
    native_ui::showNativeContextMenu(padMenuItems(pad), [this, tile, pad](std::uint32_t id) {
        if (tile.lock()) applyPadMenuChoice(pad, id);
    });
}

void SoundboardTile::pollHotkeyCapture() {
    if (capturingPad < 0) return;
    // Escape or a left click gives up the capture and leaves the old hotkey in place. Passing
    // false ignores key repeat, so a key held since earlier isn't taken.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) || ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        capturingPad = -1;
        return;
    }
    std::uint32_t key = 0;
    // If several keys go down in one frame, the first in kCaptureOrder wins.
    for (const int scancode : kCaptureOrder)
        if (ImGui::IsKeyPressed(scancode, false)) {
            key = scancodeToVirtualKey(scancode);
            break;
        }
    // No listed key yet, so the capture goes on; modifiers pressed alone end up here too.
    if (key == 0) return;
    const ImGuiIO& io = ImGui::GetIO();
    // Bits for Alt 1, Ctrl 2 and Shift 4: Ctrl+Shift gives 6.
    const std::uint32_t modifiers = (io.KeyAlt ? 1u : 0u) | (io.KeyCtrl ? 2u : 0u) | (io.KeyShift ? 4u : 0u);
    auto& entry = settings.pads[static_cast<std::size_t>(capturingPad)];
    // The keys are stored whatever message the registration returns. The message appears in the
    // pad's tooltip, and the constructor registers the stored keys again at the next start.
    hotkeyMessage[static_cast<std::size_t>(capturingPad)] = hotkeys->registerHotkey(capturingPad, modifiers, key);
    entry.hotkeyModifiers = modifiers;
    entry.hotkeyKey = key;
    capturingPad = -1;
    save();
}

void SoundboardTile::draw(float width, float height, const std::string& endpointId, bool runsTallomir) {
    const Theme& theme = currentTheme().theme();
    const double now = clock();
    refreshFilePresence(now);
    pollHotkeyCapture();

    widgets::TileFrameDesc frame;
    frame.title = "SOUNDBOARD";
    frame.width = width;
    frame.height = height;
    frame.button1Label = "+";
    frame.button1Disabled = settings.padCount >= soundboard::kPadSlots;
    if (settings.padCount > 4) frame.button2Label = "-";
    const widgets::TileFrameResult box = widgets::drawTileFrame(theme, frame);
    if (box.button1Clicked && settings.padCount < soundboard::kPadSlots) {
        ++settings.padCount;
        save();
    } else if (box.button2Clicked && settings.padCount > 4) {
        // The removed pad keeps its file and hotkey in the document.
        service->stop(settings.padCount - 1);
        // The pad was stopped before the count drops, while padCount - 1 still named it: with 6
        // pads, slot 5 is stopped and slots 0 to 4 remain. The count doesn't go below 4.
        --settings.padCount;
        save();
    }

    const float padding = box.padding, gap = scalePx(5.0f), row = scalePx(22.0f), rowGap = scalePx(6.0f);
    const float left = box.contentX + padding, top = box.contentY + padding;
    const float w = std::max(1.0f, box.contentWidth - 2.0f * padding);
    // The lower rows are placed from the bottom up and the pads get the rest. With contentY 0, a
    // content height of 300, padding 10, rows of 22 and a row gap of 6, the output row is at 268
    // and the hear row at 240. A pad gap of 5 then ends the pads at 235, or at 217 above a warning
    // 13 high.
    const float outputRow = box.contentY + box.contentHeight - padding - row;
    const float hearRow = outputRow - rowGap - row;
    std::string warning;
    if (!runsTallomir)
        warning = "This microphone doesn't run Tallomir, so others won't hear clips";
    else if (!endpointId.empty() && service->isEndpointMuted(endpointId))
        warning = "Microphone muted: others won't hear clips";
    // A narrow tile wraps the warning over as many lines as it needs rather than cutting it.
    const float warningText = warning.empty() ? 0.0f : ImGui::CalcTextSize(warning.c_str(), nullptr, false, w).y;
    const float bottom = hearRow - gap - (warning.empty() ? 0.0f : warningText + gap);
    const PadGrid grid = padGridFor(settings.padCount);
    // Rounded down so the columns can't exceed the width: 300 with three columns and gaps of 5
    // gives (300 - 10) / 3 = 96.
    const float padW = std::floor((w - static_cast<float>(grid.columns - 1) * gap) / static_cast<float>(grid.columns));
    const float padH = std::floor(std::max(1.0f, bottom - top - static_cast<float>(grid.rows - 1) * gap) /
                                  static_cast<float>(grid.rows));

    // Cleared before the pads, which set it again if they play, record or are held. Once none
    // does, the tile stops asking for frames at the end.
    animating = false;
    padRectCount = settings.padCount;
    for (int i = 0; i < settings.padCount; ++i) {
        // Pads fill row by row: in three columns, pad 4 lands in column 1 of row 1.
        ImGui::SetCursorPos(ImVec2(left + (padW + gap) * static_cast<float>(i % grid.columns),
                                   top + (padH + gap) * static_cast<float>(i / grid.columns)));
        drawPad(theme, i, padW, padH, now);
    }
    if (!warning.empty()) {
        ImGui::SetCursorPos(ImVec2(left, hearRow - gap - warningText));
        ImGui::PushTextWrapPos(left + w);
        ImGui::PushStyleColor(ImGuiCol_Text, widgets::bandColor(theme, 0));
        ImGui::TextUnformatted(warning.c_str());
        ImGui::PopStyleColor();
        ImGui::PopTextWrapPos();
    }
    drawVolumeRows(theme, left, w, hearRow, outputRow, row);
    widgets::drawTileBorder(theme, frame);
    if (animating && requestFrameAfter) requestFrameAfter(1.0 / 30.0);
}

void SoundboardTile::drawPad(const Theme& theme, int i, float width, float height, double now) {
    const auto index = static_cast<std::size_t>(i);
    const auto& entry = settings.pads[index];
    const soundboard::SoundboardPadState state = service->padState(i);
    const PadVisualState look = padVisualState(i);
    animating = animating || state.playing || i == recordingPad;
    // Later assignments win: the file name gives way to the recording prompt, and that to the text
    // of a running recording.
    std::string label = entry.activePath().empty() ? "Drop a sound" : pathToUtf8(entry.activePath().stem());
    if (entry.recordingMode && !fileExists[index]) label = "Hold to record";
    if (i == recordingPad) label = "Recording...";
    const std::string second = i == capturingPad      ? "Press a key..."
                               : entry.hotkeyKey != 0 ? soundboard::hotkeyText(entry.hotkeyModifiers, entry.hotkeyKey)
                                                      : std::string();

    ImGui::PushID(i);
    widgets::PadButtonDesc desc;
    desc.title = label;
    desc.subtitle = second;
    desc.width = width;
    desc.height = height;
    // A negative progress stands for a pad that isn't playing, as 0 is a real position at the
    // start of a clip.
    desc.progress = state.playing ? state.progress : -1.0f;
    desc.showDot = entry.recordingMode;
    desc.active = i == recordingPad;
    desc.dimmed = look == PadVisualState::Empty || (entry.recordingMode && !fileExists[index] && i != recordingPad);
    desc.alertTitle = !entry.recordingMode && (look == PadVisualState::Missing || state.failed);
    const widgets::PadButtonResult pad = widgets::padButton(theme, "##pad", desc);
    // What is scrolled out of the tile's view takes no drop.
    const ImVec2 clipMin = ImGui::GetWindowDrawList()->GetClipRectMin();
    const ImVec2 clipMax = ImGui::GetWindowDrawList()->GetClipRectMax();
    // The rectangle is cut to the visible area. For a pad scrolled fully out of view, min ends up
    // beyond max, so no point matches it in padAt or in the hover test below.
    const ImVec2 min(std::max(ImGui::GetItemRectMin().x, clipMin.x), std::max(ImGui::GetItemRectMin().y, clipMin.y));
    const ImVec2 max(std::min(ImGui::GetItemRectMax().x, clipMax.x), std::min(ImGui::GetItemRectMax().y, clipMax.y));
    padRects[index] = {min.x, min.y, max.x, max.y};

    if (capturingPad >= 0) {
        // Waiting for a hotkey: pads do not play.
    } else if (entry.recordingMode) {
        handleRecordingGesture(i, pad.pressStarted, pad.held, pad.released, now);
    } else if (pad.clicked && (look == PadVisualState::Ready || look == PadVisualState::Playing ||
                               look == PadVisualState::Recording)) {
        service->press(i);
    }
    // A drop on the pad: highlighted while a desktop drag is over it or an in-app audio-file drag
    // is; an in-app drop gives the pad its first sound file.
    const DragDrop::OsDragHover osHover = DragDrop::osDragHover();
    const bool osOver = osHover.active && osHover.x >= min.x && osHover.x <= max.x && osHover.y >= min.y &&
                        osHover.y <= max.y;
    const bool appOver = DragDrop::isDragging() && DragDrop::currentItem().type == DragDrop::ItemType::AudioFile &&
                         ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    if (osOver || appOver)
        widgets::drawSelectionRect(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), theme);
    // The drop target attaches to the last submitted item, so no other widget may come between the
    // pad's button and this point.
    if (ImGui::BeginDragDropTarget()) {
        if (const auto* items = DragDrop::acceptDrop(DragDrop::ItemType::AudioFile)) {
            for (const DragDrop::DragItem& item : *items) {
                const std::filesystem::path path = utf8ToPath(item.value);
                // Unsupported files are passed over, so a mixed drop still yields its first
                // playable one.
                if (!soundboard::isSupportedSoundFile(path)) continue;
                assignClip(i, path);
                break;
            }
        }
        ImGui::EndDragDropTarget();
    }
    if (pad.rightClicked) drawPadMenu(i);
    if (pad.hovered) {
        std::string tip;
        const std::string path = pathToUtf8(entry.activePath());
        if (i == recordingPad)
            tip = "Recording the desktop: " + std::to_string(static_cast<int>(service->recordedSeconds())) + " of 60 s";
        else if (!entry.recordingMode || fileExists[index])
            tip = look == PadVisualState::Missing ? "File not found: " + path
                  : state.failed                  ? "This file could not be played: " + path
                                                  : path;
        else
            tip = "Hold to record what's playing; click to play it back";
        // Notes are added on their own lines. The recording notice appears only in recording mode,
        // the hotkey message in both modes.
        for (const std::string* extra : {entry.recordingMode ? &recordNotice[index] : nullptr, &hotkeyMessage[index]})
            if (extra && !extra->empty()) tip += (tip.empty() ? "" : "\n") + *extra;
        if (!tip.empty()) widgets::tooltip(theme, tip);
    }
    ImGui::PopID();
}

void SoundboardTile::drawVolumeRows(const Theme& theme, float left, float width, float hearRow, float outputRow,
                                    float rowHeight) {
    // Saves once when a drag ends instead of on each step; the service hears the steps at once
    // through setVolumes. It reads the state of the last ImGui item, so it must follow its slider
    // directly. The flag remembers an edit from earlier frames, as the frame of the release need
    // not bring a change.
    const auto finishEdit = [this](bool changed, bool& editing) {
        editing = editing || changed;
        if (editing && ImGui::IsItemDeactivated()) {
            editing = false;
            save();
        }
    };
    ImGui::SetCursorPos(ImVec2(left, hearRow));
    widgets::ToggleStyle toggle;
    toggle.height = rowHeight;
    if (widgets::labelledButton(theme, "##sb_hear", "Hear it back", &settings.hearBack, toggle)) {
        service->setVolumes(settings.outputVolume, settings.hearVolume, settings.hearBack);
        save();
    }
    // The button's width is read back from the item just drawn, so the slider takes exactly what
    // the label leaves.
    const float button = ImGui::GetItemRectSize().x, gap = widgets::controlGap();
    ImGui::SetCursorPos(ImVec2(left + button + gap, hearRow));
    // The sliders work in percent and the settings in fractions: 0.35 shows as 35. The setting is
    // written back only on a change, so drawing alone causes no rounding drift.
    float hear = settings.hearVolume * 100.0f;
    const bool hearChanged = widgets::valueSlider(theme, "##sb_hear_volume", &hear, 0.0f, 100.0f, "%.0f%%",
                                                  std::max(1.0f, width - button - gap), rowHeight, 0.0f, {70.0f, true});
    if (hearChanged) {
        settings.hearVolume = hear / 100.0f;
        service->setVolumes(settings.outputVolume, settings.hearVolume, settings.hearBack);
    }
    finishEdit(hearChanged, editingHearVolume);

    float output = settings.outputVolume * 100.0f;
    // The row widget takes its height as written.
    const bool outputChanged = widgets::valueSliderRow(theme, "##sb_output_volume", "Output", &output, 0.0f, 100.0f,
                                                       "%.0f%%", ImVec2(left, outputRow), width, -1.0f, 22.0f,
                                                       {100.0f, true})
                                   .changed;
    if (outputChanged) {
        settings.outputVolume = output / 100.0f;
        service->setVolumes(settings.outputVolume, settings.hearVolume, settings.hearBack);
    }
    finishEdit(outputChanged, editingOutputVolume);
    if (ImGui::IsItemHovered()) widgets::tooltip(theme, "What the others on the call hear");
}

}  // namespace zemb
