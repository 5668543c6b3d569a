// App::init: from a freshly constructed App to a running application, in this order: storage,
// the app log, earlier sessions, curated defaults, SDL, app_settings.json, the hidden borderless
// window with hit test and saved placement, the UI context, the renderer with fallback, shipped
// defaults and theme, the resource telemetry, the source registry, the four core pages with the
// audio backend and the endpoint runtime service, the extension package's host, the wake hook and
// the event watch. Each stage with more than a few lines is a named step below init().
#include "app.hpp"

#include "calibration/published_targets.hpp"

#include "diagnostics/app_log_start.hpp"
#include "diagnostics/diagnostics_info.hpp"
#include "diagnostics/perf_trace.hpp"
#include "diagnostics/session_marker.hpp"
#include "frame_wake_scheduler.hpp"
#include "graph/graph_display_json.hpp"
#include "managed_default_readers.hpp"
#include "logging/logger.hpp"
#include "native_ui/file_dialogs.hpp"
#include "native_ui/message_box.hpp"
#include "native_ui/window_theme.hpp"
#include "shell_utilities.hpp"
#include "storage/json_files.hpp"
#include "storage/managed_defaults.hpp"
#include "storage/section_folders.hpp"
#include "native_ui/window_icons.hpp"
#include "platform/session_bus.hpp"
#include "shipped_defaults_startup.hpp"
#include "shipped_settings.hpp"
#include "diagnostics/diagnostics_bundle.hpp"
#include "runtime_prune_task.hpp"
#include "source_registry_startup.hpp"
#include "startup_files.hpp"
#include "audio_backend/backend_factory.hpp"
#include "widget_menu_service.hpp"
#include "storage/shipped_defaults.hpp"
#include "system_eq_presets/convolution_settings.hpp"
#include "storage/storage_locations.hpp"
#include "storage/storage_startup.hpp"
#include "tabs/input_correction/input_correction_preset.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "ui/imgui_compat.hpp"
#include "widgets/containers.hpp"

namespace zemb {

namespace {

constexpr int kMinimumWindowWidth = 988;
constexpr int kMinimumWindowHeight = 500;

std::filesystem::path programFolder() {
    char* base = SDL_GetBasePath();
    if (base == nullptr) {
        return {};
    }
    std::filesystem::path folder = utf8ToPath(base);
    SDL_free(base);
    return folder;
}

// Ends the wait of a sleeping frame loop from any thread.
void pushWakeEvent() {
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    SDL_PushEvent(&event);
}

}  // namespace

bool App::init() {
    PerfTrace::mark("init begin");
    // The widgets' context menus open through the program's menu service.
    installWidgetMenuService();
    // Storage roots and the folder layout.
    const std::filesystem::path installation = programFolder();
    if (!initStorage(installation)) {
        return false;
    }

    PerfTrace::mark("storage ready");

    imgui_compat::restrictToDesktopVideoDrivers();
    {
        // The windowing library looks for the session bus as it starts.
        const platform::SessionBusWithoutAutolaunch noHopelessBusSearch;
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
            SDL_Log("SDL_Init: %s", SDL_GetError());
            return false;
        }
    }

    appSettingsPath =
        storage::sectionPath(storage::currentLocations(), storage::StorageSection::Settings) / "app_settings.json";
    loadAppSettings();

    const auto adapters = probeGpuAdapter();
    const SoftwarePresentation presentation = softwarePresentationFor(adapters);
    // Set before any renderer takes the window's surface; only the software renderer uses it.
    if (presentation == SoftwarePresentation::PlainFramebuffer) {
        imgui_compat::usePlainWindowFramebuffer();
    }
    // First run: decide from the graphics adapters whether the GPU is worth trying at all.
    if (!appSettings.gpuChecked) {
        const bool usable = !adapters || hasHardwareAdapter(*adapters);
        appSettings = decideFirstRunRenderer(appSettings, usable);
        saveAppSettings();
    }
    const UiRendererKind preferred =
        appSettings.hardwareAcceleration ? UiRendererKind::Hardware : UiRendererKind::Software;

    if (!createMainWindow()) {
        return false;
    }

    if (!createUiContext(preferred)) {
        return false;
    }
    // A fallback is not logged: it shows in the settings window, which keeps the choice.
    PerfTrace::mark("renderer ready");

    const nlohmann::json shippedSourceCalibration = loadShippedDefaultsAndTheme(installation);

    startResourceTelemetry();
    themeSettings.fonts.refreshFontChoices(themeSettings.baseTheme);
    applyTheme();
    PerfTrace::mark("theme ready");

    tabBar = std::make_unique<TabBar>();
    loadTrustAndPublishedSources(shippedSourceCalibration);

