#pragma once
// The Input Correction page drawn with the immediate-mode UI: the presets column, the tile strip
// (general configuration, one tile per stage), the processing-chain column and the response
// graph. It reads and edits the tab's state and calls the tab's operations; it owns only
// per-frame interaction state and the graph's view.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <imgui.h>

#include "audio_backend/audio_backend.hpp"
#include "graph/band_curves.hpp"
#include "graph/eq_graph.hpp"
#include "graph/eq_result_curve.hpp"
#include "graph/graph_view.hpp"
#include "tabs/input_correction/stage_drop.hpp"

namespace zemb {

class InputCorrectionTab;

class InputCorrectionPage {
public:
    explicit InputCorrectionPage(InputCorrectionTab& tab) : tab(tab) {}
    void draw(float width, float height, bool active);

    int renameIndex = -1;
    char renameBuffer[64] = {};
    int selectedStage = -1;  // position of the selected chain row
    StageDragState stageDrag;
    int hoveredTileStage = -1;   // stage number of the tile under the pointer, -1 none
    int hoveredChainStage = -1;  // stage number of the chain row under the pointer, -1 none

    // The response graph: its view (wheel zoom, pan and zoom drags; a double click resets it), the
    // band-type ring (open on a band while Shift is held, -1 closed) and the plot rectangle of the
    // last frame in screen pixels.
    GraphView view;
    GraphViewNavigator navigator;
    std::int32_t ringBand = -1;
    bool ringBusy = false;
    float graphHeaderHeight = 0.0f;
    GraphPlotRect plotOnScreen;

    // The preset editor pop-out, opened by a right click on a preset row.
    struct PresetEditor {
        bool open = false;
        bool reposition = false;
        std::string presetId;
        float anchorX = 0.0f, anchorY = 0.0f;
        char name[128] = {};
        float colour[4] = {0, 0, 0, 1};
    } presetEditor;
    void openPresetEditor(int position, float anchorX, float anchorY);
    void finishStageDrag();
    std::vector<StageRect> chainRowRects;  // the processing-chain rows as last drawn, screen pixels

private:
    void drawPresetsColumn(float width, float height);
    void drawPresetEditor();
    void drawGeneralTile(float width, float height);
    void drawStageTile(std::size_t position, float width, float height);
    void drawEqBandsTile(float width, float height, float top, float pad);
    void drawDynamicsTile(std::int32_t stage, float width, float height, float top, float pad);
    void beginStageDrag(int position);
    void drawStageDropIndicator(std::span<const StageRect> rects, ImVec2 regionMin, ImVec2 regionMax);
    void drawPipelinePanel(float width, float height);
    void drawGraph(float width, float height);
    void drawUnsavedChangesPrompt();
    void handleUndoShortcut();

    InputCorrectionTab& tab;
    std::vector<StageRect> handleRects;  // this frame's stage handles of the group being drawn
    ImVec2 switchAnchorMin{0, 0}, switchAnchorMax{0, 0};  // the row a preset switch came from
    bool promptShown = false;
    // The selected microphone's engine format, queried when it changes and once a second.
    EndpointDeviceFormat engineFormat;
    std::string formatDeviceId;
    double formatQueryTime = -1e9;
    EQGraph graph_;
    EqResultCurveCache result_;
    EQGraphCurveCache resultPoints_;
    BandCurveCache bandCurves_;
};

}  // namespace zemb
