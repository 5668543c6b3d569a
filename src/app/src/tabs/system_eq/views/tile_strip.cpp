#include <algorithm>
#include <cmath>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/views/views.hpp"
#include "ui/theme_state.hpp"
#include "widgets/hidden_parts_on_scrollbar.hpp"

namespace zemb::system_eq {

namespace {

// A tile's scrolled content (its top and last frame's height); the strip takes the largest of a frame.
void noteTileContentHeight(SystemEQTab& tab, float contentTop, float contentHeight) {
    float& tileContentHeightRequest = tab.pageViews().tileContentHeightRequest;
    if (contentHeight > 0.0f)
        tileContentHeightRequest = std::max(tileContentHeightRequest, contentHeight + contentTop + px(tab, 8));
}

}  // namespace

TileScroll beginTileScroll(SystemEQTab& tab, const char* id, const widgets::TileFrameResult& frame,
                           float minimumRowWidth) {
    ImGui::SetCursorPos(ImVec2(frame.contentX, frame.contentY));
    ImGui::BeginChild(id, ImVec2(std::max(frame.contentWidth, 1.0f), std::max(frame.contentHeight, 1.0f)), false);
    // Last frame's content height: the strip grows until every tile's rows fit.
    noteTileContentHeight(tab, frame.contentY, ImGui::GetCurrentWindow()->ContentSize.y);
    const float margin = std::round(frame.padding);
    TileScroll scroll;
    scroll.left = margin;
    scroll.top = px(tab, 8);
    scroll.width = std::max(ImGui::GetContentRegionAvail().x - 2.0f * margin, px(tab, minimumRowWidth));
    return scroll;
}

void endTileScroll() { ImGui::EndChild(); }

void drawTileStrip(SystemEQTab& tab, float width, float height) {
    PageViews& views = tab.pageViews();
    // Four tiles side by side; where they do not fit at their least width the strip scrolls
    // sideways, the tiles giving up the height of its scroll bar.
    const float tileW = std::clamp(std::floor(width / 4.0f), px(tab, 250), px(tab, 400));
    const bool scrolls = 4.0f * tileW > width + 0.5f;
    const float scrollBar = scrolls ? ImGui::GetStyle().ScrollbarSize : 0.0f;
    // The strip asks for the tiles' rows and, when it scrolls sideways, its scroll bar below them:
    // without it the last row of the tallest tile would sit under the fold.
    if (views.tileContentHeightRequest > 0.0f) views.tileStripHeight = views.tileContentHeightRequest + scrollBar;
    views.tileContentHeightRequest = 0.0f;
    const float tileH = std::max(1.0f, height - scrollBar);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
    if (ImGui::BeginChild("##system_eq_tile_strip", ImVec2(width, height), false,
                          ImGuiWindowFlags_HorizontalScrollbar)) {
        struct Tile {
            const char* id;
            void (*draw)(SystemEQTab&, float, float);
        };
        static constexpr Tile kTiles[] = {{"##bands_tile", drawBandsTile},
                                          {"##noise_tile", drawNoiseTile},
                                          {"##convolution_tile", drawConvolutionTile},
                                          {"##additional_processing_tile", drawAdditionalProcessingTile}};
        bool first = true;
        for (const Tile& tile : kTiles) {
            if (!first) ImGui::SameLine(0, 0);
            first = false;
            if (ImGui::BeginChild(tile.id, ImVec2(tileW, tileH), false, ImGuiWindowFlags_NoScrollbar))
                tile.draw(tab, tileW, tileH);
            ImGui::EndChild();
        }
        // The scroll bar names the tiles it hides.
        const char* titles[] = {bandsTileTitle(tab), "NOISE", "CONVOLUTION", "OTHER EFFECTS"};
        std::vector<widgets::ScrolledPart> parts;
        for (int i = 0; i < 4; ++i)
            parts.push_back({titles[i], static_cast<float>(i) * tileW, static_cast<float>(i + 1) * tileW});
        widgets::nameHiddenPartsOnScrollbar(parts, currentTheme().theme().textSecondary);
    }
    ImGui::EndChild();
    ImGui::PopStyleVar(3);
}

}  // namespace zemb::system_eq
