#pragma once
// zemb::App, the one object of a windowed run: it owns the window, the UI renderer, the themes,
// the application settings, the tab bar and the small per-frame states that the loop, the render
// pass and the event handlers share. main constructs it after the single-instance guard, init
// fills it, run drives frames until `running` is cleared, shutdown releases the services in a
// fixed order, and the destructor releases what is left.
//
// Thread ownership: the UI thread, except `frameCounter`, `interactive` and `dropInProgress`,
// which other threads read.
//
// Members follow the order of construction; the tabs' contents, the audio backend, the endpoint
// runtime service, the extension hosts, the update service and feedback join as their parts of
// the program arrive.
#include "app_settings.hpp"
#include "diagnostics/hang_watchdog.hpp"
#include "audio_services/head_pose_hub.hpp"
#include "audio_services/head_pose_transport.hpp"
#include "diagnostics/resource_telemetry.hpp"
#include "extension_bindings/immediate_ui_drop_zones.hpp"
#include "extensions/v1/extension_host.hpp"
#include "frame_timing.hpp"
#include "input_pass_split.hpp"
#include "graph/graph_display_save.hpp"
#include "logging/logged_status.hpp"
#include "measurement_import.hpp"
#include "native_ui/drag_drop/drag_items.hpp"
#include "native_ui/window_icons.hpp"
#include "native_ui/window_placement.hpp"
#include "renderer_choice.hpp"
#include "tab_bar.hpp"
#include "update_polling.hpp"
#include "update_startup.hpp"
#include "feedback_window.hpp"
#include "native_ui/file_dialogs.hpp"
#include "ui/theme_editor_rows.hpp"
#include "ui/theme_settings.hpp"
#include "ui/ui_renderer.hpp"
#include "widgets/graph_screenshot_window.hpp"
#include "window_chrome.hpp"
#include "product_version.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <SDL.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

namespace platform {
class DesktopOpenings;
}

namespace zemb {

namespace equalizer {
struct OtherTabs;
}

class AudioBackend;
struct ComparisonTarget;
struct Measurement;
class EndpointRuntimeService;
class FrameWakeScheduler;
class SessionMarker;

// Kinds of the transient status toast.
enum class ToastKind : int { Notice = 0, Problem = 1, Progress = 2 };

// How long a toast stays at full opacity and how long it fades.
struct ToastTiming {
    double holdSeconds = 2.6;
    double fadeSeconds = 0.4;
};

// The toast on screen.
struct TransientStatus {
    ToastKind kind = ToastKind::Notice;
    std::string text;
    float progress = 0.0f;
    double shownAt = 0.0;
    ToastTiming timing;
};

class EqualizerTab;
class MeasurementsTab;
class SystemEQTab;
class InputCorrectionTab;

// What a tab's save answers to the save shortcut: 0 nothing done, 1 and 2 saved, else failed.
struct SaveOutcome {
    int state = 0;
    std::string message;  // the name of what was being saved
    std::string detail;
};

// The toast a save outcome shows: none for state 0, "Saved." for 1 and 2, else the failure.
struct SaveToast {
    bool show = false;
    ToastKind kind = ToastKind::Notice;
    std::string text;
};
SaveToast saveOutcomeToast(const SaveOutcome& outcome);

// The Settings window's Diagnostics lines, UTF-8: "Log folder: " with the program's log folder
// and "Tallomir logs: " with the machine-wide folder of the processing object's logs.
std::vector<std::string> diagnosticsFolderLines();

// Ctrl+S without Shift and Alt, pressed this frame while no text field or item holds the input.
bool saveShortcutPressed(bool ctrl, bool shift, bool alt, bool sPressed, bool wantTextInput, bool itemActive);
// The same, read from the UI's current frame.
bool saveShortcutPressedThisFrame();
// Saves the tab with this id for the shortcut; tabs without a save answer state 0.
SaveOutcome saveTabForShortcut(std::string_view activeTabId, EqualizerTab* equalizer);

class App {
public:
    App();
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // --- lifetime (UI thread) ---
    // Start-up; false when a fatal step failed (the entry then ends with exit code 1).
    bool init();
    // The frame loop; returns when `running` is cleared.
    void run();
    // Orderly release after run(); never after a failed init().
    void shutdown();

