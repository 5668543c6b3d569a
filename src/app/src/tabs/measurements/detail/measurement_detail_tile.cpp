/*
 * Works in two steps: `describeDetailTile` turns the state into a mode and texts without drawing,
 * then `drawMeasurementDetail` lays them out with ImGui and passes clicks to the host. The mode
 * follows a fixed precedence: open web page, two or more local rows, two or more indexed rows, no
 * entry, single entry. The web view belongs to the host, which is told on every draw to show,
 * close or hide it.
 */
#include "tabs/measurements/detail/measurement_detail_tile.hpp"

#include "tabs/measurements/frame/text_utilities.hpp"
#include "ui/font_roles.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/widget_style.hpp"

#include <cstdio>

namespace zemb {

// A multiple selection in either list takes the tile over from the page. With an address set, one
// local and one indexed row still show the page, while two local rows do not; the address is
// untouched, so the page returns once the selection shrinks.
bool detailShowsWebPage(const DetailTileState& state) {
    return !state.webAddress.empty() && state.localSelected <= 1 && state.indexedSelected <= 1;
}

// The order of the tests is the precedence: two local and three indexed rows give the local
// summary. The drawing code reads `lines` by fixed position for each mode, so a mode must keep the
// number of lines it fills here.
DetailTileContent describeDetailTile(const DetailTileState& state) {
    DetailTileContent content;
    if (detailShowsWebPage(state)) {
        content.mode = DetailTileMode::WebPage;
        content.title = "SOURCE  " + state.webTitle;
        return content;
    }
    content.title = "MEASUREMENT DETAIL";
    // Large enough for both summaries: two 20-digit counts in the longer one make 73 characters
    // and the terminator.
    char text[96];
    if (state.localSelected >= 2) {
        content.mode = DetailTileMode::LocalSelection;
        std::snprintf(text, sizeof text, "%zu local measurements selected", state.localSelected);
        content.lines = {text, "Preview: normalized average"};
        return content;
    }
    if (state.indexedSelected >= 2) {
        content.mode = DetailTileMode::IndexedSelection;
        std::snprintf(text, sizeof text, "%zu / %zu indexed measurements selected", state.indexedSelected,
                      state.indexedLimit);
        content.lines = {text};
        char label[48];
        // ImGui shows only the text before "###" and takes the identity from what follows, so the
        // button stays the same one when "Install 2" becomes "Install 3". A 20-digit count fills
        // the 48 bytes exactly, terminator included.
        std::snprintf(label, sizeof label, "Install %zu###install_selected", state.indexedSelected);
        content.installLabel = label;
        content.showDownloadStatus = true;
        return content;
    }
    // Everything below dereferences the entry, so null has to be handled before it.
    if (state.detail == nullptr) {
        content.mode = DetailTileMode::NoEntry;
        content.lines = {"No measurement selected"};
        content.showDownloadStatus = true;
        return content;
    }
    const MeasurementLibraryEntry& entry = *state.detail;
    content.mode = DetailTileMode::Entry;
    content.lines = {entry.name, entry.installed ? "Installed measurement" : "Indexed web measurement"};
    content.labelRows.push_back({"Source", entry.sourceName});
    // Empty optional fields get no row at all; the source row above is there even when its name is
    // empty.
    if (!entry.sourceUrl.empty()) content.labelRows.push_back({"URL", entry.sourceUrl});
    if (!entry.fileStem.empty()) content.labelRows.push_back({"File stem", entry.fileStem});
    if (!entry.localPath.empty()) content.labelRows.push_back({"Local path", pathToUtf8Lenient(entry.localPath)});
    // An installed entry keeps an empty `installLabel`, which is how the drawing code knows to
    // leave out the button.
    if (!entry.installed) {
        content.installLabel = "Install";
        content.showDownloadStatus = true;
    }
    return content;
}

namespace {

// The end pointer is passed along because a string view need not be null-terminated.
void mutedText(std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, widgets::mutedTextColor());
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

// The empty check comes before `SameLine`; otherwise a missing status would leave the next item on
// the button's line.
void downloadStatusText(const DetailTileState& state, bool afterButton) {
    if (state.downloadStatus.empty()) return;
    if (afterButton) ImGui::SameLine(0, scalePx(8));
    mutedText(state.downloadStatus);
}

}  // namespace

void drawMeasurementDetail(const Theme& theme, float width, float height, const DetailTileState& state,
                           DetailTileHost& host) {
    const DetailTileContent content = describeDetailTile(state);
    const bool web = content.mode == DetailTileMode::WebPage;
    widgets::TileFrameDesc tile;
    tile.title = content.title;
    if (web) tile.button1Label = "Close###close_source";
    tile.width = width;
    tile.height = height;
    const widgets::TileFrameResult frame = widgets::drawTileFrame(theme, tile);
    if (web) {
        // In the frame of the click the page is closed and not drawn, since drawing it would
        // follow the host's hiding of the view.
        if (frame.button1Clicked) {
            host.closeWebPage();
        } else {
            // The frame's content position is relative to the window, while the web view gets
            // screen coordinates: a window at (100, 50) with content at (8, 30) gives (108, 80).
            const ImVec2 position = ImGui::GetWindowPos();
            host.drawWebView(ImVec2(position.x + frame.contentX, position.y + frame.contentY),
                             ImVec2(frame.contentWidth, frame.contentHeight));
        }
        widgets::drawTileBorder(theme, tile);
        return;
    }
    // The other modes draw nothing that would replace the host's web view, so it has to be told to
    // go away.
    host.hideWebView();
    ImGui::SetCursorPos(ImVec2(frame.contentX, frame.contentY));
    // ImGui requires `EndChild` whatever `BeginChild` returns, so no path below may return early;
    // the indent is undone by the same amount for the same reason.
    ImGui::BeginChild("##measurement_detail_body", ImVec2(frame.contentWidth, frame.contentHeight), false);
    const float pad = widgets::panelPadding(theme);
    ImGui::Indent(pad);
    ImGui::Dummy(ImVec2(1, pad));
    switch (content.mode) {
        case DetailTileMode::LocalSelection:
            ImGui::TextUnformatted(content.lines[0].c_str());
            mutedText(content.lines[1]);
            break;
        case DetailTileMode::IndexedSelection:
            ImGui::TextUnformatted(content.lines[0].c_str());
            ImGui::Dummy(ImVec2(1, scalePx(4)));
            if (widgets::styledButton(theme, content.installLabel, true)) host.installSelected();
            downloadStatusText(state, true);
            break;
        case DetailTileMode::NoEntry:
            mutedText(content.lines[0]);
            downloadStatusText(state, false);
            break;
        case DetailTileMode::Entry: {
            ImGui::TextUnformatted(content.lines[0].c_str());
            mutedText(content.lines[1]);
            ImGui::Dummy(ImVec2(1, scalePx(4)));
            // The value column is measured once, before the rows, so the values line up whatever
            // the width of their labels.
            const float valueX = ImGui::GetCursorPosX() + scalePx(110);
            for (const auto& [label, value] : content.labelRows) {
                mutedText(label);
                ImGui::SameLine(valueX);
                // A wrap position of 0 wraps at the edge of the content region, so long addresses
                // and paths continue on further lines.
                ImGui::PushTextWrapPos(0);
                ImGui::TextUnformatted(value.c_str());
                ImGui::PopTextWrapPos();
            }
            if (!content.installLabel.empty()) {
                ImGui::Dummy(ImVec2(1, scalePx(4)));
                if (widgets::styledButton(theme, content.installLabel, true, scalePx(86))) host.installDetail();
                downloadStatusText(state, true);
            }
            break;
        }
        // Handled by the early return above; listed so that the switch covers every mode.
        case DetailTileMode::WebPage: break;
    }
    ImGui::Unindent(pad);
    ImGui::EndChild();
    widgets::drawTileBorder(theme, tile);
}

}  // namespace zemb
