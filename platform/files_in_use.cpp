/*
 * Finds which running processes hold given files by comparing device and inode numbers, not path
 * text. The files asked about are first turned into an identity table. Then the /proc folder of
 * each listed process but this one is searched: its program, its open descriptors and its
 * mappings. One HeldFiles per process gathers the indexes in a set, so a file held in several ways
 * gives one entry.
 */
#include "platform/files_in_use.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace platform {
namespace {

using FileId = std::pair<dev_t, ino_t>;

// The files a process holds, among the wanted ones, by index.
class HeldFiles {
public:
    explicit HeldFiles(const std::multimap<FileId, std::size_t>& wanted) : wanted_(wanted) {}

    void check(const char* path) {
        struct stat info {};
        // stat follows links, so a /proc link is judged by the file it leads to. A failure, as
        // when the process has ended meanwhile, counts as not held.
        if (::stat(path, &info) != 0) return;
        const auto [first, last] = wanted_.equal_range({info.st_dev, info.st_ino});
        for (auto it = first; it != last; ++it) found.insert(it->second);
    }
    // Mapping lines: "start-end perms offset major:minor inode path"; only lines whose inode is
    // wanted are looked at further.
    void checkMappings(const std::string& maps, const std::set<ino_t>& inodes) {
        std::ifstream in(maps);
        for (std::string line; std::getline(in, line);) {
            std::size_t at = 0;
            // Four steps reach the space before the inode: after the range, perms, offset and
            // major:minor. A shorter line ends at npos and is skipped.
            for (int field = 0; field < 4 && at != std::string::npos; ++field) at = line.find(' ', at + 1);
            if (at == std::string::npos) continue;
            // Inode numbers repeat across file systems, so this is just a cheap filter; check()
            // compares the device too.
            if (!inodes.count(static_cast<ino_t>(std::strtoull(line.c_str() + at + 1, nullptr, 10)))) continue;
            const std::size_t slash = line.find('/', at);
            if (slash != std::string::npos) check(line.c_str() + slash);
        }
    }

    std::set<std::size_t> found;

private:
    const std::multimap<FileId, std::size_t>& wanted_;
};

}  // namespace

std::vector<FileHolder> processesUsingFiles(const std::vector<std::filesystem::path>& files) {
    std::vector<FileHolder> holders;
    // A multimap, since two of the paths may name the same file (a hard link or a repeat), and
    // each index needs its own entry.
    std::multimap<FileId, std::size_t> wanted;
    std::set<ino_t> inodes;
    for (std::size_t i = 0; i < files.size(); ++i) {
        struct stat info {};
        if (::stat(files[i].c_str(), &info) != 0) continue;
        wanted.emplace(FileId{info.st_dev, info.st_ino}, i);
        inodes.insert(info.st_ino);
    }
    if (wanted.empty()) return holders;
    const ProcessId self = currentProcessId();
    for (const ProcessEntry& process : listProcesses()) {
        if (process.pid == self) continue;
        const std::string folder = "/proc/" + std::to_string(process.pid);
        HeldFiles held(wanted);
        held.check((folder + "/exe").c_str());
        if (DIR* fds = ::opendir((folder + "/fd").c_str())) {
            while (const dirent* item = ::readdir(fds))
                if (item->d_name[0] != '.') held.check((folder + "/fd/" + item->d_name).c_str());
            ::closedir(fds);
        }
        held.checkMappings(folder + "/maps", inodes);
        for (const std::size_t file : held.found) holders.push_back({file, process.pid, process.name});
    }
    return holders;
}

}  // namespace platform
