#pragma once
// Files an elevated program writes in a folder a standard user can write (the runtime folder,
// logs, journals, staged modules, an installation's folders). Another user may have planted a
// symbolic link, a second name of some other file (a hard link) or a pipe at the name, hoping
// that the elevated program writes through it. Here the name is never followed: a missing file
// is created exclusively, and an existing one is opened only when it is a regular file with one
// name, owned by this process's user. Anything else is refused with ERROR_ACCESS_DENIED (5).
//
// openFile (OpenOptions::refuseLinks) and openSharedFile (its `refuseLinks` argument) reach
// files this way; the functions below are what they share, and what a writer of a file of its
// own uses.
#include "platform/errors.hpp"

#include <filesystem>
#include <string_view>

namespace platform {

// Opens `path` with the host open flags `flags` (O_RDONLY, O_WRONLY or O_RDWR, and O_APPEND;
// O_CREAT asks for a missing file to be made, exclusively, with `mode`; with O_EXCL too an
// existing name fails with ERROR_FILE_EXISTS), never through a link.
// The descriptor, or the failure (2 or 3 missing, 5 for a link or a file that is not ours).
// `created` tells whether the file is new.
Result<int> openOwnedFileDescriptor(const std::filesystem::path& path, int flags, unsigned mode, bool* created = nullptr);

// Whether an open descriptor is a regular file with one name, owned by this process's user.
bool isOwnedRegularFile(int descriptor);

// Copies `from` to the new file `to`, created exclusively (ERROR_FILE_EXISTS when the name is
// taken, by a link or anything else) and flushed to disk. On failure nothing is left at `to`.
Status copyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes a new folder "<parent>/<prefix>XXXXXX" (six random characters) that only this process's
// user can write or enter (mode 0700), and never one that already existed; its path.
Result<std::filesystem::path> createPrivateFolder(const std::filesystem::path& parent, std::string_view prefix);

// Copies `file` into a new folder below `parent` that only this process's user can write or
// enter ("<prefix>XXXXXX", mode 0700), keeping its name; the copy's path. What is checked in the
// copy is what a program started on it reads, whatever happens to `file` afterwards.
Result<std::filesystem::path> copyIntoPrivateFolder(const std::filesystem::path& file,
                                                    const std::filesystem::path& parent, std::string_view prefix);

}  // namespace platform
