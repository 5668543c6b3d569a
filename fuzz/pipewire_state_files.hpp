#pragma once
// What the targets of the engine's files under <root>/audio share: a machine root of this process
// in the scratch folder, and a PipeWire runtime folder where no daemon listens, so that nothing a
// reader does reaches a real PipeWire.
#include "fuzz_input.hpp"
#include "platform/folders.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace zemb::fuzz {

// Writes `bytes` as <root>/audio/<name> of this process's machine and returns its path.
inline std::filesystem::path writeEngineStateFile(const std::string& name, std::string_view bytes) {
    static const bool pointed = [] {
        const auto root = scratchFolder() / "root";
        std::filesystem::create_directories(root / "audio");
        platform::setEnvironmentVariable("ZEMB_PLATFORM_ROOT", root.string());
        platform::setEnvironmentVariable("PIPEWIRE_RUNTIME_DIR", scratchFolder().string());
        platform::setEnvironmentVariable("XDG_RUNTIME_DIR", scratchFolder().string());
        return true;
    }();
    (void)pointed;
    const auto path = scratchFolder() / "root" / "audio" / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace zemb::fuzz
