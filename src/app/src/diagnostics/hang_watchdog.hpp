#pragma once
// Watches the UI thread from a thread of its own: a zone of the frame loop that lasts longer
// than the busy threshold is reported, a much longer one leaves one hang dump, and the end of
// such a stall is reported with its length. Blocking native dialogs and menus are announced as
// expected stalls and are not reported.
//
// enterZone and leaveZone belong to the UI thread; the expected-stall calls may come from any
// thread; describeContext and onMessage run on the watch thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zemb {

struct HangWatchdogOptions {
    std::int64_t busyThreshold = 250;                   // ms one zone may last before it is reported
    std::int64_t dumpThreshold = 1500;                  // ms until a hang dump; 0 or less: never
    std::filesystem::path dumpFolder;                   // empty: no dumps
    std::string appName = "Zembroline";                 // first part of the dump names
    std::function<std::string()> describeContext;       // appended to busy reports when not empty
    std::function<void(const std::string&)> onMessage;  // receives reports instead of the log
};

class HangWatchdog {
public:
    explicit HangWatchdog(HangWatchdogOptions options);
    ~HangWatchdog();
    HangWatchdog(const HangWatchdog&) = delete;
    HangWatchdog& operator=(const HangWatchdog&) = delete;

    // Zone names must be string literals: the watch thread reads them later.
    void enterZone(const char* name);
    void leaveZone();

    // Brackets a blocking native dialog, menu or drag on the UI thread (nestable).
    static void beginExpectedStall();
    static void endExpectedStall();
    static bool expectedStallActive();

    // Writes one hang dump of the process; true when written.
    bool writeHangDump();
    // Hands a report to onMessage or logs it (Warn, "stall").
    void report(const std::string& text);

private:
    void watch();
    std::int64_t nowNs() const;
    // Waits on the condition variable until the deadline; false when stopping.
    bool sleepUntil(std::unique_lock<std::mutex>& lock, std::int64_t deadlineNs);

    HangWatchdogOptions options_;
    std::atomic<std::uint64_t> zoneSequence_{0};
    std::atomic<const char*> zoneName_{nullptr};
    std::atomic<std::int64_t> zoneStartNs_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool hangDumpWritten_ = false;
    std::thread thread_;
};

}  // namespace zemb
