#pragma once
// Resources carried inside the running program (FindResourceW/LoadResource of the program's
// own module). A build adds each resource as an ELF section named ".zemb.rsrc.<id>" after
// linking (objcopy --add-section), so the program and its data travel as one file.
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// The bytes of resource `id` of this program; nothing when it carries no such resource (or its
// own file cannot be read).
std::optional<std::vector<std::uint8_t>> loadModuleResource(int id);

}  // namespace platform
