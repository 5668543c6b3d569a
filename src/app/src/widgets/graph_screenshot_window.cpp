/*
 * Runs the screenshot window: presets, option tabs, live preview and PNG export around one
 * process-wide state. openGraphScreenshot takes over the captured curves and restores or builds
 * the settings for that graph; renderGraphScreenshot then draws each frame, and the panels write
 * into those settings. updateGraphScreenshot notices edits by comparing settings and style as
 * text, renders the preview after a short pause and flushes the session to the store later. Saving
 * and dragging out render the picture again instead of using the preview. shutdownGraphScreenshot
 * must run while the host can still release textures.
 */
#include "widgets/graph_screenshot_window.hpp"

#include <algorithm>
#include <cstring>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "native_ui/drag_drop/output_drags.hpp"
#include "native_ui/file_dialogs.hpp"
#include "storage/json_files.hpp"
#include "ui/font_roles.hpp"
#include "ui/fonts.hpp"
#include "ui/theme_document.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/graph_screenshot_image.hpp"
#include "widgets/graph_screenshot_panels.hpp"
#include "graph/graph_input.hpp"
#include "widgets/widget_style.hpp"
#include "widgets/list_rows.hpp"

namespace zemb::widgets {

namespace {

// Seconds after the latest change; a further change moves both deadlines. A change at 10.00 sets
// the preview to 10.05 and the save to 10.35; another at 10.03 moves them to 10.08 and 10.38, so a
// steady drag renders once it pauses.
constexpr double kPreviewDelay = 0.05, kSaveDelay = 0.35;

void setPresetNameInput(GraphScreenshotWindowState& state, const std::string& name) {
    fillRenameBuffer(state.presetNameInput, name);
}

// -1 means no texture. The handle and image are dropped even without a release callback, and
// openGraphScreenshot clears renderedKey, so the next opening renders anew.
void releasePreview(GraphScreenshotWindowState& state, const GraphScreenshotHost& host) {
    if (state.previewTexture != -1 && host.releaseTexture) host.releaseTexture(state.previewTexture);
    state.previewTexture = -1;
    state.previewImage = UiImage{};
}

nlohmann::json colorBytes(std::uint32_t c) { return {c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, c >> 24}; }

// The content limit is relative to the window while the item's edge is in screen coordinates, so
// the window position is added. A limit of 900, a window at 100 and an item ending at 700 leave
// 300 pixels. Without enough room the next widget starts a new line.
bool sameLineWhenRoomFor(float pixels) {
    const float room = ImGui::GetWindowContentRegionMax().x - ImGui::GetItemRectMax().x + ImGui::GetWindowPos().x;
    if (room > scalePx(pixels)) {
        ImGui::SameLine();
        return true;
    }
    return false;
}

std::vector<std::uint8_t> renderPng(GraphScreenshotWindowState& state, const Theme& theme) {
    UiImage image;
    std::vector<std::uint8_t> png;
    if (!renderGraphScreenshotImage(theme, state.source, state.settings, state.prepared, image, state.error)) return {};
    if (!image.encodePng(png, state.error)) return {};
    return png;
}

void presetRow(GraphScreenshotWindowState& state, const Theme& theme) {
    ImGui::SetNextItemWidth(scalePx(220));
    const char* shown = state.activePresetName.empty() ? "Screenshot presets" : state.activePresetName.c_str();
    if (ImGui::BeginCombo("##capture_presets", shown)) {
        for (const auto& [name, preset] : state.store->presets)
            if (ImGui::Selectable(name.c_str(), name == state.activePresetName)) {
                state.settings = preset;
                state.settings.presetName = state.activePresetName = name;
                setPresetNameInput(state, name);
            }
        ImGui::EndCombo();
    }
    sameLineWhenRoomFor(190);
    ImGui::SetNextItemWidth(scalePx(180));
    ImGui::InputTextWithHint("##capture_preset_name", "Preset name", state.presetNameInput.data(),
                             state.presetNameInput.size());
    sameLineWhenRoomFor(110);
    if (styledButton(theme, "Save preset") && state.presetNameInput[0] != 0) {
        std::string message;
        // Checked here because flushGraphScreenshotSession returns silently on invalid settings. A
        // preset of the same name is replaced.
        if (!validateGraphCaptureSettings(state.settings, message)) {
            state.error = message;
        } else {
            const std::string name = state.presetNameInput.data();
            state.settings.presetName = name;
            state.store->presets[name] = state.settings;
            state.activePresetName = name;
            // The flush does nothing unless dirty is set, so it is raised by hand to write the
            // preset at once instead of after the delay.
            state.dirty = true;
            flushGraphScreenshotSession(state);
        }
    }
    sameLineWhenRoomFor(120);
    if (styledButton(theme, "Delete preset") && !state.activePresetName.empty()) {
        state.store->presets.erase(state.activePresetName);
        state.activePresetName.clear();
        state.settings.presetName.clear();
        state.dirty = true;
        flushGraphScreenshotSession(state);
    }
    sameLineWhenRoomFor(105);
    // Two nested callbacks: the outer one publishes the drag, the inner one renders the PNG when
    // the drag code calls it for the files, so building the payload renders nothing. A failed
    // render yields no files.
    const DragPayload dragOut = [&state, &theme] {
        DragDrop::publishOutputDrag(
            [&state, &theme]() -> std::vector<DragDrop::OutputTextFile> {
                const std::vector<std::uint8_t> png = renderPng(state, theme);
                if (png.empty()) return {};
                return {DragDrop::OutputTextFile{"Graph.png", std::string(png.begin(), png.end()),
                                                 DragDrop::ItemType::OtherFile}};
            },
            [&state](const std::string& message) { state.error = message; });
    };
    if (styledButton(theme, "Save PNG", false, 0, 0, 0, dragOut)) {
        platform::FileDialogRequest request;
        request.kind = platform::FileDialogKind::Save;
        request.title = "Save graph screenshot";
        request.filters = {{"PNG images (*.png)", {"*.png"}}};
        request.initialPath = "Graph.png";
        if (!state.saveDialog) state.saveDialog = std::make_unique<native_ui::FileDialogTask>();
        state.saveDialog->start(request);  // answered on a later frame (collectSavePng)
    }
}

// The picture is saved as the window shows it when the chooser answers.
void collectSavePng(GraphScreenshotWindowState& state, const Theme& theme) {
    if (!state.saveDialog) return;
    const auto chosen = state.saveDialog->take();
    if (!chosen) return;
    if (chosen->status == platform::FileDialogStatus::Chosen && !chosen->paths.empty())
        saveGraphScreenshot(state, theme, chosen->paths.front());
    else if (!chosen->message.empty())
        state.error = chosen->message;
}

}  // namespace

// The object is never deleted, so no destructor runs at process exit; shutdownGraphScreenshot does
// the cleanup because releasing the texture needs the host.
GraphScreenshotWindowState& graphScreenshotWindowState() {
    static GraphScreenshotWindowState* state = new GraphScreenshotWindowState;
    return *state;
}

// Dirty stays set when the settings are invalid or the write fails, so a later call tries again.
// Invalid settings do not reach the sessions map here.
void flushGraphScreenshotSession(GraphScreenshotWindowState& state) {
    if (!state.dirty || !state.store) return;
    std::string message;
    if (!validateGraphCaptureSettings(state.settings, message)) return;
    state.store->sessions[state.source.id] = state.settings;
    // A stored session says nothing about the preview, so a success leaves the error line alone.
    if (writeGraphScreenshotSettings(*state.store, message))
        state.dirty = false;
    else
        state.error = message;
}

void openGraphScreenshot(GraphCaptureSource source) {
    openGraphScreenshot(graphScreenshotWindowState(), std::move(source), graphScreenshotSettingsPath());
}

void openGraphScreenshot(GraphScreenshotWindowState& state, GraphCaptureSource source,
                         const std::filesystem::path& storePath) {
    // Must run before state.source is replaced: the session is stored under source.id, and after
    // the assignment the old settings would land under the new graph's id.
    flushGraphScreenshotSession(state);
    if (!state.store) {
        state.store = std::make_unique<GraphScreenshotStore>();
        state.store->path = storePath;
        state.store->loaded = true;
        readGraphScreenshotSettings(*state.store, state.error);
    }
    state.source = std::move(source);
    const GraphDisplaySettings& live = graphDisplaySettings();
    if (state.source.frequencyAxis.labels.empty()) state.source.frequencyAxis = live.frequencyAxis;
    if (state.source.labels.regions.empty()) state.source.labels = live.labels;
    const auto session = state.store->sessions.find(state.source.id);
    if (session != state.store->sessions.end()) {
        state.settings = session->second;
    } else {
        state.settings = defaultGraphCaptureSettings();
        state.settings.viewport = state.source.view;
        state.settings.eqParent = state.source.eqParentId;
        state.settings.normalize = live.normalize;
        state.settings.smoothing = state.source.smoothing;
        state.settings.legend = live.legend;
        state.settings.selected.clear();
        for (const GraphCaptureCurve& c : state.source.curves)
            if (c.visible) state.settings.selected.push_back(graphCaptureId(c));
        state.settings.flatten = state.source.hasCompensation();
    }
    // The prepared curves belong to the previous source and must not be carried over.
    state.prepared = GraphCapturePrepared{};
    state.open = true;
    // Empty texts differ from the real ones, so the next updateGraphScreenshot treats everything
    // as changed: it schedules a preview and also a save, even if the user edits nothing.
    state.renderedKey.clear();
    state.settingsText.clear();
    state.styleText.clear();
    state.failedKey.clear();
    state.status.clear();
    state.activePresetName = state.settings.presetName;
    setPresetNameInput(state, state.settings.presetName);
    state.previewDue = 0;
}

// Doubles as the key for noticing changes. The replace handler matters because dump throws on
// invalid UTF-8 by default, and names are free text.
std::string graphScreenshotSettingsText(const GraphCaptureSettings& settings) {
    return graphCaptureSettingsToJson(settings).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Covers the theme values, fonts and scale whose change must redraw the preview. A value missing
// from this text can change without a new render.
std::string graphScreenshotStyleText(const Theme& theme) {
    nlohmann::json style = nlohmann::json::array();
    style.push_back(writeThemeOptionalColors(theme));
    style.push_back(writeThemeFontsJson(theme));
    for (int role = 0; role < kFontRoleCount; ++role) {
        const ImFont* font = roleFont(role);
        style.push_back({reinterpret_cast<std::uintptr_t>(font), font ? font->FontSize : 0.0f});
    }
    for (std::uint32_t c : {theme.graphBg, theme.graphPaddingBg, theme.graphGrid, theme.graphGridSub, theme.graphResult,
                            theme.graphTarget, theme.graphOutline, theme.textPrimary, theme.textSecondary})
        style.push_back(colorBytes(c));
    for (float v : {theme.measurementLineWidth, theme.targetLineWidth, theme.compensatedLineWidth,
                    theme.targetLineOpacity, theme.compensatedHoverDash, theme.compensatedHoverGap, theme.bandCurveFade,
                    theme.bandCurveOpacity, theme.bandCurveThickness})
        style.push_back(v);
    style.push_back(interfaceScale());
    return style.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void updateGraphScreenshot(GraphScreenshotWindowState& state, const Theme& theme, double now,
                           const GraphScreenshotHost& host) {
    std::string settingsText = graphScreenshotSettingsText(state.settings);
    std::string styleText = graphScreenshotStyleText(theme);
    if (settingsText != state.settingsText) {
        state.settingsText = std::move(settingsText);
        state.previewDue = now + kPreviewDelay;
        state.saveDue = now + kSaveDelay;
        state.dirty = true;
    }
    if (styleText != state.styleText) {
        state.styleText = std::move(styleText);
        state.previewDue = now + kPreviewDelay;
    }
    const std::string key = state.settingsText + state.styleText;
    // renderedKey stops a render that would give the same picture, and failedKey stops a failing
    // one from being repeated every frame. An edit changes the key and so permits a new attempt.
    if (key != state.renderedKey && key != state.failedKey && now >= state.previewDue) {
        UiImage image;
        EQGraphLayout layout;
        if (renderGraphScreenshotImage(theme, state.source, state.settings, state.prepared, image, state.error,
                                       &layout)) {
            // The new texture is uploaded before the old one is released, so a failed upload
            // leaves the last good preview in place.
            const int64_t texture = host.uploadTexture ? host.uploadTexture(image) : -1;
            if (texture != -1) {
                if (state.previewTexture != -1 && host.releaseTexture) host.releaseTexture(state.previewTexture);
                state.previewTexture = texture;
                state.previewImage = std::move(image);
                state.previewLayout = layout;
                state.renderedKey = key;
                state.failedKey.clear();
            } else {
                state.error = "Could not display the screenshot preview.";
                state.failedKey = key;
            }
        } else {
            state.failedKey = key;
        }
    }
    if (state.dirty && now >= state.saveDue) flushGraphScreenshotSession(state);
    // The host is asked for a frame at each pending deadline, so that the work is not left waiting
    // for input. Once saveDue has passed no frame is requested, so a failing save does not drive
    // redraws.
    if (state.dirty && now < state.saveDue && host.requestFrameAfter) host.requestFrameAfter(state.saveDue - now);
    if (key != state.renderedKey && now < state.previewDue && host.requestFrameAfter)
        host.requestFrameAfter(state.previewDue - now);
}

// At scale 1 a 1000 by 700 viewport leaves room for 960 by 640; the size shrinks from 1220 by 780
// to that, while the minimum stays 700 by 480. The floor of 1 keeps the sizes positive in a tiny
// viewport.
PopoutDesc graphScreenshotPopout(ImVec2 viewportPos, ImVec2 viewportSize) {
    PopoutDesc desc;
    desc.position = ImVec2(viewportPos.x + scalePx(40), viewportPos.y + scalePx(60));
    // Never larger than the program's window from that place: in a small window the footer's
    // status line would lie below the window's edge.
    const ImVec2 room(std::max(viewportSize.x - scalePx(40), 1.0f), std::max(viewportSize.y - scalePx(60), 1.0f));
    desc.size = ImVec2(std::min(scalePx(1220), room.x), std::min(scalePx(780), room.y));
    desc.minSize = ImVec2(std::min(scalePx(700), room.x), std::min(scalePx(480), room.y));
    desc.resizable = true;
    return desc;
}

// Must add up the same lines renderGraphScreenshot draws under the two panes: the size line, the
// wrapped message and the retry button. The message is measured with the wrap width, so a long one
// takes several lines.
float graphScreenshotFooterHeight(std::string_view statusLine, bool retryButton, float width) {
    const ImGuiStyle& style = ImGui::GetStyle();
    float height = ImGui::GetTextLineHeightWithSpacing();  // the size line
    if (!statusLine.empty())
        height += ImGui::CalcTextSize(statusLine.data(), statusLine.data() + statusLine.size(), false, width).y +
                  style.ItemSpacing.y;
    if (retryButton) height += ImGui::GetFrameHeightWithSpacing();
    return std::max(scalePx(46), std::ceil(height + style.ItemSpacing.y));
}

// Scales position and size and then shifts the position by the origin; the other fields are copied
// unscaled. With x 50, width 800, scale 0.5 and origin 100 the result is x 125, width 400.
EQGraphLayout scaleGraphLayout(const EQGraphLayout& layout, float originX, float originY, float scale) {
    EQGraphLayout out = layout;
    out.x = scale * layout.x + originX;
    out.y = scale * layout.y + originY;
    out.width = layout.width * scale;
    out.height = layout.height * scale;
    return out;
}

// The comparison is case-sensitive and the last extension is replaced, not extended: Graph.jpg,
// Graph.PNG and Graph all become Graph.png.
std::filesystem::path pngScreenshotPath(std::filesystem::path path) {
    if (path.extension() != ".png") path.replace_extension(".png");
    return path;
}

bool saveGraphScreenshot(GraphScreenshotWindowState& state, const Theme& theme, const std::filesystem::path& chosen) {
    const std::filesystem::path path = pngScreenshotPath(chosen);
    UiImage image;
    if (!renderGraphScreenshotImage(theme, state.source, state.settings, state.prepared, image, state.error))
        return false;
    if (!saveGraphScreenshotPng(image, path, state.error)) return false;
    state.status = "Saved " + pathToUtf8(path);
    return true;
}

void renderGraphScreenshot(const Theme& theme, const GraphScreenshotHost& host) {
    GraphScreenshotWindowState& state = graphScreenshotWindowState();
    // Runs before the open check, so a chooser answered after the window was closed still saves.
    collectSavePng(state, theme);
    if (!state.open) {
        flushGraphScreenshotSession(state);
        if (state.previewTexture != -1) releasePreview(state, host);
        return;
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    PopoutDesc desc = graphScreenshotPopout(viewport->Pos, viewport->Size);
    if (!beginPopout(theme, "##graph_screenshot", "GRAPH SCREENSHOT", &state.open, desc)) {
        flushGraphScreenshotSession(state);
        return;
    }
    pushControlStyle(theme);
    const double now = ImGui::GetTime();
    presetRow(state, theme);
    ImGui::Separator();

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // An error hides the status. The text is chosen before the panes because its height decides
    // how much room they get.
    const std::string& line = state.error.empty() ? state.status : state.error;
    const float regionHeight =
        std::max(avail.y - graphScreenshotFooterHeight(line, !state.failedKey.empty(), avail.x), 1.0f);
    if (ImGui::BeginChild("##capture_controls", ImVec2(std::max(0.43f * avail.x, scalePx(335)), regionHeight), false))
        if (ImGui::BeginTabBar("##capture_tabs")) {
            if (ImGui::BeginTabItem("Content")) {
                drawCaptureContentPanel(theme, state);
                ImGui::EndTabItem();
            }
            if (ImGui::BeginTabItem("Framing")) {
                drawCaptureFramingPanel(theme, state);
                ImGui::EndTabItem();
            }
            if (ImGui::BeginTabItem("Highlights")) {
                drawCaptureHighlightsPanel(theme, state);
                ImGui::EndTabItem();
            }
            ImGui::EndTabBar();
        }
    ImGui::EndChild();
    ImGui::SameLine();
    if (ImGui::BeginChild("##capture_preview", ImVec2(0, regionHeight), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
        // Comes after the presets and panels, so edits made in this frame are already in the
        // settings it compares.
        updateGraphScreenshot(state, theme, now, host);
        const ImVec2 room = ImGui::GetContentRegionAvail();
        const UiImage& image = state.previewImage;
        if (state.previewTexture != -1 && image.width > 0 && room.x > 0 && room.y > 0) {
            // The smaller ratio keeps the whole picture visible: 1920 by 1080 in a room of 960 by
            // 600 gives 0.5, so 960 by 540 with 30 pixels above and below.
            const float s = std::min(room.x / float(image.width), room.y / float(image.height));
            const ImVec2 size(float(image.width) * s, float(image.height) * s);
            const ImVec2 at(ImGui::GetCursorPosX() + (room.x - size.x) / 2,
                            ImGui::GetCursorPosY() + (room.y - size.y) / 2);
            ImGui::SetCursorPos(at);
            ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(state.previewTexture)), size);
            const EQGraphLayout plot = scaleGraphLayout(state.previewLayout, at.x, at.y, s);
            state.settings.viewport.constraints = GraphViewport{1, 100000, -200, 200};
            // Navigation changes the settings after updateGraphScreenshot has run, so a further
            // frame is requested at once to notice it.
            const GraphPointerFrame frame = readGraphPointerFrame(graphWheelSource());
            // The navigation's own record holds the same buttons and keys as the System EQ settings' one.
            if (state.navigator.handleInput(frame, defaultGraphViewSettings(), plot.plot(), state.settings.viewport) &&
                host.requestFrameAfter)
                host.requestFrameAfter(0);
        } else {
            ImGui::TextUnformatted("Preparing preview...");
        }
    }
    ImGui::EndChild();

    mutedText("%d x %d px  |  Graph and padding only  |  Changes save automatically", state.settings.width,
              state.settings.height);
    if (!line.empty()) ImGui::TextWrapped("%s", line.c_str());
    // The same settings would stay blocked by failedKey; clearing it and making the preview due
    // lets the next frame try again.
    if (!state.failedKey.empty() && styledButton(theme, "Retry preview")) {
        state.failedKey.clear();
        state.previewDue = now;
        if (host.requestFrameAfter) host.requestFrameAfter(0);
    }
    popControlStyle();
    endPopout(false);
}

// The order matters: the session is flushed while source and store still exist, the texture is
// released through the host, and only then is the state replaced by a fresh one, which reads the
// store again on a later opening.
void shutdownGraphScreenshot(const GraphScreenshotHost& host) {
    GraphScreenshotWindowState& state = graphScreenshotWindowState();
    state.saveDialog.reset();  // closes a chooser still open and waits for its thread
    flushGraphScreenshotSession(state);
    releasePreview(state, host);
    state = GraphScreenshotWindowState{};
}

}  // namespace zemb::widgets
