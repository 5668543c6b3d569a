// The preview graph: the curve the tab chooses (hovered, selected or detail measurement),
// normalised at 1 kHz, with the file of each previewed entry read once and kept by path.
#include "tabs/measurements/preview/preview_pane.hpp"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "graph/curve_display.hpp"
#include "graph/graph_display_settings.hpp"
#include "graph/graph_input.hpp"
#include "widgets/widget_style.hpp"
#include "graph/measurement_average.hpp"
#include "measurements/measurement_text.hpp"
#include "measurements/source_preparation.hpp"
#include "sources/source_registry_store.hpp"
#include "tabs/measurements/frame/text_utilities.hpp"
#include "ui/font_roles.hpp"
#include "ui/fonts.hpp"
#include "ui/scene2d.hpp"
#include "ui/theme_state.hpp"
#include "widgets/containers.hpp"
#include "widgets/graph_chrome.hpp"

namespace zemb {

namespace {

// Shared by the single and the averaged preview, so both are levelled at the same frequency.
constexpr float kNormaliseHz = 1000.0f;

// A line needs two points, so null and shorter curves get the "No preview" text.
bool drawable(const Measurement* curve) {
    return curve != nullptr && curve->frequencies.size() >= 2 && curve->levelsDb.size() >= 2;
}

}  // namespace

namespace measurements {

// Works through two caches under the same path key: the file as loaded, and the normalised curve
// made from it. A file that gives no valid curve leaves a null entry, so it is not read again on
// every call; clearCaches makes it eligible again.
std::shared_ptr<Measurement> PreviewPane::preparedPreview(const MeasurementLibraryEntry& entry) {
    const std::string key = pathToUtf8Lenient(entry.localPath);
    if (const auto found = preparedPreviewCache.find(key); found != preparedPreviewCache.end()) return found->second;
    auto& prepared = preparedPreviewCache[key];
    auto loaded = loadedMeasurementCache.find(key);
    if (loaded == loadedMeasurementCache.end())
        loaded = loadedMeasurementCache.emplace(key, loadMeasurementFileDefaults(entry.localPath)).first;
    if (loaded->second && loaded->second->hasValidCurve()) {
        const std::shared_ptr<Measurement> one[] = {loaded->second};
        prepared = averageMeasurements(one, kNormaliseHz);
        if (prepared) prepared->name = entry.name;
    }
    return prepared;
}

// Returns the stored result, which may be null, until markDirty is called. The mark is cleared
// last, so if collecting or averaging throws, the next call tries again.
std::shared_ptr<Measurement> PreviewPane::previewMeasurement(
    const std::function<std::vector<std::shared_ptr<Measurement>>()>& collect) {
    if (!previewDirty_) return previewResult;
    const std::vector<std::shared_ptr<Measurement>> members = collect();
    previewResult = members.empty() ? nullptr : averageMeasurements(members, kNormaliseHz);
    previewDirty_ = false;
    return previewResult;
}

// The dirty mark is left as it is: while it is clear, previewMeasurement returns null until
// markDirty is called.
void PreviewPane::clearCaches() {
    preparedPreviewCache.clear();
    loadedMeasurementCache.clear();
    previewResult.reset();
}

// Any difference counts as new, a lower number too. The stored value starts at 0, so a first
// revision of 0 is reported as already seen.
bool PreviewPane::noteCompensationRevision(std::uint64_t revision) {
    if (revision == seenCompensationRevision) return false;
    seenCompensationRevision = revision;
    return true;
}

// Compares each loaded file's stored preparation key with the one the current registry gives, and
// replaces only those that differ. The callback runs inside the loop over the cache, so it must
// not load previews or clear the caches.
void PreviewPane::reprepareLoaded(const std::function<void(const std::string& path)>& reprepared) {
    for (auto& [path, measurement] : loadedMeasurementCache) {
        if (!measurement || preparationKeyWithCurrentRegistry(*measurement) == measurement->preparationKeyHash)
            continue;
        // Other holders keep the object they have; the cache takes a re-prepared copy.
        auto prepared = std::make_shared<Measurement>(*measurement);
        prepareWithCurrentRegistry(*prepared);
        measurement = std::move(prepared);
        // preparedPreview returns a cached curve without checking it, so the old one has to go for
        // the next call to build from the new copy.
        preparedPreviewCache.erase(path);
        reprepared(path);
    }
}

// Draws in layers: tile frame, graph, then border, tooltip and axis values on top. Layout
// positions are relative to the child window.
void PreviewPane::drawPreview(float width, float height,
                              const std::function<std::shared_ptr<Measurement>()>& chooseCurve,
                              const std::shared_ptr<const SourceRegistryState>& registry,
                              const std::function<void(double seconds)>& requestFrameAfter) {
    const Theme& theme = currentTheme().theme();
    ImGui::BeginChild("##measurement_preview", ImVec2(width, height), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    widgets::TileFrameDesc tile;
    tile.title = "PREVIEW";
    tile.width = width;
    tile.height = height;
    widgets::drawTileFrame(theme, tile);

    std::shared_ptr<Measurement> curve = chooseCurve();
    if (!drawable(curve.get())) {
        ImGui::SetCursorPosX(theme.stylePadding);
        ImGui::TextUnformatted("No preview");
        widgets::drawTileBorder(theme, tile);
        // ImGui needs EndChild for every BeginChild, so this early return has to close the window
        // too.
        ImGui::EndChild();
        return;
    }

    EqGraphFrameInput input;
    input.layout = makeEQGraphLayout(theme, false, 5.0f);
    // The axis values below draw the frequency labels with their backdrops; the graph drawing them
    // too left a second row half hidden behind those backdrops.
    input.layout.showFrequencyLabels = false;
    const GraphMargins& margins = input.layout.margins;
    input.layout.x = std::round(margins.left);
    input.layout.y = std::round(ImGui::GetCursorPosY() + scalePx(14));
    // Keeps the plot at least 1 wide when the margins use up the tile: width 40, left 30 and right
    // 16 would give -6.
    input.layout.width = std::max(width - input.layout.x - std::round(margins.right), 1.0f);
    input.layout.height = std::max(height - input.layout.y - std::round(margins.bottom), 1.0f);
    input.viewport = previewView.viewport;
    input.showResult = false;
    input.showHandles = false;
    input.legend.enabled = false;  // the tile names the curve in its own header

    const GraphDisplaySettings& display = graphDisplaySettings();
    // A copy, because the curve is shared with the caches and the display transform must not alter
    // it.
    std::vector<float> shown = curve->levelsDb;
    if (display.diffuseField) {
        const auto& reference = diffuseFieldCurveFor(diffuseFieldView, registry, curve->frequencies, *curve);
        DisplayTransforms transforms;
        transforms.reference = reference;
        shown = applyDisplayTransforms(curve->frequencies, curve->frequencies, curve->levelsDb, transforms).levels;
    }
    const float opacity = std::clamp(theme.measurementLineOpacity, 0.0f, 1.0f);
    // Keeps the palette's lower 24 bits and puts the opacity in the top byte: 0xFF3366CC at 0.5
    // becomes 0x7F3366CC, as 127.5 is cut to 127. The clamp above keeps the value within one byte.
    const std::uint32_t colour =
        (theme.bandPalette[0] & 0x00FFFFFFu) | (static_cast<std::uint32_t>(opacity * 255.0f) << 24);
    const GraphCurveInput curves[] = {{curve->name, curve->frequencies, shown, colour,
                                       std::round(std::clamp(theme.measurementLineWidth, 1.0f, 12.0f))}};
    input.curves = curves;

    // The highlighted regions lie on the plot's background, under the curve: drawn before the
    // graph, its background fill covered them.
    input.drawUnderCurves = [&theme, &input, &display](Scene2D&) {
        widgets::drawFrequencyHighlights(theme, input.layout, input.viewport, display.labels,
                                         widgets::FrequencyHighlightOptions{40, true});
    };
    // The window's screen position is the scene's origin, which turns the window-relative layout
    // into screen coordinates.
    const ImVec2 origin = ImGui::GetWindowPos();
    Scene2D scene(ImGui::GetWindowDrawList(), origin.x, origin.y);
    previewGraph.draw(scene, theme, input);

    // Input is handled after the graph is drawn, so a moved view shows only in the next frame; the
    // request keeps that frame from waiting. The callback may be empty.
    if (handleGraphInput(previewNavigator, defaultGraphViewSettings(), input.layout, previewView,
                         widgets::graphWheelSource()) &&
        requestFrameAfter)
        requestFrameAfter(0.0);
    widgets::drawGraphBorder(theme, input.layout);
    widgets::drawBandTooltip(theme, input.layout, input.viewport, std::nullopt);
    widgets::drawGraphAxisValues(theme, input.layout, input.viewport, widgets::GraphAxisValuesDesc{});
    widgets::drawTileBorder(theme, tile);
    ImGui::EndChild();
}

}  // namespace measurements

}  // namespace zemb
