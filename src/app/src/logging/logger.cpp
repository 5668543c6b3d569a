#include "logging/logger.hpp"

#include "platform/local_time.hpp"
#include "platform/process.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

namespace zemb {

namespace {

constexpr std::string_view kDefaultTag = "app";
constexpr int kCrashLockWaitMs = 250;

std::uint64_t fileSizeOrZero(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

// ---------------------------------------------------------------------------
// The sink
// ---------------------------------------------------------------------------

LogSink& LogSink::instance() {
    // Deliberately leaked: the log must stay usable while static objects are destroyed.
    static LogSink* sink = new LogSink();
    return *sink;
}

bool LogSink::open(const LogFileOptions& options) {
    std::lock_guard guard(lock_);
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    options_ = options;

    const auto folder = options_.path.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
    }
    if (!reopen()) return false;
    bytesWritten_ = fileSizeOrZero(options_.path);
    rotateIfNeeded();

    std::deque<std::string> queued;
    queued.swap(pending_);
    for (const auto& line : queued) writeLine(line);
    return file_ != nullptr;
}

std::filesystem::path LogSink::currentPath() {
    std::lock_guard guard(lock_);
    return options_.path;
}

void LogSink::write(const std::string& line) {
    std::lock_guard guard(lock_);
    writeLine(line);
}

bool LogSink::tryWrite(std::string_view line, int waitMs) {
    if (!lock_.try_lock_for(std::chrono::milliseconds(waitMs))) return false;
    std::lock_guard guard(lock_, std::adopt_lock);
    if (!file_) return false;
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
    bytesWritten_ += line.size();
    return true;
}

void LogSink::writeLine(const std::string& line) {
    if (file_) {
        std::fwrite(line.data(), 1, line.size(), file_);
        std::fflush(file_);
        // Counted whatever the write reported, so a failing disk still rotates.
        bytesWritten_ += line.size();
        rotateIfNeeded();
        return;
    }
    if (pending_.size() >= kPendingLimit) pending_.pop_front();
    pending_.push_back(line);
}

void LogSink::rotateIfNeeded() {
    if (!file_ || bytesWritten_ < options_.maxBytes) return;
    std::fclose(file_);
    file_ = nullptr;

    // Missing older files are the normal case, so failures here are ignored.
    std::error_code ec;
    const int keep = options_.keepFiles;
    if (keep >= 1) std::filesystem::remove(rotatedPath(keep), ec);
    for (int n = keep - 1; n >= 1; --n) std::filesystem::rename(rotatedPath(n), rotatedPath(n + 1), ec);
    if (keep < 1)
        std::filesystem::remove(options_.path, ec);
    else
        std::filesystem::rename(options_.path, rotatedPath(1), ec);

    reopen();
    bytesWritten_ = 0;
}

std::filesystem::path LogSink::rotatedPath(int n) const {
    auto rotated = options_.path;
    rotated += '.';
    rotated += std::to_string(n);
    return rotated;
}

bool LogSink::reopen() {
    file_ = std::fopen(options_.path.c_str(), "ab");
    // The file's buffer is the sink's own, so no write ever needs memory for it.
    if (file_) std::setvbuf(file_, fileBuffer_, _IOFBF, sizeof fileBuffer_);
    return file_ != nullptr;
}

// ---------------------------------------------------------------------------
// Formatting
// ---------------------------------------------------------------------------

namespace logging {

std::string_view levelName(LogLevel level) {
    switch (level) {
        case LogLevel::Info: return "INFO ";
        case LogLevel::Warn: return "WARN ";
        case LogLevel::Error: return "ERROR";
    }
    return "?    ";
}

namespace {

// Hands the pieces of one line to `append` (text, length); formatLine and the crash line share it.
template <typename Append>
void appendLine(Append&& append, std::string_view timestamp, LogLevel level, std::uint32_t threadId,
                std::string_view tag, std::string_view message) {
    char thread[16];
    const int threadLength = std::snprintf(thread, sizeof thread, " t%u [", static_cast<unsigned>(threadId));
    append(timestamp);
    append(" ");
    append(levelName(level));
    append(std::string_view(thread, static_cast<std::size_t>(threadLength)));
    append(tag.empty() ? kDefaultTag : tag);
    append("] ");
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n')) message.remove_suffix(1);
    for (const char& c : message) {
        if (c == '\r') continue;
        append(std::string_view(&c, 1));
        if (c == '\n') append("    ");  // continuation lines stay visibly part of this entry
    }
    append("\n");
}

// "YYYY-MM-DD hh:mm:ss.mmm" of now into `text`.
void formatTimestampNow(char (&text)[64]) {
    const auto ticks =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count() /
        100;
    const std::time_t seconds = static_cast<std::time_t>(ticks / 10000000);
    const int millis = static_cast<int>((ticks / 10000) % 1000);
    std::tm cal{};
    platform::toLocalCalendar(seconds, cal);
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", cal.tm_year + 1900, cal.tm_mon + 1,
                  cal.tm_mday, cal.tm_hour, cal.tm_min, cal.tm_sec, millis);
}

}  // namespace

std::string formatLine(std::string_view timestamp, LogLevel level, std::uint32_t threadId, std::string_view tag,
                       std::string_view message) {
    std::string line;
    line.reserve(timestamp.size() + tag.size() + message.size() + 32);
    appendLine([&](std::string_view piece) { line.append(piece); }, timestamp, level, threadId, tag, message);
    return line;
}

std::string timestampNow() {
    char text[64];
    formatTimestampNow(text);
    return text;
}

std::string fileStamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm cal{};
    platform::toLocalCalendar(now, cal);
    char text[32];
    const auto length = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &cal);
    return std::string(text, length);
}

void write(LogLevel level, std::string_view tag, std::string_view message) {
    try {
        const auto threadId = platform::currentThreadId();
        const auto line = formatLine(timestampNow(), level, threadId, tag, message);
        LogSink::instance().write(line);
    } catch (...) {
        // A line that cannot be written is lost; logging never fails its caller.
    }
}

void writeCrashLine(std::string_view message) {
    // Formed in fixed buffers and written without queueing: the process may be dying with the
    // allocator's lock held. The newline always fits; a longer message is cut.
    char timestamp[64];
    formatTimestampNow(timestamp);
    char line[2048];
    std::size_t length = 0;
    appendLine(
        [&](std::string_view piece) {
            const std::size_t room = sizeof line - 1 - length;
            const std::size_t n = std::min(piece.size(), room);
            std::memcpy(line + length, piece.data(), n);
            length += n;
        },
        timestamp, LogLevel::Error, platform::currentThreadId(), "crash", message);
    if (line[length - 1] != '\n') line[length++] = '\n';
    LogSink::instance().tryWrite(std::string_view(line, length), kCrashLockWaitMs);
}

}  // namespace logging
}  // namespace zemb
