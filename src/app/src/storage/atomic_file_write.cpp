#include "storage/atomic_file_write.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <system_error>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "storage/json_files.hpp"

namespace zemb {

namespace {

// Numbers the temporary files of this process; with the clock it keeps two writers of one
// target, on any threads, from sharing a temporary name.
std::atomic<std::uint64_t> pendingCounter{0};

std::filesystem::path temporaryPathFor(const std::filesystem::path& target) {
    const std::uint64_t sequence = pendingCounter.fetch_add(1);
    const auto clock =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const std::string name =
        pathToUtf8(target.filename()) + ".pending-" + std::to_string(clock) + "-" + std::to_string(sequence);
    return target.parent_path() / utf8ToPath(name);
}

std::string windowsCode(std::uint32_t code) { return " (Windows " + std::to_string(code) + ")"; }

bool writeTemporaryFile(const std::filesystem::path& temporary, std::string_view bytes) {
    platform::OpenOptions options;
    options.read = false;
    options.write = true;
    options.disposition = platform::Disposition::CreateAlways;
    auto file = platform::openFile(temporary, options);
    if (!file) return false;
    return file->write(bytes).ok();
}

}  // namespace

bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, std::string& error,
                         bool replaceExisting) {
    try {
        const std::filesystem::path folder = target.parent_path();
        if (!folder.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            if (ec) {
                error = "Cannot create " + pathToUtf8(folder) + ": " + ec.message();
                return false;
            }
        }

        const std::filesystem::path temporary = temporaryPathFor(target);
        if (!writeTemporaryFile(temporary, bytes)) {
            platform::deleteFile(temporary);
            error = "Cannot write " + pathToUtf8(target);
            return false;
        }
        if (const platform::Status synced = platform::flushFileToDisk(temporary); !synced) {
            platform::deleteFile(temporary);
            error = "Cannot synchronize " + pathToUtf8(target) + windowsCode(synced.code);
            return false;
        }
        platform::MoveOptions move;
        move.replaceExisting = replaceExisting;
        move.writeThrough = true;
        if (const platform::Status moved = platform::moveFile(temporary, target, move); !moved) {
            platform::deleteFile(temporary);
            error = "Cannot replace " + pathToUtf8(target) + windowsCode(moved.code);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        // Only a path that is not valid text gets here; nothing was written for it.
        error = e.what();
        return false;
    }
}

}  // namespace zemb
