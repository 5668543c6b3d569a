#pragma once
// Once per run, a minute after start-up, the prepared-audio files nothing names any more leave
// the machine's runtime folder. The App keeps the thread; a stop ends the wait at once and a
// running pass before its next file.
//
// Threads: its own; it shares nothing with the UI thread.
#include "audio_backend/prepared_audio_files.hpp"

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace zemb {

using RuntimePrunePass = std::function<PruneResult(const std::function<bool()>& stop)>;

// The thread body: waits `delay` (or a stop), runs `pass` and writes its line to the log.
void runRuntimePruneTask(std::stop_token stop, std::chrono::milliseconds delay, const RuntimePrunePass& pass);

// Starts a thread running the body above. A system that refuses the thread gives an empty one:
// this run goes without pruning, and start-up goes on.
std::jthread startRuntimePruneThread(std::chrono::milliseconds delay, RuntimePrunePass pass);

// The log line of a pass; empty when nothing is to be said.
std::string runtimePruneLine(const PruneResult& result);

}  // namespace zemb
