#pragma once
// Showing files and folders to the user in the desktop's file manager.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Opens the folder that holds the file, in the file manager (the file cannot be pre-selected
// here); failures are ignored, as the shell's are.
void revealInFileManager(const std::filesystem::path& file);
// Opens a file, a folder or an address with the desktop's default application (xdg-open)
// without waiting for the opener: false only when the text is empty. Its answer is not reported;
// callers that show a failure use DesktopOpenings.
bool openWithDesktop(const std::string& target);

// Runs the opener for a file, a folder or an address and waits for its answer at most
// `answerLimit`: false when the text is empty, the opener could not be started or it answered
// with a failure (no application for the target, a missing file). An opener still running then
// is starting the application and waits for it, so it counts as a success and is reaped in the
// background. For worker threads: a frame never waits for this.
inline constexpr std::chrono::milliseconds kDesktopOpenerAnswerLimit{2000};
inline constexpr const char* kDesktopOpener = "/usr/bin/xdg-open";
bool openWithDesktop(const std::string& target, const std::filesystem::path& opener,
                     std::chrono::milliseconds answerLimit);

// Openers started without waiting, whose answers are collected on later frames: each runs on a
// worker of its own, which calls `wake` (when given) once the answer is in.
class DesktopOpenings {
public:
    // Opens with the waiting openWithDesktop of `opener` and `answerLimit`.
    explicit DesktopOpenings(std::function<void()> wake = {}, std::filesystem::path opener = kDesktopOpener,
                             std::chrono::milliseconds answerLimit = kDesktopOpenerAnswerLimit);
    // Opens with `openNow`, a call that waits for the opener's answer (true: opened); it runs on
    // the opening's worker.
    DesktopOpenings(std::function<void()> wake, std::function<bool(const std::string&)> openNow);
    // Waits for the answers still out (each at most the answer limit).
    ~DesktopOpenings();
    DesktopOpenings(const DesktopOpenings&) = delete;
    DesktopOpenings& operator=(const DesktopOpenings&) = delete;

    // Starts opening `target`; false, and nothing started, when the text is empty.
    bool open(const std::string& target);
    struct Answer {
        std::string target;
        bool opened = false;  // false: the opener answered with a failure or could not be started
    };
    // The answers that came in since the last call, in the order the openings were started;
    // never waits.
    std::vector<Answer> takeAnswers();
    // The targets of the failed answers among them.
    std::vector<std::string> takeFailures();
    // Openings whose answer has not been collected yet.
    std::size_t pending() const;

private:
    struct Opening {
        std::string target;
        std::future<bool> answer;
        std::future<void> worker;  // waited for when the opening goes
    };
    std::function<void()> wake_;
    std::function<bool(const std::string&)> openNow_;
    mutable std::mutex mutex_;
    std::vector<Opening> openings_;
};

}  // namespace platform
