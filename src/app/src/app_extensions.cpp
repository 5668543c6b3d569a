// App's extension bindings: the host built from a development package, its pending load from
// the frame loop, the tabs of extension panels, redraw requests and immediate-UI commands.
// The artifact and endpoint callbacks reach the endpoint runtime service (app_endpoint_runtime.cpp).
#include "app.hpp"

#include "audio_services/head_pose_transport.hpp"
#include "diagnostics/perf_trace.hpp"
#include "extension_bindings/context_menu_replay.hpp"
#include "extension_bindings/extension_package.hpp"
#include "extension_bindings/extension_ui_drawing.hpp"
#include "extension_bindings/immediate_ui_commands.hpp"
#include "extension_bindings/immediate_ui_drop_zones.hpp"
#include "frame_wake_scheduler.hpp"
#include "os_drop_routing.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "platform/folders.hpp"
#include "storage/storage_locations.hpp"

namespace zemb {

namespace ext = extensions::v1;

bool App::initExtensionHost() {
    const bool selected = platform::environmentVariable(kExtensionPackageVariable).has_value();
    const storage::StorageLocations& locations = storage::currentLocations();
    const auto package = findExtensionPackage(locations);
    // A selected package that cannot be used makes no host; the admission step says so.
    if (!package) return selected;
    ext::ExtensionHostV1Config config = extensionPackageConfig(*package, locations);
    connectEndpointRuntime(config);
    ExtensionUiDrawingContext drawing;
    drawing.theme = [this]() -> const Theme& { return themeSettings.scaledTheme; };
    drawing.renderer = &uiRenderer;
    config.uiCallbacks = makeExtensionUiDrawing(std::move(drawing));
    config.uiCallbacks.registerPanel = [this](std::uint64_t key, ext::Sv id, ext::Sv title) {
        if (!tabBar) return;
        tabBar->addTab(std::string(id), std::string(title),
                       [this, key](float width, float height, bool active) { drawExtensionTab(key, width, height, active); });
    };
    config.uiCallbacks.requestPanelRedraw = [this](std::uint64_t key) { requestExtensionFrame(key); };
    // A preview takes a measurement file or a row dragged from the Equalizer.
    immediateUiDropZones = std::make_unique<ImmediateUiDropZones>([this](const DragDrop::DragItem& item) {
        return resolveExtensionPreviewItem(
            item,
            [this](const DragDrop::DragItem& row) {
                return equalizerTab ? equalizerTab->measurementForDragItem(row) : nullptr;
            },
            nullptr);
    });
    config.immediateUiCommand = [this](ZEMBImmediateUiCommandV1& command) -> ZEMBResult {
        const std::size_t owner =
            extensionHost ? extensionHost->immediateUi().ownerKey(extensionHost->immediateUi().currentOwner()) : 0;
        if (command.kind != 196) return runImmediateUiCommand(themeSettings.scaledTheme, command, owner);
        if (!extensionHost) return ZEMB_RESULT_NOT_FOUND;
        ext::ExtensionImmediateUiService& service = extensionHost->immediateUi();
        const std::string tab = tabBar ? std::string(tabBar->activeTabId()) : std::string();
        return immediateUiDropZones->drawImmediateUi(service.ownerKey(service.currentOwner()), tab, command);
    };
    try {
        auto host = std::make_unique<ext::ExtensionHostV1>(std::move(config));
        if (!headPoseHub) startHeadTracking();
        if (host->isReady() && !host->offerHeadPose(*headPoseHub)) SDL_Log("Head pose: capability registration failed");
        PerfTrace::mark("extension host ready");
        if (!host->isReady()) return true;
        pendingExtensionHost = std::move(host);
        pendingExtensionModule = package->adapterModule;
    } catch (const std::exception&) {
        // No host: the admission step reports the selected package as not admitted.
    }
    return true;
}

// The head-pose file is written only from the hub's sink, under the hub's lock: one writer.
void App::startHeadTracking() {
    headPoseTransport = system_audio::createHeadPoseTransport();
    system_audio::HeadPoseTransport* transport = headPoseTransport.get();
    headPoseHub = std::make_unique<head_tracking::HeadPoseHub>(
        [transport](const head_tracking::HeadPoseSample& sample) {
            if (transport == nullptr) return;
            system_audio::HeadPoseFrame frame;
            frame.w = sample.w;
            frame.x = sample.x;
            frame.y = sample.y;
            frame.z = sample.z;
            frame.timestampNs = sample.timestampNs;
            frame.sampleCount = sample.sampleCount;
            frame.state = sample.state;
            frame.consumerActive = sample.consumerActive;
            transport->publish(frame);
        },
        nullptr);
}

void App::loadPendingExtensions() {
    std::unique_ptr<ext::ExtensionHostV1> host = std::move(pendingExtensionHost);
    if (!host) return;
    const ext::ExtensionLoadResult result = host->loadModule(pendingExtensionModule);
    PerfTrace::mark("zirk adapter loaded");
    if (result.status == ext::ExtensionLoadStatus::Loaded) {
        extensionHost = std::move(host);
        if (tabBar) tabBar->requestWarmUp();
        FrameWakeScheduler::instance().wake();
        return;
    }
    const std::string package = pendingExtensionModule.parent_path().string();
    SDL_Log("ZIRK SDK-v1 development package rejected: %s (outcome=%u, result=%d, host-ui=%u.%u, package=%s)",
            result.message.c_str(), static_cast<unsigned>(result.status), result.result, 1u, 6u, package.c_str());
    // No owner was admitted: the object is told so before the program ends.
    requestEndpointOwnerClear("Prepared-audio owner admission failed; endpoint clear could not be published");
    // A selected package must not fall back silently to another setup.
    SDL_Log("Selected ZIRK SDK-v1 package could not be admitted; stopping instead of falling back to legacy ZIRK");
    running = false;
}

void App::drawExtensionTab(std::uint64_t key, float width, float height, bool active) {
    if (!extensionHost) return;
    {
        std::lock_guard lock(extensionUiMutex);
        extensionUiElements[key] = frameCounter.load();
    }
    drawModulePanel(*extensionHost, key, {width, height, effectiveUiScale(), active, ++canvasFrameSerial});
}

void App::requestExtensionFrame(std::uint64_t key) {
    if (!interactive.load()) return;
    bool onScreen = false;
    {
        std::lock_guard lock(extensionUiMutex);
        const auto found = extensionUiElements.find(key);
        onScreen = found != extensionUiElements.end() && found->second + 1 >= frameCounter.load();
    }
    if (onScreen) FrameWakeScheduler::instance().wake();
}

}  // namespace zemb
