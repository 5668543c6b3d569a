#pragma once
// The opt-in performance trace: one tab-separated line per drawn frame and per named mark,
// buffered in memory and appended to the file named by ZEMBROLINE_PERF_TRACE at flush.
// Without that variable the trace does not exist and every call returns at once.
// Created thread-safely; everything else is for the UI thread only.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemb {

class PerfTrace {
public:
    static constexpr std::size_t kReservedLines = 8192;

    // The process's trace, or null when tracing is off (decided once, from the environment).
    static PerfTrace* instance();
    static bool enabled();
    // Whether ZEMBROLINE_PERF_AUTOPILOT asks for the scripted run (first character not "0").
    static bool autopilotEnabled();

    // Adds "name=value;" to the frame being recorded.
    static void attribute(std::string_view name, double value);
    static void recordFrame(double updateMs, double renderMs, bool flag, std::string_view label);
    static void mark(std::string_view name);
    // Appends the buffered lines to the file and empties the buffer (also when the file fails).
    static void flush();

    static double processUptimeMs();
    // Private bytes and working set, in MiB.
    static std::pair<double, double> memoryMiB();
    static double committedHeapMiB();

    // A trace as the environment asks for it now, or null; instance() keeps the first one.
    static std::unique_ptr<PerfTrace> fromEnvironment();
    // A trace writing to `path`; the program uses instance().
    PerfTrace(std::string path, bool autopilot);
    void addAttribute(std::string_view name, double value);
    void addFrame(double updateMs, double renderMs, bool flag, std::string_view label);
    void addMark(std::string_view name);
    void writeOut();

    const std::vector<std::string>& bufferedLines() const { return lines_; }  // read by tests
    const std::string& path() const { return path_; }
    bool autopilot() const { return autopilot_; }

private:
    std::string path_;
    bool autopilot_ = false;
    std::vector<std::string> lines_;
    std::string attributes_;
};

}  // namespace zemb
