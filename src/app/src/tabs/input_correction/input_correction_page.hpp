#pragma once
// The Input Correction page drawn with the immediate-mode UI: the presets column, the tile strip
// (general configuration, one tile per stage), the processing-chain column and the response
// graph. It reads and edits the tab's state and calls the tab's operations; it owns only
// per-frame interaction state.
#include <string>

namespace zemb {

class InputCorrectionTab;

class InputCorrectionPage {
public:
    explicit InputCorrectionPage(InputCorrectionTab& tab) : tab(tab) {}
    void draw(float width, float height, bool active);

    int renameIndex = -1;
    char renameBuffer[64] = {};
    int dragStage = -1;      // position of the stage row being dragged, -1 none
    int selectedStage = -1;  // position of the selected chain row

private:
    void drawPresetsColumn(float width, float height);
    void drawGeneralTile(float width, float height);
    void drawStageTile(std::size_t position, float width, float height);
    void drawPipelinePanel(float width, float height);
    void drawGraph(float width, float height);
    void drawUnsavedChangesPrompt();
    void handleUndoShortcut();

    InputCorrectionTab& tab;
};

}  // namespace zemb
