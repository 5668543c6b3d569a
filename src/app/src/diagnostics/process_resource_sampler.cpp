#include "diagnostics/process_resource_sampler.hpp"

#include "platform/desktop_windows.hpp"
#include "platform/gpu_engines.hpp"
#include "platform/process.hpp"
#include "platform/process_resources.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <set>
#include <string>
#include <vector>

namespace zemb {

struct WindowsProcessResourceSampler::State {
    std::optional<std::uint64_t> previousCpuTime;
    std::optional<std::int64_t> previousTimeNs;
    GpuCounterOpener openGpuCounter;
    std::unique_ptr<platform::GpuEngineCounter> gpuQuery;
    bool gpuUnavailable = false;

    // Opening takes the counter's first reading, so that the first sample already has a share.
    bool ensureGpuQuery() {
        if (gpuUnavailable) return false;
        if (gpuQuery) return true;
        gpuQuery = openGpuCounter ? openGpuCounter() : nullptr;
        if (!gpuQuery) gpuUnavailable = true;  // never tried again
        return gpuQuery != nullptr;
    }

    std::optional<double> gpuPercent() {
        try {
            if (!ensureGpuQuery() || !gpuQuery->collect()) return std::nullopt;
            std::vector<std::pair<std::string, double>> items;
            for (platform::GpuEngineValue& value : gpuQuery->values())
                items.emplace_back(std::move(value.instance), value.percent);
            return sumProcessGpuUtilization(platform::currentProcessId(), items);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
};

WindowsProcessResourceSampler::WindowsProcessResourceSampler()
    : WindowsProcessResourceSampler([] { return platform::GpuEngineCounter::open(); }) {}

WindowsProcessResourceSampler::WindowsProcessResourceSampler(GpuCounterOpener openGpuCounter)
    : state_(std::make_unique<State>()) {
    state_->openGpuCounter = std::move(openGpuCounter);
}

WindowsProcessResourceSampler::~WindowsProcessResourceSampler() = default;

ProcessResourceSample WindowsProcessResourceSampler::sample() {
    ProcessResourceSample result;
    const auto clockNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    if (const auto times = platform::currentProcessTimes()) {
        const std::uint64_t cpu = times->kernelTime + times->userTime;
        if (state_->previousCpuTime && state_->previousTimeNs) {
            const double wall = static_cast<double>(clockNs - *state_->previousTimeNs) / 1e9;
            result.cpuPercent =
                cpuPercentBetween(*state_->previousCpuTime, cpu, wall, platform::activeProcessorCount());
        }
        state_->previousCpuTime = cpu;
        state_->previousTimeNs = clockNs;
    }
    if (const auto memory = platform::currentProcessMemory()) result.workingSetBytes = memory->workingSetBytes;
    result.gpuPercent = state_->gpuPercent();
    return result;
}

std::optional<double> cpuPercentBetween(std::uint64_t previousCpu, std::uint64_t currentCpu, double wallSeconds,
                                        std::uint32_t processors) {
    if (currentCpu < previousCpu || !std::isfinite(wallSeconds) || wallSeconds <= 0.0 || processors == 0)
        return std::nullopt;
    const double value =
        (static_cast<double>(currentCpu - previousCpu) / 10000000.0) * 100.0 / (processors * wallSeconds);
    if (!std::isfinite(value) || value < 0.0) return std::nullopt;
    return std::min(value, 100.0);
}

std::optional<double> sumProcessGpuUtilization(std::uint32_t pid,
                                               const std::vector<std::pair<std::string, double>>& items) {
    // The trailing "_" keeps process 12 from matching the instances of process 123.
    const std::string token = "pid_" + std::to_string(pid) + "_";
    std::set<std::string> counted;
    double sum = 0.0;
    for (const auto& [name, value] : items) {
        std::string lower = name;
        for (auto& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (lower.find(token) == std::string::npos || !std::isfinite(value) || value < 0.0) continue;
        if (!counted.insert(lower).second) continue;
        sum += value;
    }
    if (counted.empty()) return std::nullopt;
    return std::clamp(sum, 0.0, 100.0);
}

bool isForegroundProcess() {
    const auto window = platform::desktopForegroundWindow();
    if (window == 0) return false;
    const auto owner = platform::desktopWindowProcessId(window);
    return owner && *owner == platform::currentProcessId();
}

}  // namespace zemb