    PerfTrace::mark("source calibration ready");

    addCoreTabs(installation);
    installDragDrop();
    if (!PerfTrace::autopilotEnabled()) {
        tabBar->selectById(appSettings.initialTab(), appSettings.startTab);
    }
    PerfTrace::mark("core tabs added");

    // A selected development package either admits its extension or ends start-up: it never
    // falls back silently to running without it.
    const bool packageSelected = initExtensionHost();
    const bool admitted = (extensionHost && extensionHost->moduleCount() > 0) || pendingExtensionHost;
    if (!admitted)
        requestEndpointOwnerClear("No prepared-audio owner was admitted; endpoint clear could not be published yet");
    if (packageSelected && !admitted) {
        SDL_Log("Selected ZIRK SDK-v1 package could not be admitted; startup is stopping instead of falling back to "
                "legacy ZIRK");
        return false;
    }
    PerfTrace::mark("extensions ready");

    FrameWakeScheduler::instance().setWakeHook(pushWakeEvent);
    // A chooser's answer wakes the frame loop, which hands it to its owner.
    native_ui::setFileDialogWake([] { FrameWakeScheduler::instance().wake(); });
    lastPassTicks = SDL_GetTicks64();
    running = true;
    resizeRedrawEnabled = true;
    SDL_AddEventWatch(&App::eventWatch, this);
    PerfTrace::mark("init end");
    return true;
}

// Storage, the app log, the earlier sessions and the curated defaults; false when storage cannot start.
bool App::initStorage(const std::filesystem::path& installation) {
    std::string storageError;
    if (!storage::initialize(storage::defaultRoots(installation), storageError, normalisedInputCorrectionPreset)) {
        SDL_Log("Storage initialization failed: %s", storageError.c_str());
        native_ui::showSimpleMessageBox(native_ui::MessageBoxKind::Error, "Zembroline storage", storageError);
        return false;
    }
    if (!storageError.empty()) {
        logging::write(LogLevel::Warn, "storage", storageError);
    }

    // The app log moves to the storage chosen now unless it is already there.
    if (LogSink::instance().currentPath() != diagnostics::logsFolder() / "zembroline.log") {
        diagnostics::startAppLog("app");
    }

    // Earlier runs that did not end normally.
    sessionMarker = std::make_unique<SessionMarker>(diagnostics::logsFolder(), diagnostics::crashesFolder(),
                                                    logging::timestampNow());
    for (const PreviousSession& previous : sessionMarker->previousSessions) {
        std::string line = "The session started " + previous.startedAt + " (pid " + std::to_string(previous.pid) +
                           ") did not end normally: ";
        line += previous.crashDump ? "it crashed, dump " + pathToUtf8(previous.crashDump->filename())
                                   : std::string("no dump, so it hung or was ended from outside");
        logging::write(LogLevel::Warn, "start", line);
    }
    previousSessionUnclean = !sessionMarker->previousSessions.empty();
    lastSessionPanelOpen = previousSessionUnclean;

    feedbackWindow = std::make_unique<FeedbackWindow>(
        kProgramVersion, [this](const std::filesystem::path& zipPath, std::string& error) {
            return diagnostics::writeDiagnosticsZip(sessionMarker->previousSessions, describeRenderer(), zipPath,
                                                    error);
        });

    std::string seedError;
    if (!storage::seedManagedDefaults(installation, seedError, shellManagedDefaultReaders())) {
        logging::write(LogLevel::Warn, "storage", "Curated defaults: " + seedError);
        SDL_Log("Curated defaults were not fully seeded: %s", seedError.c_str());
    }
    return true;
}

