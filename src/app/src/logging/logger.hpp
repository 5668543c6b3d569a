#pragma once
// The process-wide application log: one file, synchronous writes, every line flushed at once.
//
// Any thread may log at any time, also before the file is open (lines then wait in a bounded
// queue) and while static objects are torn down or a crash is handled.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace zemb {

// Severity of a log line, printed as a five-character name.
enum class LogLevel : std::uint8_t { Info = 0, Warn = 1, Error = 2 };

// Where the log goes and how it rotates.
struct LogFileOptions {
    std::filesystem::path path;        // full path of the log file
    std::uint64_t maxBytes = 4194304;  // rotation threshold (4 MiB)
    std::int32_t keepFiles = 3;        // older files kept at rotation
};

// The single logger object; created on first use and never destroyed.
class LogSink {
public:
    static constexpr std::size_t kPendingLimit = 1024;

    static LogSink& instance();
    // A separate sink; the program uses instance(), tests build their own.
    LogSink() = default;
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    // (Re)opens the log file and writes the queued lines; true when a file is open afterwards.
    bool open(const LogFileOptions& options);
    // The path of the last open call; empty before the first.
    std::filesystem::path currentPath();

    // Hands one complete line over, waiting for the lock as long as needed.
    void write(const std::string& line);
    // Hands one line over, waiting at most `waitMs` for the lock; a line that would have to
    // wait longer is dropped, so a stuck or crashed holder cannot block the caller. For a dying
    // process: it allocates nothing, so the line goes to an open file only (it is not queued)
    // and the file is not rotated.
    bool tryWrite(std::string_view line, int waitMs);

private:
    // Lock held for all of these.
    void writeLine(const std::string& line);
    void rotateIfNeeded();
    std::filesystem::path rotatedPath(int n) const;
    bool reopen();

    std::timed_mutex lock_;
    LogFileOptions options_;
    std::FILE* file_ = nullptr;
    std::uint64_t bytesWritten_ = 0;
    std::deque<std::string> pending_;
    char fileBuffer_[8192];
};

namespace logging {

// Writes one line; callable from any thread at any time; never throws.
void write(LogLevel level, std::string_view tag, std::string_view message);
// The crash handler's last line: level Error, tag "crash", waiting at most 250 ms for the lock.
// Allocates nothing; a message that does not fit 2 KiB is cut.
void writeCrashLine(std::string_view message);

// Current local time as "YYYY-MM-DD hh:mm:ss.mmm".
std::string timestampNow();
// Current local time as "%Y%m%d-%H%M%S", for file names.
std::string fileStamp();

// The five-character level name ("INFO ", "WARN ", "ERROR", "?    ").
std::string_view levelName(LogLevel level);
// One complete line with its final line feed.
std::string formatLine(std::string_view timestamp, LogLevel level, std::uint32_t threadId, std::string_view tag,
                       std::string_view message);

}  // namespace logging
}  // namespace zemb
