#include "diagnostics/perf_trace.hpp"

#include "platform/folders.hpp"
#include "platform/process_resources.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace zemb {

namespace {

constexpr double kBytesPerMiB = 1048576.0;

template <typename... Args>
std::string format(const char* pattern, Args... args) {
    char buffer[128];
    const int n = std::snprintf(buffer, sizeof buffer, pattern, args...);
    return std::string(buffer, n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1) : 0);
}

}  // namespace

PerfTrace::PerfTrace(std::string path, bool autopilot) : path_(std::move(path)), autopilot_(autopilot) {
    lines_.reserve(kReservedLines);
}

std::unique_ptr<PerfTrace> PerfTrace::fromEnvironment() {
    const auto path = platform::nonEmptyEnvironmentVariable("ZEMBROLINE_PERF_TRACE");
    if (!path) return nullptr;
    // Only the first character counts: "1", "yes" and even "false" switch it on.
    const auto autopilot = platform::nonEmptyEnvironmentVariable("ZEMBROLINE_PERF_AUTOPILOT");
    return std::make_unique<PerfTrace>(*path, autopilot && autopilot->front() != '0');
}

PerfTrace* PerfTrace::instance() {
    // Never destroyed: main flushes it last, and it may be used until the process ends.
    static PerfTrace* const trace = fromEnvironment().release();
    return trace;
}

bool PerfTrace::enabled() { return instance() != nullptr; }
bool PerfTrace::autopilotEnabled() { return instance() && instance()->autopilot_; }

void PerfTrace::attribute(std::string_view name, double value) {
    if (auto* trace = instance()) trace->addAttribute(name, value);
}

void PerfTrace::recordFrame(double updateMs, double renderMs, bool flag, std::string_view label) {
    if (auto* trace = instance()) trace->addFrame(updateMs, renderMs, flag, label);
}

void PerfTrace::mark(std::string_view name) {
    if (auto* trace = instance()) trace->addMark(name);
}

void PerfTrace::flush() {
    if (auto* trace = instance()) trace->writeOut();
}

void PerfTrace::addAttribute(std::string_view name, double value) {
    attributes_.append(name);
    attributes_ += format("=%.3f;", value);
}

void PerfTrace::addFrame(double updateMs, double renderMs, bool flag, std::string_view label) {
    const auto [privateMiB, workingSetMiB] = memoryMiB();
    std::string line = format("frame\t%.2f\t%.3f\t%.3f\t%d\t", processUptimeMs(), updateMs, renderMs, flag ? 1 : 0);
    line.append(label);
    line += '\t';
    line += attributes_;
    line += format("\t%.1f\t%.1f", privateMiB, workingSetMiB);
    lines_.push_back(std::move(line));
    attributes_.clear();
}

void PerfTrace::addMark(std::string_view name) {
    const auto [privateMiB, workingSetMiB] = memoryMiB();
    std::string line = format("mark\t%.2f\t%.1f\t%.1f\t", processUptimeMs(), privateMiB, workingSetMiB);
    line.append(name);
    line += format("\theap %.1f", committedHeapMiB());
    lines_.push_back(std::move(line));
}

void PerfTrace::writeOut() {
    if (lines_.empty()) return;
    if (std::FILE* file = std::fopen(path_.c_str(), "ab")) {
        for (const auto& line : lines_) {
            std::fwrite(line.data(), 1, line.size(), file);
            std::fputc('\n', file);
        }
        std::fclose(file);
    }
    lines_.clear();
}

double PerfTrace::processUptimeMs() {
    // The creation time never changes: read once, so that timing a frame reads no process files.
    static const std::optional<std::uint64_t> created = []() -> std::optional<std::uint64_t> {
        const auto times = platform::currentProcessTimes();
        return times ? std::optional(times->creationTime) : std::nullopt;
    }();
    if (!created) return 0.0;
    const auto now = platform::preciseSystemTime();
    return now > *created ? static_cast<double>(now - *created) / 10000.0 : 0.0;
}

std::pair<double, double> PerfTrace::memoryMiB() {
    const auto memory = platform::currentProcessMemory();
    if (!memory) return {0.0, 0.0};
    return {static_cast<double>(memory->privateBytes) / kBytesPerMiB,
            static_cast<double>(memory->workingSetBytes) / kBytesPerMiB};
}

double PerfTrace::committedHeapMiB() {
    const auto bytes = platform::committedHeapBytes();
    return bytes ? static_cast<double>(*bytes) / kBytesPerMiB : 0.0;
}

}  // namespace zemb
