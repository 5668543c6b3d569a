#pragma once
// A small pool of helper threads for the independent parts of one fit (optimiser runs and
// candidate sets). The helpers are started when first needed, parked between fits and joined at
// exit. Each task writes only its own result slot and the caller reads the slots by
// index, so the fit gives the same bits on any number of threads. The caller always works on the
// tasks too; helpers join only while the process-wide thread budget has room, so fits running at
// once never use more threads than the budget, and tasks that start tasks of their own cannot wait
// for threads that do not come. A caller whose tasks have all been taken works, while it waits for
// its helpers, on the tasks their tasks started.

#include <cstddef>
#include <functional>

namespace zemb {

// Threads one fit may use, the calling thread included (1..16; 1 by default).
void setFitWorkerThreads(int threads);
int fitWorkerThreads();

// Runs task(index, onCallingThread) for every index below count and returns when all have ended.
// A task on a helper thread must not touch state the calling thread keeps for itself (such as the
// response store of its TrigGrid), and the caller must not hold thread-local state across the call
// that a task could use. The first failure by index is raised again here.
void runFitTasks(std::size_t count, const std::function<void(std::size_t index, bool onCallingThread)>& task);

}  // namespace zemb
