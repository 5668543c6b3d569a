/*
 * Starts the desktop's opener and gathers its answers without holding up the caller. The
 * openWithDesktop that takes a limit does the blocking work; DesktopOpenings runs it on one worker
 * per target, passes the answer back through a promise and lists the opening until it is
 * collected. The one-argument openWithDesktop, and revealInFileManager through it, share one such
 * list for the whole process.
 */
#include "platform/file_manager.hpp"

#include "platform/process.hpp"

#include <thread>
#include <utility>

namespace platform {

bool openWithDesktop(const std::string& target) {
    // Answers nobody collects: taken (and dropped) at each start, waited for at exit.
    static DesktopOpenings unanswered;
    (void)unanswered.takeFailures();
    return unanswered.open(target);
}

bool openWithDesktop(const std::string& target, const std::filesystem::path& opener,
                     std::chrono::milliseconds answerLimit) {
    if (target.empty()) return false;
    SpawnOptions options;
    options.program = opener;
    options.arguments = {target};
    auto child = spawnProcess(options);
    if (!child.ok()) return false;
    const auto waited = child->wait(answerLimit);
    // Only an end within the limit is judged, and an opener killed by a signal counts as failed. A
    // timeout and a failed wait both go on to the background thread.
    if (waited.ok() && *waited == WaitResult::Ended) {
        const auto status = child->exitStatus();
        return status && status->exitedNormally() && status->exitCode == 0;
    }
    // Still running: reaped in the background, so that the opener never lingers as a zombie.
    std::thread([process = std::move(child.value())]() mutable { process.waitForExit(); }).detach();
    return true;
}

DesktopOpenings::DesktopOpenings(std::function<void()> wake, std::filesystem::path opener,
                                 std::chrono::milliseconds answerLimit)
    : DesktopOpenings(std::move(wake), [opener = std::move(opener), answerLimit](const std::string& target) {
          return openWithDesktop(target, opener, answerLimit);
      }) {}

DesktopOpenings::DesktopOpenings(std::function<void()> wake, std::function<bool(const std::string&)> openNow)
    : wake_(std::move(wake)), openNow_(std::move(openNow)) {}

// Waits for the worker rather than the answer: the answer is set before `wake` runs, so only the
// worker's end shows that the callback has returned.
DesktopOpenings::~DesktopOpenings() {
    std::lock_guard lock(mutex_);
    for (Opening& opening : openings_) opening.worker.wait();
}

// The worker gets its own copies of the target and both callbacks, so it touches no member and
// needs no lock.
bool DesktopOpenings::open(const std::string& target) {
    if (target.empty()) return false;
    std::promise<bool> promise;
    Opening opening{target, promise.get_future(), {}};
    // The answer is in place before the wake, so the frame it wakes finds it.
    opening.worker = std::async(std::launch::async,
                                [promise = std::move(promise), target, openNow = openNow_, wake = wake_]() mutable {
                                    // An opener that throws answers as one that failed: the
                                    // opening must not stay pending for good.
                                    bool opened = false;
                                    try {
                                        opened = openNow(target);
                                    } catch (...) {
                                    }
                                    promise.set_value(opened);
                                    if (wake) wake();
                                });
    std::lock_guard lock(mutex_);
    openings_.push_back(std::move(opening));
    return true;
}

std::vector<DesktopOpenings::Answer> DesktopOpenings::takeAnswers() {
    std::vector<Answer> answers;
    std::lock_guard lock(mutex_);
    // get() empties the future, so a collected opening must leave the list at once. Dropping its
    // std::async future blocks until the worker ends, here with mutex_ held, so `wake` must not
    // call back into this object.
    std::erase_if(openings_, [&](Opening& opening) {
        if (opening.answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
        answers.push_back({opening.target, opening.answer.get()});
        return true;
    });
    return answers;
}

std::vector<std::string> DesktopOpenings::takeFailures() {
    std::vector<std::string> failed;
    for (Answer& answer : takeAnswers())
        if (!answer.opened) failed.push_back(std::move(answer.target));
    return failed;
}

std::size_t DesktopOpenings::pending() const {
    std::lock_guard lock(mutex_);
    return openings_.size();
}

// A bare file name has an empty parent path, for which nothing is started.
void revealInFileManager(const std::filesystem::path& file) { openWithDesktop(file.parent_path().string()); }

}  // namespace platform
