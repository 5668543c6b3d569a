/*
 * Waits on a thread of its own, runs one pass supplied by the caller and logs what that pass
 * reports. startRuntimePruneThread moves the pass into the thread's lambda, runRuntimePruneTask
 * calls it once the delay is over, and runtimePruneLine turns the result into text or into
 * nothing.
 */
#include "runtime_prune_task.hpp"

#include <SDL.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>

namespace zemb {

std::string runtimePruneLine(const PruneResult& result) {
    if (result.skipped) return "Tallomir runtime prune skipped: a control file was busy or unreadable";
    // Tested after `skipped`, so a skipped pass is still reported although it removed no files.
    if (result.filesRemoved == 0) return {};
    char line[128];
    // One MB is 1048576 bytes here: 2 files of 3145728 bytes together read "2 files, 3.0 MB".
    std::snprintf(line, sizeof line, "Tallomir runtime prune: %zu files, %.1f MB",
                  static_cast<std::size_t>(result.filesRemoved), static_cast<double>(result.bytesRemoved) / 1048576.0);
    return line;
}

void runRuntimePruneTask(std::stop_token stop, std::chrono::milliseconds delay, const RuntimePrunePass& pass) {
    std::mutex mutex;
    // The `_any` variant is needed because its waits accept a stop token.
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // Nothing notifies: only the deadline or a stop request ends the wait.
    wake.wait_until(lock, stop, std::chrono::steady_clock::now() + delay, [] { return false; });
    if (stop.stop_requested()) return;
    const std::string line = runtimePruneLine(pass([&stop] { return stop.stop_requested(); }));
    // The diagnostics layer forwards SDL's lines into the program log under "app".
    if (!line.empty()) SDL_Log("%s", line.c_str());
}

std::jthread startRuntimePruneThread(std::chrono::milliseconds delay, RuntimePrunePass pass) {
    try {
        return std::jthread([delay, pass = std::move(pass)](std::stop_token stop) {
            runRuntimePruneTask(stop, delay, pass);
        });
    } catch (const std::system_error&) {
        return {};
    }
}

}  // namespace zemb