// The hidden borderless window with its icon, title bar, hit test and saved placement.
bool App::createMainWindow() {
    // The hidden borderless window; it is shown after its first finished frame.
    // It carries the renderers' flags whichever kind is tried first, so that the GPU backend can
    // still take it when the software backend fails; where no GL library can be loaded, a plain
    // window still serves the software backend.
    constexpr Uint32 kBaseFlags =
        SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    constexpr Uint32 rendererFlags = imgui_compat::kRendererWindowFlags;
    window = SDL_CreateWindow("Zembroline", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, windowWidth, windowHeight,
                              kBaseFlags | rendererFlags);
    if (window == nullptr) {
        SDL_Log("SDL_CreateWindow with renderer flags: %s", SDL_GetError());
        window = SDL_CreateWindow("Zembroline", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, windowWidth,
                                  windowHeight, kBaseFlags);
    }
    if (window == nullptr) {
        SDL_Log("SDL_CreateWindow: %s", SDL_GetError());
        return false;
    }
    PerfTrace::mark("window created");
    SDL_SetWindowMinimumSize(window, kMinimumWindowWidth, kMinimumWindowHeight);
    if (!windowIcons.attach(window, windowPixelDensity())) {
        SDL_Log("The window icon was not set: %s", SDL_GetError());
    }
    native_ui::useDarkTitleBar(window, systemUsesDarkAppTheme());
    if (SDL_SetWindowHitTest(window, &App::windowHitTest, this) != 0) {
        SDL_Log("SDL_SetWindowHitTest: %s", SDL_GetError());
    }
    {
        int w = 0, h = 0;
        SDL_GetWindowSizeInPixels(window, &w, &h);
        const auto monitors = native_ui::enumerateMonitors();
        const native_ui::PlacementPlan plan = native_ui::initialPlacement(appSettings.window, monitors, w, h);
        if (native_ui::restoreWindowPlacement(window, plan)) {
            windowPlacement.setRect(plan.rect);
            SDL_PumpEvents();
        }
        SDL_GetWindowSizeInPixels(window, &w, &h);
        if (w > 0 && h > 0) {
            windowWidth = w;
            windowHeight = h;
        }
    }
    return true;
}

// The immediate-mode UI context and the renderer, with its fallback.
bool App::createUiContext(UiRendererKind preferred) {
    // The immediate-mode UI context: keyboard navigation, no settings file.
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    imguiContextCreated = true;
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.IniFilename = nullptr;

    const UiRendererWindow target{
        window, nullptr, nullptr, static_cast<std::uint32_t>(windowWidth), static_cast<std::uint32_t>(windowHeight),
        true};
    rendererStatus = createUiRenderer(preferred, [&](UiRendererKind kind, std::string& error) {
        return uiRenderer.selectBackend(target, kind, error);
    });
    if (!rendererStatus.ok) {
        SDL_Log("UI renderer initialization failed: %s", rendererStatus.error.c_str());
        ImGui::DestroyContext();
        imguiContextCreated = false;
        return false;
    }
    // Pop-outs ask for windows of their own only where the renderer can draw them.
    widgets::setPlatformWindowsSupported(imgui_compat::kPlatformWindowsSupported);
    return true;
}

// Shipped defaults, then the user's theme over them.
nlohmann::json App::loadShippedDefaultsAndTheme(const std::filesystem::path& installation) {
    // The graph display default that loads (the installed one, else the built-in one) is the record
    // the graph module's own loader made of it.
    GraphDisplaySettings shippedGraphDisplay;
    const ShippedDefaults shipped = loadShippedDefaultsAtStart(installation, shippedGraphDisplay);
    themeSettings.setDefaultThemeDocument(shipped.theme);
    themeSettings.defaultTheme.systemReducedAnimations = systemReducesAnimations();
    themeSettings.defaultThemeFileName = shipped.themeFileName;
    // A System EQ tab without a response of its own starts from the installation's.
    setStartingConvolutionDefaults(shipped.convolution);
    themeSettings.fonts.fontsFolder = installation / "assets" / "fonts";
    themeSettings.baseTheme = themeSettings.defaultTheme;
    themeSettings.themeSettingsPath =
        storage::sectionPath(storage::currentLocations(), storage::StorageSection::Settings) / "theme_settings.json";
    themeSettings.themesFolder = storage::sectionPath(storage::currentLocations(), storage::StorageSection::Themes);
    themeSettings.hooks.readGeneral = [this](const nlohmann::json& general) {
        resourceTelemetrySettings = readResourceTelemetrySettings(general, resourceTelemetrySettings);
    };
    themeSettings.hooks.writeGeneral = [this] { return writeResourceTelemetrySettings(resourceTelemetrySettings); };
    // A first start caps pointer-motion frames at the rate of the window's display.
    themeSettings.hooks.displayRefreshRate = [this] {
        const int rate = imgui_compat::displayRefreshRate(window);
        return rate >= 1 && rate <= 1000 ? rate : 0;
    };
    // Splitter sizes the user dragged keep their proportions when the interface scale changes.
    themeSettings.hooks.onInterfaceScaleChanged = [this](float ratio) {
        if (equalizerTab) equalizerTab->rescaleLayout(ratio);
        if (systemEqTab) systemEqTab->rescaleLayout(ratio);
    };
    // Graph display: the shipped default first, then the user's own keys.
    if (shipped.hasGraphDisplay) setGraphDisplaySettings(shippedGraphDisplay);
    themeSettings.hooks.readGraphDisplay = [](const nlohmann::json& document) {
        std::string why;
        if (!readGraphDisplaySettings(document, graphDisplaySettings(), &why)) {
            logging::write(LogLevel::Warn, "settings", "Graph display settings left as they were: " + why);
        }
    };
    themeSettings.hooks.writeGraphDisplay = [] { return writeGraphDisplaySettings(graphDisplaySettings()); };
    themeSettings.hooks.recordGraphDisplaySaved = [this] {
        graphDisplaySave.recordSaved(graphDisplaySettingsText(graphDisplaySettings()));
    };
    // The maker's managed values become the defaults; the user's own documents are read over them.
    shippedSettings = shipped.settings;
    applyManagedSettings(shippedSettings, themeSettings);
    themeSettings.baseTheme = themeSettings.defaultTheme;
    themeSettings.loadThemeSettings();
    return shipped.sourceCalibration;
}