    // --- requests from elsewhere in the program ---
    // Shows a short status above the status bar; kinds Notice and Problem are also logged.
    void showTransientStatus(ToastKind kind, const std::string& text, float progress = 0.0f, ToastTiming timing = {});
    // Asks the loop for a frame (the SOFA browser opens itself from there once it exists).
    void openSofaMeasurements();
    void openSettings();
    // Back to the shipped default theme, keeping the behaviour settings.
    void resetThemeToDefaults();
    // Loads a theme file chosen in the theme library; a file that is no theme changes nothing.
    void loadThemeFile(const std::filesystem::path& file);
    void scanThemeFolder();
    void saveDiagnosticsFromSettings();
    // Opens a file, folder or address on the desktop; a failure is shown on the status line on a
    // later frame.
    void openOnDesktop(const std::string& target);
    // The openings' shared answer queue, made on first use.
    const std::shared_ptr<platform::DesktopOpenings>& shellDesktopOpenings();
    void showDesktopOpenFailures();
    void showKeptAsideDocuments();
    // One paragraph about the interface renderer, for diagnostics bundles.
    std::string describeRenderer() const;
    // Routes one drop from the desktop to the tab under it (installed as the drop handler).
    void dispatchOsDrop(const std::vector<DragDrop::DragItem>& items);

    // --- settings ---
    void loadAppSettings();
    void saveAppSettings();
    void applyTheme();
    // Applies an owner settings push from the shipped settings newer than the one last applied.
    void applyOwnerSettingsPush();

