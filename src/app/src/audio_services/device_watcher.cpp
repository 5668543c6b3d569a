#include "audio_services/device_watcher.hpp"

#include "audio_services/com_apartment.hpp"
#include "platform/audio_endpoints.hpp"

#include <atomic>
#include <optional>

namespace zemb::audioio {

namespace {

// The notification sink (IMMNotificationClient). Owned by the watcher.
class Notifications final : public platform::EndpointNotificationClient {
public:
    explicit Notifications(std::function<void()> onChange) : onChange_(std::move(onChange)) {}

    void onDeviceStateChanged(const std::string&, std::uint32_t) override { countChange(); }
    void onDeviceAdded(const std::string&) override { countChange(); }
    void onDeviceRemoved(const std::string&) override { countChange(); }
    void onDefaultDeviceChanged(platform::EDataFlow, platform::ERole, const std::string&) override { countChange(); }
    void onPropertyValueChanged(const std::string&, const std::string& property) override {
        if (property == platform::PKEY_Device_FriendlyName) countChange();
    }

    std::uint64_t changeCount() const { return changeCount_.load(); }
    void dropCallback() { onChange_ = nullptr; }

private:
    // The count moves before the callback runs, so whoever sees the callback's effect sees it.
    void countChange() {
        changeCount_.fetch_add(1);
        if (!onChange_) return;
        try {
            onChange_();
        } catch (...) {
            // A callback's failure must not end the notification thread.
        }
    }

    std::atomic<std::uint64_t> changeCount_{0};
    std::function<void()> onChange_;
};

class WasapiWatcher final : public DeviceWatcher {
public:
    explicit WasapiWatcher(std::function<void()> onChange) : notifications_(std::move(onChange)) {
        // The endpoint builder keeps the endpoints and their notifications whether or not the
        // audio service runs (a desktop has none before the first Apply).
        if (!apartment_.usable()) return;
        auto registration = platform::EndpointNotifications::start(notifications_);
        if (registration) registration_ = std::move(*registration);
    }
    ~WasapiWatcher() override {
        registration_.reset();  // unregisters; no notification runs after this
        notifications_.dropCallback();
    }

    std::uint64_t changeCount() const override { return notifications_.changeCount(); }
    bool isListening() const override { return registration_ != nullptr; }

private:
    ComApartment apartment_;
    Notifications notifications_;
    std::unique_ptr<platform::EndpointNotifications> registration_;
};

}  // namespace

std::unique_ptr<DeviceWatcher> makeDeviceWatcher(std::function<void()> onChange) {
    return std::make_unique<WasapiWatcher>(std::move(onChange));
}

}  // namespace zemb::audioio
