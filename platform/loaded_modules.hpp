#pragma once
// The executable and shared libraries mapped into this process, and which of them holds an
// address. Used by crash and hang reports to name modules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One loaded module: its file, the span it occupies and its writable data mappings.
struct LoadedModule {
    std::string path;        // full file path, UTF-8
    std::uint64_t base = 0;  // address of its first mapping
    std::uint64_t size = 0;  // from base to the end of its last mapping
    struct Range {
        std::uint64_t start = 0;
        std::uint64_t size = 0;
    };
    std::vector<Range> dataSegments;    // writable mappings of the file (initialised data)
    std::vector<std::uint8_t> buildId;  // the linker's build identifier, empty when it has none
};

// Every module mapped from a file, the running executable first, then by address.
std::vector<LoadedModule> listLoadedModules();

// The module that contains the address, without changing its reference count: writes its file
// path into `path` (NUL-terminated, cut to `pathSize`) and its base; false when no module holds it.
bool moduleOfAddress(const void* address, char* path, std::size_t pathSize, std::uint64_t& base);

}  // namespace platform
