#pragma once
// What tells one version of a file from another, for the caches that keep a parsed state file
// while it is unchanged (the registry hives, the token profiles). Every change of a state file
// replaces it by a rename (a new inode); an edit in place moves its change time and usually its
// size. File times tick coarsely (a few ms), so a file changed moments ago could change again
// under the same stamp: callers keep only what was read from a settled file.
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <optional>

namespace platform {

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileStamp& other) const;
};

// The file's stamp, or nothing when it cannot be examined (missing, unreadable folder).
std::optional<FileStamp> fileStamp(const std::filesystem::path& path);
// Whether the file last changed long enough ago that a later change moves its stamp.
bool settledLongAgo(const FileStamp& stamp);

}  // namespace platform
