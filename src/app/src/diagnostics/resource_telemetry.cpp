#include "diagnostics/resource_telemetry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace zemb {

namespace {

constexpr double kDueTolerance = 0.000000001;
constexpr std::uint32_t kMissesUntilGone = 3;
constexpr const char* kSeparator = "  |  ";
const double never = std::numeric_limits<double>::infinity();

std::optional<double> clampPercent(std::optional<double> value) {
    if (!value || !std::isfinite(*value) || *value < 0.0) return std::nullopt;
    return std::min(*value, 100.0);
}

// A reading survives two missing samples in a row and disappears at the third.
template <typename T>
void holdReading(std::optional<T>& held, std::uint32_t& misses, const std::optional<T>& fresh) {
    if (fresh) {
        held = fresh;
        misses = 0;
        return;
    }
    misses = std::min(misses + 1, kMissesUntilGone);
    if (misses >= kMissesUntilGone) held.reset();
}

// Adopts new settings; a change restarts the schedule, so the next active frame polls at once.
// False when nothing changed.
bool adoptSettings(ResourceTelemetrySettings& current, bool& scheduled, double& nextDue,
                   ResourceTelemetrySettings settings) {
    settings = clampResourceTelemetrySettings(settings);
    if (settings == current) return false;
    current = settings;
    scheduled = false;
    nextDue = never;
    return true;
}

// One step of a poll schedule: polling runs while the texts are shown and the program is in
// the foreground; the first poll is due at once, then one every pollSeconds. True when a poll
// is due now (`blocked` holds it back, as a sample still on its way does).
bool advanceSchedule(const ResourceTelemetrySettings& settings, bool& scheduled, double& nextDue, double now,
                     bool active, bool blocked) {
    if (!settings.show || !active) {
        scheduled = false;
        nextDue = never;
        return false;
    }
    if (!scheduled) nextDue = now;
    scheduled = true;
    if (blocked || nextDue > now + kDueTolerance) return false;
    nextDue = now + settings.pollSeconds;
    return true;
}

std::string percentText(const char* label, double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s %.1f%%", label, value);
    return buffer;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------------------------

ResourceTelemetrySettings clampResourceTelemetrySettings(ResourceTelemetrySettings settings) {
    settings.pollSeconds = std::clamp<std::uint32_t>(settings.pollSeconds, 1, 60);
    return settings;
}

ResourceTelemetrySettings readResourceTelemetrySettings(const nlohmann::json& general,
                                                        ResourceTelemetrySettings current) {
    if (general.is_object()) {
        if (auto it = general.find("showResourceTelemetry"); it != general.end() && it->is_boolean())
            current.show = it->get<bool>();
        if (auto it = general.find("resourceTelemetryPollSeconds"); it != general.end() && it->is_number_integer()) {
            const std::int64_t seconds =
                it->is_number_unsigned()
                    ? static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 60))
                    : it->get<std::int64_t>();
            current.pollSeconds = static_cast<std::uint32_t>(std::clamp<std::int64_t>(seconds, 1, 60));
        }
    }
    return clampResourceTelemetrySettings(current);
}

nlohmann::json writeResourceTelemetrySettings(ResourceTelemetrySettings settings) {
    settings = clampResourceTelemetrySettings(settings);
    return {{"showResourceTelemetry", settings.show}, {"resourceTelemetryPollSeconds", settings.pollSeconds}};
}

// ---------------------------------------------------------------------------------------------
// The worker
// ---------------------------------------------------------------------------------------------

ResourceTelemetryService::ResourceTelemetryService(std::unique_ptr<IProcessResourceSampler> sampler,
                                                   std::function<void()> onSample)
    : sampler_(std::move(sampler)), onSample_(std::move(onSample)) {
    if (!sampler_) return;
    try {
        worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // Without a worker every request is refused; the text simply stays empty.
    }
}

ResourceTelemetryService::~ResourceTelemetryService() { stop(); }

bool ResourceTelemetryService::requestSample() {
    if (!worker_.joinable()) return false;
    {
        std::lock_guard lock(mutex_);
        if (busy_ || stopping_) return false;
        busy_ = true;
        requested_ = true;
    }
    wake_.notify_one();
    return true;
}

