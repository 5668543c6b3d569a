#pragma once
// The pads' keyboard shortcuts that work while another application has the focus: system-wide
// hot keys with ids 0xB000 + pad, the message entry point that turns them back into pad
// presses, and the text that names a shortcut ("Ctrl+Shift+F5").
//
// Threads: the user-interface thread registers, unregisters and handles; the active-instance
// pointer is atomic so that a destructor cannot clear an instance that became active meanwhile.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace soundboard {

inline constexpr std::uint32_t kHotkeyIdBase = 0xB000;

class GlobalHotkeys {
public:
    explicit GlobalHotkeys(void* window = nullptr);
    ~GlobalHotkeys();
    GlobalHotkeys(const GlobalHotkeys&) = delete;
    GlobalHotkeys& operator=(const GlobalHotkeys&) = delete;

    std::function<void(int)> onHotkey;
    // Called from a watch thread when a grabbed key arrives, so that an idle frame loop runs its
    // next pass and dispatches the message (set before the first registration).
    std::function<void()> wake;

    // Empty on success or when key 0 removes the shortcut; otherwise the text to show.
    std::string registerHotkey(int pad, std::uint32_t modifiers, std::uint32_t virtualKey);
    void unregisterHotkey(int pad);
    // True when the id is a registered pad of this instance (the callback then ran, if set).
    bool handleHotkey(std::uint64_t id);
    // Read by tests.
    bool isRegistered(int pad) const { return pad >= 0 && pad < 9 && registered_[static_cast<std::size_t>(pad)]; }

private:
    void startWakeWatch();
    void stopWakeWatch();

    void* window_;
    std::array<bool, 9> registered_{};
    struct WakeWatch;
    std::unique_ptr<WakeWatch> watch_;
};

std::string hotkeyText(std::uint32_t modifiers, std::uint32_t virtualKey);
// Exchanges the process's active instance (null allowed).
void setActiveHotkeys(GlobalHotkeys* hotkeys);
// The message hook's entry: the active instance's handleHotkey, false when there is none.
bool handleHotkeyMessage(std::uint64_t id);
// Delivers every hot-key message queued for this thread through handleHotkeyMessage.
void dispatchHotkeyMessages();

}  // namespace soundboard
