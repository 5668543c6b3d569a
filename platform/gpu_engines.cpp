/*
 * Measures how busy this process keeps the graphics engines, from the running totals the kernel
 * prints for its open device descriptors. open() takes the first reading, collect() takes another
 * and moves the older one back, and values() compares the two by instance name. A share therefore
 * needs at least one successful collect() after open(). The paths and the clock come from
 * GpuEngineSources, so a caller can replace them.
 */
#include "platform/gpu_engines.hpp"

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace platform {

namespace {

std::uint64_t steadyNs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool hasDisplayDevice(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    return !ec && it != std::filesystem::directory_iterator();
}

// One client's usage block of a descriptor's fdinfo: "drm-pdev", "drm-client-id",
// "drm-engine-<name>: <n> ns" and "drm-engine-capacity-<name>: <count>".
struct ClientUsage {
    std::string device, client;
    std::map<std::string, std::uint64_t> engineNs;
    std::map<std::string, std::uint64_t> capacity;
};

ClientUsage parseUsage(std::istream& in) {
    ClientUsage usage;
    std::string line;
    while (std::getline(in, line)) {
        // Splitting at the first colon keeps the colons inside a value, as in "drm-pdev:
        // 0000:03:00.0".
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        std::istringstream value(line.substr(colon + 1));
        if (key == "drm-pdev") {
            value >> usage.device;
        } else if (key == "drm-client-id") {
            // The capacity prefix is tested before "drm-engine-", which it also begins with; in
            // the other order capacities would be taken for engine times. 20 and 11 are the
            // lengths of the two prefixes.
            value >> usage.client;
        } else if (key.rfind("drm-engine-capacity-", 0) == 0) {
            std::uint64_t n = 0;
            if (value >> n) usage.capacity[key.substr(20)] = n;
        } else if (key.rfind("drm-engine-", 0) == 0) {
            std::uint64_t ns = 0;
            std::string unit;
            if (value >> ns >> unit && unit == "ns") usage.engineNs[key.substr(11)] = ns;
        }
    }
    return usage;
}

}  // namespace

std::unique_ptr<GpuEngineCounter> GpuEngineCounter::open(GpuEngineSources sources) {
    if (!hasDisplayDevice(sources.displayDevices)) return nullptr;
    if (sources.process == 0) sources.process = currentProcessId();
    // The clock must be filled in before the first read, which calls it.
    if (!sources.clockNs) sources.clockNs = steadyNs;
    std::unique_ptr<GpuEngineCounter> counter(new GpuEngineCounter(std::move(sources)));
    if (!counter->read(counter->current_)) return nullptr;
    return counter;
}

bool GpuEngineCounter::read(Reading& out) const {
    std::error_code ec;
    std::filesystem::directory_iterator it(sources_.descriptors, ec);
    if (ec) return false;
    // Filled locally and moved to out at the end, so a failed read leaves the caller's reading
    // untouched.
    Reading reading;
    reading.atNs = sources_.clockNs();
    std::set<std::string> clients;  // a duplicated descriptor shows its client again
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code linkError;
        const std::filesystem::path target = std::filesystem::read_symlink(it->path(), linkError);
        if (linkError || target.native().rfind("/dev/dri/", 0) != 0) continue;
        std::ifstream info(sources_.descriptorInfo / it->path().filename());
        if (!info) continue;  // closed since the listing
        const ClientUsage usage = parseUsage(info);
        // Client ids are told apart per device, so the key holds both. Counting a duplicated
        // descriptor twice would be wrong, as both show the same totals.
        if (usage.client.empty() || !clients.insert(usage.device + "/" + usage.client).second) continue;
        for (const auto& [engine, ns] : usage.engineNs) {
            const auto capacity = usage.capacity.find(engine);
            // A missing or zero capacity counts as one engine. With capacity 2, 3,000,000 ns of
            // engine time becomes 1,500,000.
            const double engines =
                capacity != usage.capacity.end() && capacity->second > 0 ? double(capacity->second) : 1.0;
            const std::string name = "pid_" + std::to_string(sources_.process) + "_luid_" + usage.device +
                                     "_client_" + usage.client + "_engtype_" + engine;
            reading.busyNs[name] = double(ns) / engines;
        }
    }
    // increment(ec) does not throw; on an error it ends the loop, and a partial list must not pass
    // for a full reading.
    if (ec) return false;  // the listing broke off
    out = std::move(reading);
    return true;
}

bool GpuEngineCounter::collect() {
    Reading next;
    // Read first, shift after: on failure both older readings stay as they were.
    if (!read(next)) return false;
    previous_ = std::move(current_);
    current_ = std::move(next);
    twoReadings_ = true;
    return true;
}

std::vector<GpuEngineValue> GpuEngineCounter::values() const {
    std::vector<GpuEngineValue> out;
    // The times are unsigned, so the order is checked before subtracting; this also avoids
    // dividing by zero.
    if (!twoReadings_ || current_.atNs <= previous_.atNs) return out;
    const double wall = double(current_.atNs - previous_.atNs);
    for (const auto& [name, busy] : current_.busyNs) {
        const auto before = previous_.busyNs.find(name);
        // A client that is new, or whose times went back (a reused id), has no share yet.
        if (before == previous_.busyNs.end() || busy < before->second) continue;
        // An engine total going from 200 to 450 ms within 1000 ms gives 25 percent.
        out.push_back({name, (busy - before->second) / wall * 100.0});
    }
    return out;
}

}  // namespace platform
