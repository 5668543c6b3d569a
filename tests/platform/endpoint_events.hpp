#pragma once
// Hears every endpoint notification as a line of text ("added <id>", "state <id> <state>",
// "default <flow> <role> <id>", "property <id> <key>"), as the device watcher and the engine hear
// them; a test waits for the one it expects.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio_endpoints.hpp"

class EndpointEvents final : public platform::EndpointNotificationClient {
public:
    void onDeviceStateChanged(const std::string& id, std::uint32_t state) override {
        add("state " + id + " " + std::to_string(state));
    }
    void onDeviceAdded(const std::string& id) override { add("added " + id); }
    void onDeviceRemoved(const std::string& id) override { add("removed " + id); }
    void onDefaultDeviceChanged(platform::EDataFlow flow, platform::ERole role, const std::string& id) override {
        add("default " + std::to_string(flow) + " " + std::to_string(role) + " " + id);
    }
    void onPropertyValueChanged(const std::string& id, const std::string& property) override {
        add("property " + id + " " + property);
    }

    // Waits until `last` arrives and returns everything before it (and takes it all).
    std::vector<std::string> takeUntil(const std::string& last) {
        std::unique_lock lock(mutex_);
        const bool arrived = changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::find(events_.begin(), events_.end(), last) != events_.end();
        });
        EXPECT_TRUE(arrived) << last;
        std::vector<std::string> before;
        for (const auto& event : events_)
            if (event != last) before.push_back(event);
        events_.clear();
        return before;
    }

    // True once `event` was heard (it is taken, with everything before it).
    bool hear(const std::string& event) {
        std::unique_lock lock(mutex_);
        const bool heard = changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::find(events_.begin(), events_.end(), event) != events_.end();
        });
        if (heard) events_.erase(events_.begin(), std::find(events_.begin(), events_.end(), event) + 1);
        return heard;
    }

private:
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};
