#pragma once
// Which module (the executable or a shared library mapped into this process) holds an address.
// Used by crash reports to name the faulting module.
#include <cstddef>
#include <cstdint>

namespace platform {

// The module that contains the address, without changing its reference count: writes its file
// path into `path` (NUL-terminated, cut to `pathSize`) and its base; false when no module holds it.
// Allocates nothing, so a crash report can call it.
bool moduleOfAddress(const void* address, char* path, std::size_t pathSize, std::uint64_t& base);

}  // namespace platform
