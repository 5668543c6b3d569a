// The graph screenshot window: a captured graph composed into an image of chosen size and style,
// a live preview rendered a moment after the last change, named presets, the session of each
// captured graph stored a moment after the last change, "Save PNG" through the save dialog and a
// drag of the picture out of the program. One process-wide window; UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "graph/capture_curves.hpp"
#include "graph/eq_graph.hpp"
#include "graph/graph_screenshot_settings.hpp"
#include "graph/graph_view.hpp"
#include "native_ui/file_dialogs.hpp"
#include "ui/theme.hpp"
#include "ui/ui_image.hpp"
#include "widgets/containers.hpp"

namespace zemb {
class UiRenderer;
}

namespace zemb::widgets {

struct GraphScreenshotWindowState {
    bool open = false;
    bool dirty = false;
    GraphCaptureSource source;
    GraphCaptureSettings settings;
    GraphCapturePrepared prepared;
    std::unique_ptr<GraphScreenshotStore> store;
    std::string error;
    std::string status;
    std::string settingsText;
    std::string renderedKey;
    std::string styleText;
    std::string failedKey;
    std::string activePresetName;
    std::array<char, 128> presetNameInput{};
    double saveDue = 0;
    double previewDue = 0;
    int64_t previewTexture = -1;
    UiImage previewImage;
    EQGraphLayout previewLayout;
    GraphViewNavigator navigator;
    std::unique_ptr<native_ui::FileDialogTask> saveDialog;  // "Save PNG"'s chooser, made when first used
};

// What the window asks of the program around it: textures for the preview and frames at the moments
// its delays run out. Unset callbacks do nothing (an upload then fails).
struct GraphScreenshotHost {
    std::function<int64_t(const UiImage& image)> uploadTexture;  // -1 on failure
    std::function<void(int64_t texture)> releaseTexture;
    std::function<void(double seconds)> requestFrameAfter;  // 0: as soon as possible
};

GraphScreenshotWindowState& graphScreenshotWindowState();

// Opens (or re-targets) the window on a snapshot of a tab's graph; the store is read from `storePath`
// at the first opening.
void openGraphScreenshot(GraphCaptureSource source);
void openGraphScreenshot(GraphScreenshotWindowState& state, GraphCaptureSource source,
                         const std::filesystem::path& storePath);
// Stores the settings as the source's session and writes the document, when they changed and pass
// the checks; a failed write keeps them pending with the reason in the error line.
void flushGraphScreenshotSession(GraphScreenshotWindowState& state);

// The settings text and the style fingerprint the preview is keyed by.
std::string graphScreenshotSettingsText(const GraphCaptureSettings& settings);
std::string graphScreenshotStyleText(const Theme& theme);
// Notes changes, renders the preview once its delay has run out, stores the session when due, and
// asks for the frames the delays need.
void updateGraphScreenshot(GraphScreenshotWindowState& state, const Theme& theme, double now,
                           const GraphScreenshotHost& host);

// The pop-out's place and sizes in a main viewport: first size and minimum size no larger than the
// viewport from the first position.
PopoutDesc graphScreenshotPopout(ImVec2 viewportPos, ImVec2 viewportSize);
// The footer under the two regions: the size line, the wrapped status line (when any) and the
// retry button (when shown) at the current font; never less than 46 px.
float graphScreenshotFooterHeight(std::string_view statusLine, bool retryButton, float width);

EQGraphLayout scaleGraphLayout(const EQGraphLayout& layout, float originX, float originY, float scale);
// The path with the extension ".png" (replacing any other, ".PNG" included).
std::filesystem::path pngScreenshotPath(std::filesystem::path path);
// Renders the settings afresh and writes the PNG; "Saved <path>" in the status line, or the reason
// in the error line.
bool saveGraphScreenshot(GraphScreenshotWindowState& state, const Theme& theme, const std::filesystem::path& path);

// Draws the window while it is open; while closed it stores a pending session and lets the preview go.
void renderGraphScreenshot(const Theme& theme, const GraphScreenshotHost& host);
// At the program's end: stores the session, lets the preview go and forgets the state.
void shutdownGraphScreenshot(const GraphScreenshotHost& host);

}  // namespace zemb::widgets
