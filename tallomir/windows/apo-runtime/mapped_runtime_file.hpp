#pragma once
// The audio engine's holder of a fixed-size shared runtime file that another process creates
// (the head pose, the capture endpoint's feed files): opened and mapped read/write only when it
// exists with exactly the expected size and a validator accepts its contents, retried at most
// once per interval (500 ms unless the file's owner says otherwise), and published to readers on
// other threads as one atomic pointer. Read/write unless the file is only read (the head pose).
//
// Threads: one owner (a worker) calls tryOpen, setPath and close; other threads, the real-time
// thread among them, only load view(). The owner closes or re-targets the file only when no reader
// still uses the old view.

#include "platform/shared_file.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>

namespace tallomir::windows {

class MappedRuntimeFile {
public:
    using Validator = bool (*)(const std::uint8_t* view, std::uint64_t expectedSize);
    static constexpr std::uint64_t kRetryMs = 500;

    MappedRuntimeFile(std::uint64_t expectedSize, Validator validator, std::filesystem::path path,
                      platform::MapAccess access = platform::MapAccess::ReadWrite, std::uint64_t retryMs = kRetryMs);
    ~MappedRuntimeFile();
    MappedRuntimeFile(const MappedRuntimeFile&) = delete;
    MappedRuntimeFile& operator=(const MappedRuntimeFile&) = delete;

    // A different path closes the file; the next tryOpen attempts at once.
    void setPath(std::filesystem::path path);
    // True when the view is mapped after the call. nowMs is the caller's monotonic clock. A
    // mapped file that another process shortened or replaced is opened again and mapped over the
    // same view once it checks out (the size and identity are looked at once per interval).
    bool tryOpen(std::uint64_t nowMs);
    void close();
    // Null while closed; readers load it each time they use the file.
    std::uint8_t* view() const { return view_.load(std::memory_order_acquire); }

    std::uint64_t expectedSize() const { return expectedSize_; }
    bool attempted() const { return attempted_; }
    std::uint64_t nextAttemptMs() const { return nextAttemptMs_; }  // read by tests

private:
    void keepMapped(std::uint64_t nowMs);

    std::uint64_t expectedSize_;
    Validator validator_;
    platform::MapAccess access_;
    std::uint64_t retryMs_;
    std::filesystem::path path_;
    platform::SharedFile file_;
    platform::MappedView mapping_;
    std::atomic<std::uint8_t*> view_{nullptr};
    bool attempted_ = false;
    std::uint64_t nextAttemptMs_ = 0;
};

}  // namespace tallomir::windows
