// The watch on this platform: one endpoint-notification registration hears every endpoint's
// volume and mute changes; the watched set decides which of them are reported.
#include "soundboard/mute_watch.hpp"

#include "platform/audio_endpoints.hpp"

#include <mutex>
#include <set>

namespace soundboard {

struct MuteWatch::Shared final : platform::EndpointNotificationClient {
    OnChange onChange;
    std::mutex mutex;  // guards `watched` between watch() and the notification thread
    std::set<std::string> watched;
    std::unique_ptr<platform::EndpointNotifications> notifications;

    void onDeviceStateChanged(const std::string&, std::uint32_t) override {}
    void onDeviceAdded(const std::string&) override {}
    void onDeviceRemoved(const std::string&) override {}
    void onDefaultDeviceChanged(platform::EDataFlow, platform::ERole, const std::string&) override {}
    void onPropertyValueChanged(const std::string&, const std::string&) override {}
    void onEndpointVolumeChanged(const std::string& id, float, bool mute) override {
        {
            std::lock_guard lock(mutex);
            if (watched.count(id) == 0) return;
        }
        if (onChange) onChange(id, mute);
    }
};

MuteWatch::MuteWatch(OnChange onChange) : shared_(std::make_shared<Shared>()) {
    shared_->onChange = std::move(onChange);
}

MuteWatch::~MuteWatch() {
    // Ends the registration (and its thread) before the callback goes.
    shared_->notifications.reset();
}

void MuteWatch::watch(const std::vector<std::string>& endpointIds) {
    const std::set<std::string> wanted(endpointIds.begin(), endpointIds.end());
    std::vector<std::pair<std::string, bool>> added;
    {
        std::lock_guard lock(shared_->mutex);
        std::erase_if(shared_->watched, [&](const std::string& id) { return wanted.count(id) == 0; });
    }
    if (wanted.empty()) return;
    if (!shared_->notifications) {
        auto started = platform::EndpointNotifications::start(*shared_);
        if (!started) return;
        shared_->notifications = std::move(*started);
    }
    for (const std::string& id : wanted) {
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->watched.count(id) != 0) continue;
        }
        if (!platform::AudioEndpoint::find(id)) continue;
        const bool muted = platform::endpointPolicy(id).mute;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->watched.insert(id);
        }
        added.emplace_back(id, muted);
    }
    // Reported outside the lock: onChange may take the caller's own locks.
    if (shared_->onChange)
        for (const auto& [id, muted] : added) shared_->onChange(id, muted);
}

}  // namespace soundboard
