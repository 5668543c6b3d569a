#include "soundboard/global_hotkeys.hpp"

#include "platform/hotkeys.hpp"

#include <atomic>

namespace soundboard {

namespace {

std::atomic<GlobalHotkeys*> activeHotkeys{nullptr};

constexpr int kPads = 9;

bool isPad(int pad) { return static_cast<unsigned>(pad) < kPads; }

}  // namespace

GlobalHotkeys::~GlobalHotkeys() {
    for (int pad = 0; pad < kPads; ++pad) unregisterHotkey(pad);
    GlobalHotkeys* self = this;
    activeHotkeys.compare_exchange_strong(self, nullptr);
}

std::string GlobalHotkeys::registerHotkey(int pad, std::uint32_t modifiers, std::uint32_t virtualKey) {
    if (!isPad(pad)) return "No such pad";
    unregisterHotkey(pad);
    if (virtualKey == 0) return {};
    if (platform::registerHotKey(window_, static_cast<int>(kHotkeyIdBase) + pad, modifiers | platform::MOD_NOREPEAT,
                                 virtualKey)) {
        registered_[static_cast<std::size_t>(pad)] = true;
        return {};
    }
    return hotkeyText(modifiers, virtualKey) + " is already used by another app";
}

void GlobalHotkeys::unregisterHotkey(int pad) {
    if (!isPad(pad) || !registered_[static_cast<std::size_t>(pad)]) return;
    platform::unregisterHotKey(window_, static_cast<int>(kHotkeyIdBase) + pad);
    registered_[static_cast<std::size_t>(pad)] = false;
}

bool GlobalHotkeys::handleHotkey(std::uint64_t id) {
    const std::uint64_t pad = id - kHotkeyIdBase;
    if (pad >= kPads || !registered_[pad]) return false;
    if (onHotkey) onHotkey(static_cast<int>(pad));
    return true;
}

std::string hotkeyText(std::uint32_t modifiers, std::uint32_t virtualKey) {
    std::string text;
    if (modifiers & platform::MOD_CONTROL) text += "Ctrl+";
    if (modifiers & platform::MOD_ALT) text += "Alt+";
    if (modifiers & platform::MOD_SHIFT) text += "Shift+";
    if (modifiers & platform::MOD_WIN) text += "Win+";
    std::int32_t parameter = static_cast<std::int32_t>(platform::mapVirtualKeyToScanCode(virtualKey) << 16);
    if ((virtualKey >= 0x21 && virtualKey <= 0x28) || (virtualKey >= 0x2D && virtualKey <= 0x2E)) parameter |= 1 << 24;
    char name[64] = {};
    if (platform::getKeyNameText(parameter, name, 64) > 0)
        text += name;
    else
        text += "Key " + std::to_string(virtualKey);
    return text;
}

void setActiveHotkeys(GlobalHotkeys* hotkeys) { activeHotkeys.exchange(hotkeys); }

bool handleHotkeyMessage(std::uint64_t id) {
    GlobalHotkeys* active = activeHotkeys.load();
    return active != nullptr && active->handleHotkey(id);
}

void dispatchHotkeyMessages() {
    for (const int id : platform::takeHotKeyMessages()) handleHotkeyMessage(static_cast<std::uint64_t>(id));
}

}  // namespace soundboard
