#pragma once
// The graphics engines' utilisation counter, as the performance counter "\GPU Engine(*)\Utilization
// Percentage" offers it: one instance per process and engine, named "pid_<pid>_..._engtype_<engine>"
// and valued by the share of the time between the last two readings that the engine worked for
// that process, in percent and not capped at 100. Read here from the kernel's engine times of each
// graphics-device client the process holds open (the "drm-engine-" lines of a descriptor's
// fdinfo), so only this process's own instances are seen.
#include "platform/process.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct GpuEngineValue {
    std::string instance;
    double percent = 0.0;
};

// Where the counter reads; the defaults are this process's and the machine's.
struct GpuEngineSources {
    std::filesystem::path descriptors = "/proc/self/fd";
    std::filesystem::path descriptorInfo = "/proc/self/fdinfo";
    std::filesystem::path displayDevices = "/sys/class/drm";
    ProcessId process = 0;                   // 0: this process
    std::function<std::uint64_t()> clockNs;  // monotonic nanoseconds; empty: the steady clock
};

class GpuEngineCounter {
public:
    // Opens the counter and takes its first reading; nothing when the machine has no graphics
    // device (no display-device folder, or an empty one), as the counter set is missing there.
    static std::unique_ptr<GpuEngineCounter> open(GpuEngineSources sources = {});

    // Takes a new reading; false when the descriptors cannot be listed (the counter stays open and
    // keeps its last reading).
    bool collect();
    // The instances present in both of the last two readings with their utilisation over the time
    // between them; empty before a second reading or when no time passed.
    std::vector<GpuEngineValue> values() const;

private:
    struct Reading {
        std::uint64_t atNs = 0;
        std::map<std::string, double> busyNs;  // instance name -> engine time / engine count
    };
    explicit GpuEngineCounter(GpuEngineSources sources) : sources_(std::move(sources)) {}
    bool read(Reading& out) const;

    GpuEngineSources sources_;
    Reading previous_, current_;
    bool twoReadings_ = false;
};

}  // namespace platform
