#pragma once
// Which UI renderer backend starts: the preferred kind first, the other one when it fails; on
// the very first run a probe of the graphics adapters decides whether the GPU is worth trying.
#include "app_settings.hpp"
#include "ui/ui_renderer.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zemb {

// One graphics adapter as the probe reports it.
struct GpuAdapterInfo {
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    bool software = false;
};

// The outcome of the choice, kept by the App for the settings window.
struct UiRendererChoice {
    UiRendererKind requestedKind = UiRendererKind::Hardware;
    UiRendererKind activeKind = UiRendererKind::Hardware;
    bool ok = false;
    bool fellBack = false;
    std::string error;  // why the first kind failed; both reasons when both failed
};

// Starts one backend kind; false with a sentence in `error`.
using UiRendererStarter = std::function<bool(UiRendererKind kind, std::string& error)>;

// The adapters of this machine; nothing when they cannot be listed at all.
std::optional<std::vector<GpuAdapterInfo>> probeGpuAdapter();
// True when one adapter is neither a software adapter nor the basic render driver.
bool hasHardwareAdapter(const std::vector<GpuAdapterInfo>& adapters);
// How the software renderer's frames reach the window: through the windowing library's OpenGL
// texture, or its plain framebuffer. When the machine's only adapters are software ones, the
// OpenGL driver rasterizes on the CPU as well and the texture only adds a copy; unknown adapters
// keep the library's own choice.
enum class SoftwarePresentation { GlTexture, PlainFramebuffer };
SoftwarePresentation softwarePresentationFor(const std::optional<std::vector<GpuAdapterInfo>>& adapters);
// The first-run decision: turns hardware acceleration off without a usable GPU and marks the
// check done; settings that were checked already come back unchanged.
AppSettings decideFirstRunRenderer(AppSettings settings, bool gpuUsable);
// Tries the preferred kind, then the other one.
UiRendererChoice createUiRenderer(UiRendererKind preferred, const UiRendererStarter& tryCreate);

}  // namespace zemb