    // --- frame parts (UI thread; public for the live-resize watch and tests) ---
    void stepFrame(float dt);
    void update(float dt);
    // Saves the theme settings once the graph display settings changed and then rested.
    void saveGraphDisplayWhenSettled();
    void render(float dt);
    // The screenshot window's textures and frame requests, through this window's renderer.
    widgets::GraphScreenshotHost graphScreenshotHost();
    // Builds the Equalizer tab and installs its callbacks.
    void createEqualizerTab();
    // What the Equalizer sends to System EQ and resolves from the other tabs' drags.
    equalizer::OtherTabs equalizerOtherTabs();
    // A "meas-pending:" item of the Measurements tab, installed and then handed to `receive`;
    // false without that tab or when it refuses the item.
    bool installIndexedMeasurement(const DragDrop::DragItem& item,
                                   std::function<void(std::shared_ptr<Measurement>)> receive);
    // Builds the Measurements tab and installs its handlers; the page stays empty when it fails.
    void createMeasurementsTab();
    // Builds the System EQ tab on its own audio backend, after the Equalizer tab.
    void createSystemEqTab();
    // After the tabs exist: the System EQ page's file-location opener and the "Add temporary
    // target" menus of the Equalizer and Measurements tabs.
    void installSystemEqHandlers();
    // The handler behind the shared "Add temporary target" menu.
    bool addTemporaryTarget(const std::string& profileId, const ComparisonTarget& target);
    // The endpoint runtime service on the given backend, waking the frame loop for its results.
    static std::shared_ptr<EndpointRuntimeService> createEndpointRuntimeService(std::shared_ptr<AudioBackend> backend);
    // Asks the service to clear the prepared-audio channel's owner; `refusal` is logged when refused.
    void requestEndpointOwnerClear(const char* refusal);
    // Points the extension host's prepared-audio capabilities at the service.
    void connectEndpointRuntime(extensions::v1::ExtensionHostV1Config& config);
    // The status bar's line of the object's prepared-audio memory, at the telemetry's interval.
    void pollApoMemoryTelemetry();
    void drawSystemEqPage(float width, float height, bool active);
    // Builds the Input Correction tab on the section's preset, preference and starting-chain files.
    void createInputCorrectionTab();
    void drawInputCorrectionPage(float width, float height, bool active);
    void notifyInputCorrectionActive(bool active, bool atRest);
    // Every frame: the tab's background work and the measurement import's progress.
    void updateMeasurementsTab();
    // Every frame: once the source registry changed, the Measurements sources and System EQ's
    // profile measurement follow it.
    void followSourceRegistry();
    void drawMeasurementsPage(float width, float height, bool pageActive);
    // The Measurements page is the current tab and the tab bar is at rest.
    bool measurementsPageCurrent() const;
    // One batch of dropped measurement files for the library; refused while another one runs.
    void queueMeasurementFileBatch(const std::vector<DragDrop::DragItem>& items);
    // Every frame: the running batch's progress, or its summary once it ended.
    void updateMeasurementImportStatus();
    // Ctrl+S saves the active tab and shows the outcome; once a frame while the tab bar exists.
    void handleSaveShortcut();
    void handleEvent(SDL_Event& event);
    void dispatchEvent(const SDL_Event& event);
    void syncWindowFrame();
    void recordIdleWakes(bool shortWake, bool inputOrContinuous, double now, const std::string& reason, bool minimized);
    // The end of a pass: sleeps as the frame-wake scheduler and the update poll allow, then takes
    // the event that ended the sleep. True when the sleep ended only for the update poll, so the
    // next pass polls without drawing unless what the updates caption shows has changed. A pass
    // that drew (inputOrContinuous given) counts in the idle-wake report; a poll alone does not.
    bool waitForNextPass(FrameWakeScheduler& scheduler, std::optional<bool> inputOrContinuous);
    // Hands `event` to the UI, or keeps it for the next frame (see InputPassSplit).
    void takeEvent(SDL_Event& event);
    // Whether the updates caption or its open menu would draw differently now.
    bool updatesViewChanged() const;
    // Ends the frame loop's sleep for the update poll alone (from the update service's worker).
    static void wakeForUpdatePoll();
    void stepPerfAutopilot();
    // Once per pass of the frame loop: starts the update service, asks for the daily automatic
    // check, and ends the program once the installer has started.
    void pollUpdates();
    // Builds the update service's configuration from the start-up trust, hands the keys to the
    // Measurements tab, and starts the service.
    std::unique_ptr<updates::UpdateService> makeUpdateService();
    float windowPixelDensity() const;
    float effectiveUiScale() const;
    // The extension host, only when the environment names a development package: built by init
    // and kept pending, loaded from the frame loop (a refused package ends the program).
    // Builds the host of the development package the environment names; true when one is named.
    bool initExtensionHost();
    void loadPendingExtensions();
    // The head-pose hub, with a sink that writes every sample to the head-pose file.
    void startHeadTracking();
    // An extension panel's tab content, and an extension's request for another frame (any thread).
    void drawExtensionTab(std::uint64_t key, float width, float height, bool active);
    void requestExtensionFrame(std::uint64_t key);

