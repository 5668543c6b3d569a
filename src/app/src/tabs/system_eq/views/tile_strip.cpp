#include <algorithm>
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/views/views.hpp"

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
    // Four tiles side by side where they fit at their least width; otherwise as many columns as fit,
    // the other tiles in further rows reached by scrolling down, never sideways.
    const int columns = std::clamp(static_cast<int>(std::floor(width / px(tab, 250))), 1, 4);
    const bool wraps = columns < 4;
    // Wrapped, a row scrolled out of view says nothing of its height: the strip keeps the tallest
    // it was told, so that it does not shrink as the user scrolls it.
    PageViews& views = tab.pageViews();
    if (views.tileContentHeightRequest > 0.0f)
        views.tileStripHeight = wraps ? std::max(views.tileStripHeight, views.tileContentHeightRequest)
                                      : views.tileContentHeightRequest;
    views.tileContentHeightRequest = 0.0f;
    const float tileW = wraps ? std::max(1.0f, std::floor((width - ImGui::GetStyle().ScrollbarSize) / columns))
                              : std::clamp(std::floor(width / 4.0f), px(tab, 250), px(tab, 400));
    const float tileH = std::max(1.0f, height);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
    if (ImGui::BeginChild("##system_eq_tile_strip", ImVec2(width, height), false,
                          wraps ? ImGuiWindowFlags_AlwaysVerticalScrollbar : ImGuiWindowFlags_NoScrollbar)) {
        struct Tile {
            const char* id;
            void (*draw)(SystemEQTab&, float, float);
        };
        static constexpr Tile kTiles[] = {{"##bands_tile", drawBandsTile},
                                          {"##noise_tile", drawNoiseTile},
                                          {"##convolution_tile", drawConvolutionTile},
                                          {"##additional_processing_tile", drawAdditionalProcessingTile}};
        int placed = 0;
        for (const Tile& tile : kTiles) {
            if (placed++ % columns != 0) ImGui::SameLine(0, 0);
            if (ImGui::BeginChild(tile.id, ImVec2(tileW, tileH), false, ImGuiWindowFlags_NoScrollbar))
                tile.draw(tab, tileW, tileH);
            ImGui::EndChild();
        }
    }
    ImGui::EndChild();
    ImGui::PopStyleVar(3);
}

}  // namespace zemb::system_eq
