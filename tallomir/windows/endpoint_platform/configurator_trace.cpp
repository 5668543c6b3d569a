// The configurator's trace file, its rotation, and the renderings trace lines use.
#include "tallomir/windows/endpoint_platform/configurator_trace.hpp"

#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/protected_files.hpp"
#include "tallomir/windows/verification_objects.hpp"

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/local_time.hpp"
#include "platform/registry.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace tallomir::windows {
namespace {

// Atomic so that configuratorTrace can test it without the mutex; once set, it is never cleared.
std::atomic<bool> gTracing{false};

// A function-local static is built on first use, so it is ready however early a trace call comes.
std::mutex& traceMutex() {
    static std::mutex mutex;
    return mutex;
}

// An error reads as size 0, so a missing file is neither rotated nor deleted.
std::uint64_t fileSizeOrZero(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

// The caller holds the trace mutex. A file of 4194303 bytes stays, one of 4194304 moves. Failures
// are ignored, and the next line then goes to the existing file.
void rotateTraceLog(const std::filesystem::path& trace) {
    if (fileSizeOrZero(trace) < kTraceRotateBytes) return;
    auto previous = trace;
    // += extends the file name itself, giving "configurator-trace.log.1"; /= would make a path
    // below the file.
    previous += ".1";
    (void)platform::deleteFile(previous);
    (void)platform::moveFile(trace, previous, {.replaceExisting = true});
}

std::string traceTimestamp() {
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm fields{};
    // The placeholder has the same width as a real timestamp, so the message column stays aligned.
    if (!platform::toLocalCalendar(seconds, fields)) return "0000-00-00 00:00:00.000";
    char text[32];
    // tm_year counts from 1900 and tm_mon from 0, so 100 prints as 2000 and 0 as 01.
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned(fields.tm_year + 1900),
                  unsigned(fields.tm_mon + 1), unsigned(fields.tm_mday), unsigned(fields.tm_hour),
                  unsigned(fields.tm_min), unsigned(fields.tm_sec), unsigned(millis));
    return text;
}

std::string registryTextPreview(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    // Takes the bytes as little-endian UTF-16 units; an odd last byte is skipped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const unsigned unit = bytes[i] | bytes[i + 1] << 8;
        if (unit == 0) {
            // A zero unit becomes a separator only if a whole unit follows. A string's own
            // terminator adds nothing, while "a", 0, "b", 0, 0 gives "a ; b ; ".
            if (i + 2 + 2 <= bytes.size()) text += " ; ";
        } else {
            text += unit < 128 ? static_cast<char>(unit) : '?';
        }
    }
    return text;
}

}  // namespace

std::filesystem::path configuratorLogsDirectory() { return machineDataDirectory() / kLogsFolder; }

std::filesystem::path configuratorTracePath() { return configuratorLogsDirectory() / "configurator-trace.log"; }

// The flag is checked under the mutex, so the folder is set up once even if two threads arrive
// together.
void ensureLogsDirectory() {
    std::lock_guard lock(traceMutex());
    if (gTracing.load()) return;
    const auto folder = configuratorLogsDirectory();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // A folder that already exists reports no error either, so it gets the access list as well.
    if (!ec) (void)setProtectedAccessList(folder, kLogsFolderSddl);
    else std::filesystem::create_directory(folder, ec);  // with default security; may fail too
    // Set even if no folder could be made; configuratorTrace then drops its lines when the open
    // fails.
    gTracing.store(true);
}

void configuratorTrace(std::string_view message) {
    if (!gTracing.load()) return;
    std::lock_guard lock(traceMutex());
    const auto trace = configuratorTracePath();
    rotateTraceLog(trace);
    platform::OpenOptions options;
    options.read = false;
    options.write = true;
    options.append = true;
    // Creates the file when it is missing, as it is right after a rotation.
    options.disposition = platform::Disposition::OpenAlways;
    options.refuseLinks = true;
    auto file = platform::openFile(trace, options);
    if (!file) return;
    std::string line = traceTimestamp();
    line += "  ";
    line += message;
    line += "\r\n";
    if (file->write(line)) (void)file->flush();
}

std::uint64_t removePreCapApoLogs() {
    std::uint64_t removed = 0;
    for (const char* name : {"apo.log.1", "apo.log"}) {
        const auto path = configuratorLogsDirectory() / name;
        const auto size = fileSizeOrZero(path);
        // The size is taken before the deletion and counted only if that succeeds; a log of
        // exactly 33554432 bytes stays.
        if (size > kPreCapApoLogBytes && platform::deleteFile(path)) removed += size;
    }
    return removed;
}

// The token follows write time and size, not content, so a rewrite that keeps both goes unnoticed.
std::uint64_t readFileIdentity(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || ec) return 0;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return 0;
    auto written = platform::lastWriteFileTime(path);
    if (!written) return 0;
    return verificationModuleToken(*written, size);
}

// Bytes 2C 01 00 00 of a DWORD give "REG_DWORD[4] 300"; a DWORD of any other length falls through
// to hexadecimal.
std::string describeRegistryValue(const RegistryValueSnapshot& value) {
    if (!value.exists) return "(absent)";
    std::string text;
    switch (value.type) {
        case platform::REG_SZ: text = "REG_SZ"; break;
        case platform::REG_BINARY: text = "REG_BINARY"; break;
        case platform::REG_DWORD: text = "REG_DWORD"; break;
        case platform::REG_MULTI_SZ: text = "REG_MULTI_SZ"; break;
        default: text = "type=" + std::to_string(value.type);
    }
    text += "[" + std::to_string(value.data.size()) + "] ";
    if (value.type == platform::REG_SZ || value.type == platform::REG_MULTI_SZ) {
        text += registryTextPreview(value.data);
    } else if (value.type == platform::REG_DWORD && value.data.size() == 4) {
        // Little-endian. The top byte is widened to unsigned first, because shifting it by 24 as
        // an int could reach the sign bit.
        const std::uint32_t number = value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                                     static_cast<std::uint32_t>(value.data[3]) << 24;
        text += std::to_string(number);
    } else {
        static const char digits[] = "0123456789ABCDEF";
        for (auto byte : value.data) {
            text += digits[byte >> 4];
            text += digits[byte & 15];
            text += ' ';
        }
    }
    return text;
}

}  // namespace tallomir::windows
