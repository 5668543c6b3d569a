#pragma once
// Watches the selected microphone's levels off the UI thread while the meters are shown, so a
// page whose meters stand still draws nothing: it reads the levels about 20 times a second and
// wakes the frame loop only when the meters would draw them differently. The page reads the
// levels itself on the frame that follows.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "audio_backend/audio_backend.hpp"

namespace zemb::input_correction {

class MeterWatch {
public:
    using Reader = std::function<RuntimeReport(const std::string& endpointId)>;
    MeterWatch(Reader read, std::function<void()> wake);
    ~MeterWatch();
    MeterWatch(const MeterWatch&) = delete;
    MeterWatch& operator=(const MeterWatch&) = delete;

    // Watches `endpointId` (a change of microphone starts over); an empty id stops.
    void follow(const std::string& endpointId);
    void stop();
    bool watching() const { return worker.joinable(); }

private:
    void run(std::string endpointId);

    Reader read;
    std::function<void()> wake;
    std::string watchedId;
    std::mutex lock;
    std::condition_variable stopped;
    bool stopRequested = false;
    std::thread worker;
};

}  // namespace zemb::input_correction
