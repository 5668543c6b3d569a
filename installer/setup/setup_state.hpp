#pragma once
// The setup program's one shared record: the window's thread, the unpack thread and the install
// thread all reach it. The fields under `sharedMutex` are written by the install thread's
// callbacks and copied by the window ten times a second; the threads reach the window only by
// posting (`post`), and the window answers the install thread's questions through `question`.
#include "platform/files.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zemb::setup {

using Clock = std::chrono::steady_clock;

// Posted to the window: the package is unpacked (with or without success), the install ended.
inline constexpr std::uint32_t kPackageUnpackedMessage = 0x8001;
inline constexpr std::uint32_t kInstallFinishedMessage = 0x8002;

struct PackageProperties {
    std::string productCode;
    std::string upgradeCode;
    std::string productName;
    std::string productVersion;
};

// A question of the install thread, shown by the window; the install thread waits for `answer`.
struct PendingQuestion {
    std::string text;
    unsigned style = 0;
    std::optional<int> answer;
};

struct SetupState {
    int page = 0;
    std::filesystem::path workFolder;
    std::filesystem::path packagePath;
    std::optional<PackageProperties> packageProperties;
    std::string unpackError;
    std::atomic<bool> packageReady{false};
    bool installStarted = false;
    std::filesystem::path logFolder;
    platform::File setupLog;  // opened without following a link planted at its name
    std::mutex logMutex;
    Clock::time_point processStart = Clock::now();
    Clock::time_point installStart{};
    bool installerBusy = false;
    Clock::time_point lastBusyCheck{};

    std::mutex sharedMutex;  // guards the five fields that follow
    std::string actionText;
    std::optional<double> progress;
    Clock::time_point lastActivity{};
    bool activitySeen = false;
    bool waitingForOtherInstall = false;

    std::atomic<bool> cancelRequested{false};
    std::uint32_t result = 0;
    std::thread unpackThread;
    std::thread installThread;

    // Set by the window: delivers a message to its thread (thread-safe).
    std::function<void(std::uint32_t message, std::uint32_t parameter)> post;

    std::mutex questionMutex;
    std::condition_variable questionAnswered;
    std::optional<PendingQuestion> question;
};

}  // namespace zemb::setup
