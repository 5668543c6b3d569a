#include "diagnostics/hang_watchdog.hpp"

#include "logging/logger.hpp"
#include "platform/minidump_writer.hpp"

#include <chrono>

namespace zemb {

namespace {

std::atomic<std::int32_t> expectedStalls{0};
constexpr std::int64_t kStepNs = 50'000'000;  // the watch thread's polling step while a zone runs
constexpr std::int64_t kNsPerMs = 1'000'000;

}  // namespace

HangWatchdog::HangWatchdog(HangWatchdogOptions options) : options_(std::move(options)) {
    thread_ = std::thread([this] { watch(); });
}

HangWatchdog::~HangWatchdog() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void HangWatchdog::enterZone(const char* name) {
    const bool wasIdle = zoneName_.load() == nullptr;
    zoneStartNs_.store(nowNs());
    zoneName_.store(name);
    zoneSequence_.fetch_add(1);
    if (wasIdle) {
        std::lock_guard lock(mutex_);
        wake_.notify_all();
    }
}

void HangWatchdog::leaveZone() {
    zoneName_.store(nullptr);
    zoneSequence_.fetch_add(1);
}

void HangWatchdog::beginExpectedStall() { expectedStalls.fetch_add(1); }
void HangWatchdog::endExpectedStall() { expectedStalls.fetch_sub(1); }
bool HangWatchdog::expectedStallActive() { return expectedStalls.load() > 0; }

std::int64_t HangWatchdog::nowNs() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool HangWatchdog::sleepUntil(std::unique_lock<std::mutex>& lock, std::int64_t deadlineNs) {
    while (!stop_) {
        const std::int64_t left = deadlineNs - nowNs();
        if (left <= 0) return true;
        wake_.wait_for(lock, std::chrono::nanoseconds(left));
    }
    return false;
}

void HangWatchdog::report(const std::string& text) {
    if (options_.onMessage)
        options_.onMessage(text);
    else
        logging::write(LogLevel::Warn, "stall", text);
}

bool HangWatchdog::writeHangDump() {
    if (options_.dumpFolder.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(options_.dumpFolder, ec);
    const auto path = options_.dumpFolder / (options_.appName + "-hang-" + logging::fileStamp() + ".dmp");
    const auto outcome = platform::writeMiniDump(path.string().c_str(), platform::MiniDumpNormal, nullptr, nullptr);
    return outcome.written;
}

void HangWatchdog::watch() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (zoneName_.load() == nullptr) {
            wake_.wait(lock);
            continue;
        }
        const std::uint64_t sequence = zoneSequence_.load();
        const char* zone = zoneName_.load();
        std::int64_t start = zoneStartNs_.load();
        if (zone == nullptr) continue;

        // Time the zone; an expected stall restarts the timing when it ends.
        bool busy = false;
        while (true) {
            if (!sleepUntil(lock, start + options_.busyThreshold * kNsPerMs)) return;
            if (zoneSequence_.load() != sequence) break;
            if (!expectedStallActive()) {
                busy = true;
                break;
            }
            while (zoneSequence_.load() == sequence && expectedStallActive()) {
                if (!sleepUntil(lock, nowNs() + kStepNs)) return;
            }
            if (zoneSequence_.load() != sequence) break;
            start = nowNs();
        }
        if (!busy) continue;

        // Describing, reporting and dumping run without the lock, so that the UI thread coming
        // back from idle never waits for them; all they need is the zone name and start.
        const auto elapsedMs = [&] { return (nowNs() - start) / kNsPerMs; };
        const std::string quoted = std::string("\"") + zone + "\"";
        const auto outsideLock = [&](auto&& work) {
            lock.unlock();
            work();
            lock.lock();
            return !stop_;
        };
        const bool goOn = outsideLock([&] {
            std::string text = "UI thread busy for " + std::to_string(elapsedMs()) + " ms in " + quoted;
            if (options_.describeContext) {
                const auto context = options_.describeContext();
                if (!context.empty()) text += "; " + context;
            }
            report(text);
        });
        if (!goOn) return;

        bool dumpTried = false;
        while (zoneSequence_.load() == sequence) {
            if (!sleepUntil(lock, nowNs() + kStepNs)) return;
            if (!dumpTried && !hangDumpWritten_ && options_.dumpThreshold > 0 &&
                elapsedMs() >= options_.dumpThreshold) {
                dumpTried = true;
                const bool dumped = outsideLock([&] {
                    hangDumpWritten_ = writeHangDump();
                    if (hangDumpWritten_)
                        report("UI thread still busy in " + quoted + "; hang dump written to " +
                               options_.dumpFolder.string());
                });
                if (!dumped) return;
            }
        }
        const std::int64_t stalledMs = elapsedMs();
        if (!outsideLock(
                [&] { report("UI thread recovered after " + std::to_string(stalledMs) + " ms in " + quoted); }))
            return;
    }
}

}  // namespace zemb