    // --- state the frame parts share ---
    SDL_Window* window = nullptr;
    native_ui::WindowPlacement windowPlacement;
    native_ui::WindowIcons windowIcons;
    bool running = false;
    std::int32_t windowWidth = 1280;
    std::int32_t windowHeight = 800;
    std::uint64_t lastPassTicks = 0;
    bool inFrame = false;
    bool resizeRedrawEnabled = false;
    bool firstFrameShown = false;
    bool warmUpFrame = false;  // the frame being drawn lays the pages out and is not presented
    std::int32_t pendingWindowAction = 0;  // 1 maximise, 2 restore, 3 minimise
    double perfAutopilotStart = 0.0;       // process uptime (ms) of the scripted run's start
    std::int32_t perfAutopilotStep = -1;
    bool sawPointerMotion = false;
    bool sawOtherInput = false;
    bool inputThisFrame = false;
    InputPassSplit inputSplit;
    std::optional<SDL_Event> heldInput;  // the event kept for the next frame
    UiRenderer uiRenderer;
    AppSettings appSettings;
    UiRendererChoice rendererStatus;
    std::filesystem::path appSettingsPath;
    nlohmann::json shippedSettings;  // the installation's settings document, kept for the owner push
    ThemeSettings themeSettings;     // base, scaled and default theme, fonts, paths
    std::unique_ptr<TabBar> tabBar;
    std::shared_ptr<EqualizerTab> equalizerTab;
    std::shared_ptr<MeasurementsTab> measurementsTab;
    // The System EQ tab's backend, shared with the endpoint runtime service, which the tab's
    // endpoint callback and the extension callbacks also hold.
    std::shared_ptr<AudioBackend> audioBackend;
    std::shared_ptr<EndpointRuntimeService> endpointRuntimeService;
    std::shared_ptr<SystemEQTab> systemEqTab;
    // Whether the last frame drew the System EQ page, which then stepped the tab itself.
    bool systemEqPageDrawn = false;
    std::shared_ptr<InputCorrectionTab> inputCorrectionTab;
    // Desktop openings of the shell and the Equalizer tab; their failures are drained by update().
    std::shared_ptr<platform::DesktopOpenings> desktopOpenings;
    std::uint64_t seenRegistryRevision = 0;  // the source registry revision the pages followed last
    // The batch of dropped measurement files being read into the library, if one runs.
    MeasurementImport measurementImport;
    std::atomic<bool> dropInProgress{false};
    std::atomic<std::uint64_t> frameCounter{0};
    std::atomic<bool> interactive{false};
    double idleWindowStart = -1.0;
    std::int32_t idleWakeCount = 0;
    std::map<std::string, std::int64_t> idleWakeReasons;
    std::string idleWakeReport;
    bool interactionSeen = false;
    bool settingsWindowOpen = false;
    bool settingsFocusRequest = false;
    std::string settingsSection = "general";
    std::vector<std::filesystem::path> themeLibrary;  // the *.json files of the Themes folder
    std::int32_t themeLibrarySelection = -1;
    // The chooser of the theme library's "Save As" or "Load", open while the frames go on.
    native_ui::FileDialogTask themeFileDialog;
    bool themeFileDialogSaves = false;
    double nextAutomaticUpdateCheck = 0.0;  // secondsNow() of the next automatic check
    // secondsNow() of the next update poll; infinite while none is due. The poll wakes the loop
    // by itself, not through a frame request, so an idle program draws nothing for it.
    double updatePollDue = std::numeric_limits<double>::infinity();
    bool updatesMenuOpen = false;  // the updates menu was drawn open in the last frame
    // The trusted keys and the installation, fixed at start-up.
    BuildTrust buildTrust;
    // Starts the update service on the first frame that polls updates.
    updates::UpdateServiceStarter startUpdateService;
    std::unique_ptr<updates::UpdateService> updateService;
    updates::UpdateSnapshot updateSnapshot;  // taken once a frame by the render pass
    std::string updateLabel;
    // Screen rectangles of the settings window's controls in its last frame, by control name, so
    // that a test can find them; and the section panel's rectangle.
    struct ControlRect {
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    std::map<std::string, ControlRect> settingsControlRects;
    ControlRect settingsPanelRect;
    // The Tallomir section's read-only pipeline view.
    bool configViewLoaded = false;
    std::int32_t configViewIndex = 0;
    std::string configViewText;
    LoggedStatus configViewStatus{"Settings Tallomir"};
    FrameCap frameCap;
    Deadline loopDeadline;  // tooltip delay: wake while the pointer rests
    bool foreground = false;
    std::optional<TransientStatus> transientStatus;
    std::vector<std::string> droppedFiles;
    std::vector<std::string> droppedTexts;
    // Resource telemetry: the settings read from the theme settings document, the status-bar
    // texts, and the sampling service that exists from start-up to shutdown.
    ResourceTelemetrySettings resourceTelemetrySettings;
    GraphDisplaySaveTracker graphDisplaySave;  // saves the theme settings once changed graph settings rest
    ResourceTelemetryOverlay resourceTelemetryOverlay;
    ApoMemoryTelemetry apoMemoryTelemetry;  // polled once the endpoint runtime service exists
    std::unique_ptr<HangWatchdog> hangWatchdog;  // alive while the frame loop runs
    std::unique_ptr<SessionMarker> sessionMarker;
    // The "Give feedback" form; a send still running is cancelled and waited for when it goes.
    // Its sender reads the session marker and the renderer through the App, so it goes before both.
    std::unique_ptr<FeedbackWindow> feedbackWindow;
    bool previousSessionUnclean = false;
    bool lastSessionPanelOpen = false;  // shown once after a start that found a bad end
    MenuLabelWidths menuLabelWidths;    // stored by the render pass for the hit test
    bool imguiContextCreated = false;
    // Extensions: the head-pose hub offered to them (outlives the hosts), the host waiting for its
    // module, the loaded host, and when each extension panel was last drawn.
    std::unique_ptr<system_audio::HeadPoseTransport> headPoseTransport;  // outlives the hub that writes it
    std::unique_ptr<head_tracking::HeadPoseHub> headPoseHub;
    std::unique_ptr<ImmediateUiDropZones> immediateUiDropZones;  // outlives the hosts; files dropped on panels
    std::unique_ptr<extensions::v1::ExtensionHostV1> pendingExtensionHost;
    std::filesystem::path pendingExtensionModule;
    std::unique_ptr<extensions::v1::ExtensionHostV1> extensionHost;
    std::mutex extensionUiMutex;
    std::unordered_map<std::uint64_t, std::uint64_t> extensionUiElements;  // panel key -> last drawn frame
    std::uint64_t canvasFrameSerial = 0;
    // Released first, as the App goes: the pruning pass is stopped and joined, then the sampling
    // thread, before the head-pose hub and the extension hosts above.
    std::unique_ptr<ResourceTelemetryService> resourceTelemetryService;
    std::jthread runtimePruneThread;  // the one pruning pass of the runtime folder

private:
    void drawHeader(const WindowChrome& chrome);
    void drawStatusBar(const WindowChrome& chrome);
    void drawTransientStatus(const WindowChrome& chrome);
    void installDragDrop();
    // The settings window and its sections.
    void drawSettingsWindow();
    void drawLastSessionPanel();
    // The title bar's updates button at `button` (screen rectangle) and the menu under it.
    void drawUpdatesMenu(const ChromeRect& button, ImVec2 windowPos, const updates::UpdateSnapshot& snapshot,
                         const std::string& label);
    void drawGeneralSection();
    void drawThemeEditor();
    void drawEqualizerSection();
    void drawSystemEqSection();
    void drawTallomirSection();
    void drawDiagnosticsSection();
    void drawThemeLibrary();
    void collectThemeFile();  // every frame: saves or loads the theme file the chooser answered
    void drawThemeRow(const ThemeRow& row, int index);
    bool drawFontPicker(int role, const char* key);
    void applyAndSaveTheme();
    void recordSettingsControl(const std::string& id);
    void stepDragAndDrop();
    void updateOsDropPoint();
    void finishOsDrop();
    // The steps of init(), in the order it takes them.
    bool initStorage(const std::filesystem::path& installation);
    bool createMainWindow();
    bool createUiContext(UiRendererKind preferred);
    // Answers the shipped source calibration, which waits for the user's registry.
    nlohmann::json loadShippedDefaultsAndTheme(const std::filesystem::path& installation);
    void startResourceTelemetry();
    void loadTrustAndPublishedSources(const nlohmann::json& shippedSourceCalibration);
    void addCoreTabs(const std::filesystem::path& installation);
    static SDL_HitTestResult windowHitTest(SDL_Window* window, const SDL_Point* point, void* data);
    static int eventWatch(void* userdata, SDL_Event* event);
};

struct PreviousSession;
// The LAST SESSION panel's sentence for the earlier runs that ended badly (the last one decides).
std::string lastSessionText(const std::vector<PreviousSession>& sessions);

// The status bar's height in pixels: a tile header's height.
float statusBarHeight();

// The text of the status bar's version label.
inline constexpr const char* kProgramVersion = kProductRelease;

}  // namespace zemb