// Resource telemetry: samples are taken on the service's thread, which wakes the loop after each.
void App::startResourceTelemetry() {
    resourceTelemetryOverlay.applySettings(resourceTelemetrySettings);
    if (resourceTelemetryService) {
        resourceTelemetryService->stop();
    }
    resourceTelemetryService = std::make_unique<ResourceTelemetryService>(
        std::make_unique<WindowsProcessResourceSampler>(), [] { FrameWakeScheduler::instance().wake(); });
    if (!runtimePruneThread.joinable())
        runtimePruneThread = startRuntimePruneThread(std::chrono::seconds(60), pruneRuntimeFiles);
}

// The build's trust, the source registry and the maker's published targets of the last check.
void App::loadTrustAndPublishedSources(const nlohmann::json& shippedSourceCalibration) {
    // Loaded before any tab can save to it. Without it the program runs on the registry it ships
    // with and refuses saves, so an unreadable file is not overwritten.
    // The trusted keys reach the registry load too, so that a signed imported calibration keeps
    // its trust across restarts.
    buildTrust = loadBuildTrust(storage::currentLocations().runtimeRoot, programFolder());
    startUpdateService = [this] { return makeUpdateService(); };
    std::string registryError;
    if (!loadSourceRegistryAtStart(SourceRegistryStore::instance(), storage::currentLocations(), registryError,
                                   buildTrust.keys, buildTrust.acceptDevelopmentKeys)) {
        showTransientStatus(ToastKind::Problem, registryError);
    } else if (!shippedSourceCalibration.is_null() &&
               !openShippedSourceCalibration(SourceRegistryStore::instance(), shippedSourceCalibration, registryError)) {
        showTransientStatus(ToastKind::Problem, registryError);
    }
    // The maker's published targets of the last check, there before any network; the next
    // check refreshes them and the cache.
    std::string targetsError;
    if (!loadPublishedTargetsCache(PublishedTargetsStore::instance(),
                                   storage::currentLocations().runtimeRoot / "updates" / "published-targets.json",
                                   targetsError)) {
        showTransientStatus(ToastKind::Problem, targetsError);
    }
}

void App::addCoreTabs(const std::filesystem::path& installation) {
    createMeasurementsTab();
    PerfTrace::mark("measurements tab ready");
    createEqualizerTab();
    PerfTrace::mark("equalizer tab ready");
    prepareStartupFiles(installation, storage::currentLocations(),
                        [this](const std::string& error) { showTransientStatus(ToastKind::Problem, error); });
    PerfTrace::mark("sofa browser ready");
    audioBackend = createAudioBackend();
    PerfTrace::mark("audio backend created");
    endpointRuntimeService = createEndpointRuntimeService(audioBackend);
    createSystemEqTab();
    PerfTrace::mark("system eq tab ready");
    // The owner's settings reach the System EQ and Equalizer tabs, and the Input Correction tab is
    // made after them with the theme they set.
    applyOwnerSettingsPush();
    installSystemEqHandlers();
    createInputCorrectionTab();
    PerfTrace::mark("input correction tab ready");

    tabBar->addTab("equalizer", "Equalizer", [this](float width, float height, bool) {
        if (equalizerTab) equalizerTab->render(width, height);
    });
    // A page left without a slide is not drawn again: its watcher, preview and audition end here.
    tabBar->addTab(
        "system_eq", "System EQ",
        [this](float width, float height, bool active) { drawSystemEqPage(width, height, active); },
        [this](bool active, bool) {
            if (systemEqTab && !active) systemEqTab->setActive(false);
        });
    tabBar->addTab("measurements", "Measurements",
                   [this](float width, float height, bool active) { drawMeasurementsPage(width, height, active); });
    tabBar->addTab(
        "input_corr", "Input Correction",
        [this](float width, float height, bool active) { drawInputCorrectionPage(width, height, active); },
        [this](bool active, bool atRest) { notifyInputCorrectionActive(active, atRest); });
}

}  // namespace zemb
