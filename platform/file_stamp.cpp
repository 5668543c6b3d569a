/*
 * Takes a file's device, inode, size and two times from one stat call, compares two such stamps
 * field by field, and judges by the wall clock whether both times lie more than 50 ms back.
 */
#include "platform/file_stamp.hpp"

#include <cstdint>

namespace platform {
namespace {

// Longer than the coarsest file-time tick seen on the file systems the state lives on.
constexpr std::int64_t kSettledNanoseconds = 50'000'000;

std::int64_t nanosecondsOf(const timespec& time) { return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

}  // namespace

bool FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           nanosecondsOf(modified) == nanosecondsOf(other.modified) &&
           nanosecondsOf(changed) == nanosecondsOf(other.changed);
}

std::optional<FileStamp> fileStamp(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileStamp{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

bool settledLongAgo(const FileStamp& stamp) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Both ages must exceed the limit; a time ahead of the clock gives a negative age, so such a
    // file counts as unsettled.
    return nanosecondsOf(now) - nanosecondsOf(stamp.changed) > kSettledNanoseconds &&
           nanosecondsOf(now) - nanosecondsOf(stamp.modified) > kSettledNanoseconds;
}

}  // namespace platform
