/*
 * Binds pads to system-wide hot keys and routes the resulting messages back to them.
 * registerHotkey claims a key under an id made of a base plus the pad number;
 * dispatchHotkeyMessages takes waiting ids and hands them to the active instance, which turns each
 * back into a pad and calls onHotkey. Since messages are only taken when dispatch runs, a watch
 * thread calls wake when some arrive.
 */
#include "soundboard/global_hotkeys.hpp"

#include "platform/hotkeys.hpp"
#include "soundboard/pads.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <atomic>

namespace soundboard {

namespace {

std::atomic<GlobalHotkeys*> activeHotkeys{nullptr};

}  // namespace

// A thread that sleeps in poll() on the hot-key connection and calls `wake` when it turns readable.
// It never reads the connection: the registering thread takes the messages on its next pass.
struct GlobalHotkeys::WakeWatch {
    // Called on the watch thread, not on the one that registered the keys.
    std::function<void()> wake;
    int stopPipe[2] = {-1, -1};
    std::thread thread;

    void run(int fd) {
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // A stop request or a broken connection ends the thread; polling a dead connection
            // again would return at once and spin.
            if (fds[1].revents != 0 || (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;
            if ((fds[0].revents & POLLIN) == 0) continue;
            wake();
            // The data stays readable until the frame loop takes it: look again 20 ms later.
            pollfd stop{stopPipe[0], POLLIN, 0};
            // Waiting on the stop pipe alone makes the pause end early when a stop is asked for.
            if (poll(&stop, 1, 20) > 0) return;
        }
    }
};

GlobalHotkeys::GlobalHotkeys(void* window) : window_(window) {}

void GlobalHotkeys::startWakeWatch() {
    if (watch_ || !wake) return;
    const int fd = platform::hotKeyConnectionFd();
    if (fd < 0) return;
    auto watch = std::make_unique<WakeWatch>();
    watch->wake = wake;
    if (pipe2(watch->stopPipe, O_CLOEXEC) != 0) return;
    // The raw pointer stays good: moving the unique_ptr does not move the object, and
    // stopWakeWatch joins the thread before freeing it.
    watch->thread = std::thread([w = watch.get(), fd] { w->run(fd); });
    watch_ = std::move(watch);
}

// The order matters: the byte ends the poll, the join waits for run to leave, and only then are
// the pipe ends closed and the object freed.
void GlobalHotkeys::stopWakeWatch() {
    if (!watch_) return;
    const char byte = 1;
    [[maybe_unused]] const auto written = write(watch_->stopPipe[1], &byte, 1);
    watch_->thread.join();
    close(watch_->stopPipe[0]);
    close(watch_->stopPipe[1]);
    watch_.reset();
}

GlobalHotkeys::~GlobalHotkeys() {
    stopWakeWatch();
    for (int pad = 0; pad < kPads; ++pad) unregisterHotkey(pad);
    GlobalHotkeys* self = this;
    // Clears the active pointer only if it still names this instance, so a successor already set
    // stays active.
    activeHotkeys.compare_exchange_strong(self, nullptr);
}

std::string GlobalHotkeys::registerHotkey(int pad, std::uint32_t modifiers, std::uint32_t virtualKey) {
    if (!isPad(pad)) return "No such pad";
    // The old key goes first, even if the new one is then refused, which leaves the pad without a
    // key. Key 0 just clears the binding, and an empty result means success.
    unregisterHotkey(pad);
    if (virtualKey == 0) return {};
    if (platform::registerHotKey(window_, static_cast<int>(kHotkeyIdBase) + pad, modifiers | platform::MOD_NOREPEAT,
                                 virtualKey)) {
        registered_[static_cast<std::size_t>(pad)] = true;
        startWakeWatch();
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
    // An id below the base wraps to a huge number and fails the range test. A message still queued
    // for a key since released is turned away by registered_.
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
    // These navigation keys share scan codes with the numeric keypad, and bit 24 tells them apart.
    // Home, 0x24, has scan code 0x47 and becomes 0x01470000.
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