std::pair<ProcessResourceSample, bool> ResourceTelemetryService::takeLatest() {
    std::lock_guard lock(mutex_);
    const std::pair<ProcessResourceSample, bool> result{latest_, hasNew_};
    hasNew_ = false;
    return result;
}

void ResourceTelemetryService::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    onSample_ = nullptr;
    sampler_.reset();
}

void ResourceTelemetryService::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return requested_ || stopping_; });
        if (stopping_) return;
        requested_ = false;
        lock.unlock();
        // A sampler that fails gives a sample without readings; the worker goes on. The catch
        // empties the sample again: an optimised build drops the first initialisation, since the
        // assignment overwrites the whole sample, even when the call throws instead.
        ProcessResourceSample sample;
        try {
            sample = sampler_->sample();
        } catch (...) {
            sample = {};
        }
        lock.lock();
        latest_ = sample;
        hasNew_ = true;
        busy_ = false;
        if (stopping_) return;
        lock.unlock();
        if (onSample_) {
            try {
                onSample_();
            } catch (...) {}
        }
        lock.lock();
    }
}

// ---------------------------------------------------------------------------------------------
// The process text
// ---------------------------------------------------------------------------------------------

ResourceTelemetryOverlay::ResourceTelemetryOverlay(ResourceTelemetrySettings settings)
    : settings_(clampResourceTelemetrySettings(settings)) {}

void ResourceTelemetryOverlay::applySettings(ResourceTelemetrySettings settings) {
    if (adoptSettings(settings_, scheduled_, nextDue_, settings) && !settings_.show) text_.clear();
}

bool ResourceTelemetryOverlay::pollDue(double now, bool active) {
    const bool due = advanceSchedule(settings_, scheduled_, nextDue_, now, active, pending_);
    if (!settings_.show) text_.clear();
    return due;
}

void ResourceTelemetryOverlay::poll(double now, bool active, ResourceTelemetryService& service) {
    const auto [sample, isNew] = service.takeLatest();
    if (isNew) {
        pending_ = false;
        if (settings_.show) applySample(sample);
    }
    if (pollDue(now, active)) pending_ = service.requestSample();
}

double ResourceTelemetryOverlay::secondsUntilDue(double now) const {
    if (settings_.show && scheduled_ && !pending_ && std::isfinite(nextDue_)) return std::max(nextDue_ - now, 0.0);
    return never;
}

void ResourceTelemetryOverlay::applySample(const ProcessResourceSample& sample) {
    holdReading(cpu_, cpuMisses_, clampPercent(sample.cpuPercent));
    holdReading(gpu_, gpuMisses_, clampPercent(sample.gpuPercent));
    holdReading(memory_, memoryMisses_, sample.workingSetBytes);

    std::string text;
    auto add = [&](const std::string& part) {
        if (!text.empty()) text += kSeparator;
        text += part;
    };
    if (cpu_) add(percentText("CPU", *cpu_));
    if (gpu_) add(percentText("GPU", *gpu_));
    if (memory_)
        add("Memory " +
            std::to_string(static_cast<std::uint64_t>(std::llround(static_cast<double>(*memory_) / 1048576.0))) +
            " MB");
    text_ = std::move(text);
}

// ---------------------------------------------------------------------------------------------
// The processing object's line
// ---------------------------------------------------------------------------------------------

void ApoMemoryTelemetry::applySettings(ResourceTelemetrySettings settings) {
    if (adoptSettings(settings_, scheduled_, nextDue_, settings) && !settings_.show) display_ = TelemetryText{};
}

void ApoMemoryTelemetry::poll(double now, bool active, const std::function<TelemetryText()>& provider) {
    try {
        const bool due = advanceSchedule(settings_, scheduled_, nextDue_, now, active, false);
        if (!settings_.show) display_ = TelemetryText{};
        if (due && provider) display_ = provider();
    } catch (...) {
        // The line keeps its last state.
    }
}

double ApoMemoryTelemetry::secondsUntilDue(double now) const {
    if (!settings_.show || !scheduled_) return never;
    return now < nextDue_ ? nextDue_ - now : 0.0;
}

}  // namespace zemb
