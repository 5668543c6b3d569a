#pragma once
// The "MEASUREMENT DETAIL" tile at the top of the detail column: the open web page with its
// "Close" button, a summary of a multiple selection with its install button, or the detail entry
// with its source, address, file stem and local path and, when not installed, an "Install" button.
// It keeps no state of its own. UI thread.

#include "tabs/measurements/library/library_entry.hpp"
#include "ui/theme.hpp"

#include <imgui.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

// What the tile shows this frame.
struct DetailTileState {
    std::size_t localSelected = 0;
    std::size_t indexedSelected = 0;
    std::size_t indexedLimit = 10;
    const MeasurementLibraryEntry* detail = nullptr;  // null: no valid detail entry
    std::string webTitle, webAddress;                 // a page is open when the address is set
    std::string downloadStatus;
};

class DetailTileHost {
public:
    virtual ~DetailTileHost() = default;
    virtual void closeWebPage() = 0;  // also hides the web view
    virtual void drawWebView(ImVec2 position, ImVec2 size) = 0;
    virtual void hideWebView() = 0;
    virtual void installSelected() = 0;
    virtual void installDetail() = 0;
};

enum class DetailTileMode { WebPage, LocalSelection, IndexedSelection, NoEntry, Entry };

// The texts of the tile, top to bottom, without its buttons.
struct DetailTileContent {
    DetailTileMode mode = DetailTileMode::NoEntry;
    std::string title;
    std::vector<std::string> lines;                              // headline and remarks
    std::vector<std::pair<std::string, std::string>> labelRows;  // label, value
    std::string installLabel;                                    // empty: no install button
    bool showDownloadStatus = false;
};

// The panel shows the open web page: one at most selected in each list.
bool detailShowsWebPage(const DetailTileState& state);
DetailTileContent describeDetailTile(const DetailTileState& state);

void drawMeasurementDetail(const Theme& theme, float width, float height, const DetailTileState& state,
                           DetailTileHost& host);

}  // namespace zemb
