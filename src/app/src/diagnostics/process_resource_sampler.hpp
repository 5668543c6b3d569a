#pragma once
// Measures the program's own processor share, graphics-engine share and working set. The
// telemetry service calls it on its worker thread, one call at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class GpuEngineCounter;
}

namespace zemb {

// One sampling; a member is empty when it could not be measured this time.
struct ProcessResourceSample {
    std::optional<double> cpuPercent;  // of all active processors, 0..100
    std::optional<double> gpuPercent;  // sum over the graphics engines, 0..100
    std::optional<std::uint64_t> workingSetBytes;
};

class IProcessResourceSampler {
public:
    virtual ~IProcessResourceSampler() = default;
    virtual ProcessResourceSample sample() = 0;
};

// The sampler of this build, over the platform's process figures and its graphics-engine
// counter. A counter that cannot be opened turns the graphics share off for the sampler's life.
class WindowsProcessResourceSampler : public IProcessResourceSampler {
public:
    using GpuCounterOpener = std::function<std::unique_ptr<platform::GpuEngineCounter>()>;

    WindowsProcessResourceSampler();
    // With the graphics-engine counter opened by `openGpuCounter` (tests read a prepared folder).
    explicit WindowsProcessResourceSampler(GpuCounterOpener openGpuCounter);
    ~WindowsProcessResourceSampler() override;
    ProcessResourceSample sample() override;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Processor share between two readings (100-ns units), capped at 100; empty when not computable.
std::optional<double> cpuPercentBetween(std::uint64_t previousCpu, std::uint64_t currentCpu, double wallSeconds,
                                        std::uint32_t processors);
// Sum of the engine utilisations whose instance names carry "pid_<pid>_" (any letter case),
// each name counted once; empty when none of them counts.
std::optional<double> sumProcessGpuUtilization(std::uint32_t pid,
                                               const std::vector<std::pair<std::string, double>>& items);
// Whether the foreground window belongs to this process.
bool isForegroundProcess();

}  // namespace zemb
