#pragma once
// Which running processes hold files: as their program, as a mapped library, or through an open
// handle (the question Windows Installer asks before it replaces files). Answered from /proc in
// one pass over the processes; processes of other users that this one may not look into are not
// seen.
#include "platform/process.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

struct FileHolder {
    std::size_t file = 0;  // index into the files asked about
    ProcessId pid = 0;
    std::string name;  // the process's image name, e.g. "Zembroline.exe"
};

// Every other process that holds one of `files`, one entry per file and process, in ascending
// process id. Files that do not exist are held by none; this process is never listed.
std::vector<FileHolder> processesUsingFiles(const std::vector<std::filesystem::path>& files);

}  // namespace platform
