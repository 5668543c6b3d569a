#include "platform/loaded_modules.hpp"

#include "platform/process.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace platform {

namespace {

std::string executablePath() {
    const auto path = currentExecutablePath();
    return path ? path->string() : std::string();
}

// The GNU build id of every loaded object, by file path.
std::map<std::string, std::vector<std::uint8_t>> readBuildIds() {
    std::map<std::string, std::vector<std::uint8_t>> ids;
    struct Context {
        std::map<std::string, std::vector<std::uint8_t>>* ids;
        std::string self;
    } context{&ids, executablePath()};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* raw) -> int {
            auto* ctx = static_cast<Context*>(raw);
            const std::string path = (info->dlpi_name && info->dlpi_name[0]) ? info->dlpi_name : ctx->self;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_NOTE) continue;
                const auto* at = reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + ph.p_vaddr);
                const auto* end = at + ph.p_memsz;
                while (at + sizeof(ElfW(Nhdr)) <= end) {
                    const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
                    const auto* name = at + sizeof(ElfW(Nhdr));
                    const auto* desc = name + ((note->n_namesz + 3) & ~3u);
                    const auto* next = desc + ((note->n_descsz + 3) & ~3u);
                    if (next > end) break;
                    if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                        (*ctx->ids)[path].assign(desc, desc + note->n_descsz);
                        return 0;
                    }
                    at = next;
                }
            }
            return 0;
        },
        &context);
    return ids;
}

}  // namespace

std::vector<LoadedModule> listLoadedModules() {
    std::ifstream maps("/proc/self/maps");
    std::map<std::string, LoadedModule> byPath;
    std::vector<std::string> order;
    for (std::string line; std::getline(maps, line);) {
        // start-end perms offset dev inode path
        std::istringstream in(line);
        std::string range, perms, offset, dev, inode, path;
        in >> range >> perms >> offset >> dev >> inode;
        std::getline(in >> std::ws, path);
        if (path.empty() || path.front() != '/') continue;
        const auto dash = range.find('-');
        if (dash == std::string::npos) continue;
        const std::uint64_t start = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        auto [it, inserted] = byPath.try_emplace(path);
        auto& module = it->second;
        if (inserted) {
            module.path = path;
            module.base = start;
            order.push_back(path);
        }
        module.base = std::min(module.base, start);
        module.size = std::max(module.base + module.size, end) - module.base;
        if (perms.size() >= 2 && perms[0] == 'r' && perms[1] == 'w')
            module.dataSegments.push_back({start, end - start});
    }

    for (auto& [path, id] : readBuildIds()) {
        if (auto it = byPath.find(path); it != byPath.end()) it->second.buildId = std::move(id);
    }

    std::vector<LoadedModule> modules;
    const std::string self = executablePath();
    if (auto it = byPath.find(self); it != byPath.end()) {
        modules.push_back(it->second);
        byPath.erase(it);
    }
    std::vector<LoadedModule> rest;
    for (auto& [path, module] : byPath) rest.push_back(std::move(module));
    std::sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) { return a.base < b.base; });
    modules.insert(modules.end(), rest.begin(), rest.end());
    return modules;
}

bool moduleOfAddress(const void* address, char* path, std::size_t pathSize, std::uint64_t& base) {
    Dl_info info{};
    if (pathSize == 0 || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
    std::snprintf(path, pathSize, "%s", info.dli_fname);
    // The main program reports an empty name through dladdr on some loaders.
    if (path[0] == '\0') {
        const auto self = executablePath();
        std::snprintf(path, pathSize, "%s", self.c_str());
    }
    base = reinterpret_cast<std::uint64_t>(info.dli_fbase);
    return true;
}

}  // namespace platform
