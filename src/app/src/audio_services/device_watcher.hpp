#pragma once
// Counts changes of the system's audio endpoints (added, removed, state, default, friendly name)
// from the endpoint notifications, and calls a callback on each.
//
// A tab makes one while it is visible, compares changeCount on every frame with the last value
// it acted on, and lists the endpoints again when it moved; when the watcher is not listening it
// lists them again on a timer. Made and destroyed on one thread (its apartment's); changeCount
// and isListening may be read from any thread. The callback runs on the notification thread and
// must be short and thread-safe (the tabs' only wakes the UI thread).
#include <cstdint>
#include <functional>
#include <memory>

namespace zemb::audioio {

class DeviceWatcher {
public:
    virtual ~DeviceWatcher() = default;
    // Endpoint notifications counted so far.
    virtual std::uint64_t changeCount() const = 0;
    // True when the notification callback is registered with the system.
    virtual bool isListening() const { return false; }
};

// Always returns a watcher; when the apartment, the enumerator or the registration fails (no
// audio service), it is not listening and its count stays 0.
std::unique_ptr<DeviceWatcher> makeDeviceWatcher(std::function<void()> onChange);

}  // namespace zemb::audioio
