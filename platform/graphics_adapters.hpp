#pragma once
// The machine's graphics adapters, as the DXGI adapter enumeration lists them: vendor and
// device ids and whether an adapter is a software renderer. Read from the kernel's display
// devices (/sys/class/drm); the OpenGL driver's own renderer name says whether drawing would
// really run on the processor (Mesa's llvmpipe, softpipe or swrast), as DXGI's software flag does.
#include "platform/process.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct GraphicsAdapter {
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    bool software = false;
};

// Every adapter whose ids can be read, in the kernel's card order; nothing when the list of
// display devices cannot be read (no sysfs).
std::optional<std::vector<GraphicsAdapter>> listGraphicsAdapters();
// The same from a given display-device folder (for tests). When the folder is missing but its
// parent exists, the kernel lists no display devices: no adapters, and the OpenGL driver is not
// asked.
std::optional<std::vector<GraphicsAdapter>> listGraphicsAdapters(const std::filesystem::path& drmFolder);

// The renderer name of the machine's OpenGL driver (GL_RENDERER of a context without a window,
// through EGL), or nothing when no driver answers. Asked once per process, in a short-lived copy
// of the program, so that the driver's libraries, threads and faults stay out of this one; a copy
// that crashes or does not answer within a minute counts as no driver answering.
std::optional<std::string> openGlRendererName();
// The same question put to `child`, which writes the name to its descriptor 3 and exits with 0:
// nothing when it cannot start, ends otherwise, or has not ended by `ceiling` (it is then ended).
std::optional<std::string> askForOpenGlRendererName(SpawnOptions child, std::chrono::milliseconds ceiling);

// Whether an OpenGL renderer name is one of Mesa's processor renderers.
bool isSoftwareOpenGlRenderer(std::string_view rendererName);

}  // namespace platform
