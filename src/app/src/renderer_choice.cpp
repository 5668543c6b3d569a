#include "renderer_choice.hpp"

#include "platform/graphics_adapters.hpp"

namespace zemb {

namespace {
// The basic render driver that Windows offers when no real GPU driver is installed.
constexpr std::uint32_t kBasicRenderVendor = 0x1414;
constexpr std::uint32_t kBasicRenderDevice = 0x8C;
}  // namespace

std::optional<std::vector<GpuAdapterInfo>> probeGpuAdapter() {
    const auto adapters = platform::listGraphicsAdapters();
    if (!adapters) {
        return std::nullopt;
    }
    std::vector<GpuAdapterInfo> result;
    for (const platform::GraphicsAdapter& a : *adapters) {
        result.push_back({a.vendorId, a.deviceId, a.software});
    }
    return result;
}

bool hasHardwareAdapter(const std::vector<GpuAdapterInfo>& adapters) {
    for (const GpuAdapterInfo& a : adapters) {
        const bool basicRender = a.vendorId == kBasicRenderVendor && a.deviceId == kBasicRenderDevice;
        if (!a.software && !basicRender) {
            return true;
        }
    }
    return false;
}

SoftwarePresentation softwarePresentationFor(const std::optional<std::vector<GpuAdapterInfo>>& adapters) {
    return adapters && !hasHardwareAdapter(*adapters) ? SoftwarePresentation::PlainFramebuffer
                                                       : SoftwarePresentation::GlTexture;
}

AppSettings decideFirstRunRenderer(AppSettings settings, bool gpuUsable) {
    if (settings.gpuChecked) {
        return settings;
    }
    if (!gpuUsable) {
        settings.hardwareAcceleration = false;
    }
    settings.gpuChecked = true;
    return settings;
}

UiRendererChoice createUiRenderer(UiRendererKind preferred, const UiRendererStarter& tryCreate) {
    UiRendererChoice choice;
    choice.requestedKind = preferred;
    choice.activeKind = preferred;
    std::string first;
    if (tryCreate && tryCreate(preferred, first)) {
        choice.ok = true;
        return choice;
    }
    const UiRendererKind other =
        preferred == UiRendererKind::Software ? UiRendererKind::Hardware : UiRendererKind::Software;
    choice.activeKind = other;
    choice.fellBack = true;
    choice.error = first;
    std::string second;
    if (tryCreate && tryCreate(other, second)) {
        choice.ok = true;
        return choice;
    }
    if (!choice.error.empty() && !second.empty()) {
        choice.error += "; ";
    }
    choice.error += second;
    return choice;
}

}  // namespace zemb
