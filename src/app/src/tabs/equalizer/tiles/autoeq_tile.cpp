/*
 * Draws the AutoEQ tile anew each frame: a header with three buttons, then a scrolling body with
 * the preset section, the settings and the status lines. Clicks are passed on to the tab's
 * functions as they are seen. The body's height is measured while drawing and kept in the side
 * tiles state, where the next frame uses it to decide on the scrollbar.
 */
#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/tiles/side_tiles_state.hpp"
#include "tabs/equalizer/send/system_eq_send.hpp"
#include "tabs/equalizer/tiles/side_tiles.hpp"
#include "ui/channel_colours.hpp"
#include "ui/font_roles.hpp"
#include "ui/theme_state.hpp"
#include "widgets/autoeq_settings_editor.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/widget_style.hpp"
#include "tabs/equalizer/autoeq/autoeq_state.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/autoeq/autoeq_in_tab.hpp"
#include "tabs/equalizer/export/tab_exports.hpp"
#include "tabs/equalizer/send/send_to_system_eq.hpp"

namespace zemb::equalizer {

namespace {

// Packed ImGui colours with the alpha in the top byte; both are opaque greys.
constexpr std::uint32_t kFaintText = 0xFF4B4B4Bu;
constexpr std::uint32_t kMutedText = 0xFF8C8C8Cu;

// Header buttons from the right edge inwards; each as wide as its label.
struct HeaderButton {
    // ImGui shows the part before ### and builds the id from the rest, so the visible text can
    // change without the button losing its identity.
    const char* label;
    bool emphasised;
    bool enabled;
    std::uint32_t fill;
};

}  // namespace

void drawAutoEqTile(EqualizerTab& tab, float width, float height) {
    const Theme& theme = currentTheme().theme();
    // A height of zero or less asks for the rest of the surrounding region, with at least one
    // pixel.
    if (height <= 0.0f) height = std::max(1.0f, ImGui::GetContentRegionAvail().y);
    SideTilesState& tiles = tab.sideTiles();
    Preset* preset = tab.profile.activePreset();
    const bool running = tab.isAutoEQRunning();

    widgets::TileFrameDesc frame;
    frame.title = "AUTOEQ";
    frame.width = width;
    frame.height = height;
    const widgets::TileFrameResult tile = widgets::drawTileFrame(theme, frame);

    // "Clear EQ" wears the right channel's red, darkened.
    const HeaderButton buttons[3] = {
        {"Clear EQ###eq_clear", true, preset && !running,
         widgets::scaleColor(kRightChannelColour, 0.72f) | 0xFF000000u},
        {"Send###eq_send", true, preset && tab.send().canSendPresets(), 0u},
        {"Export###eq_export", false, true, 0u},
    };
    const float buttonHeight = scalePx(20.0f);
    const float y = widgets::tileHeaderCenterY(buttonHeight);
    // `right` is the right edge of the next button. At width 400, padding 10 and a gap of 4, a
    // first button 60 wide starts at 330 and the second one ends at 326.
    float right = width - theme.stylePadding;
    for (int i = 0; i < 3; ++i) {
        const HeaderButton& button = buttons[i];
        const float w = widgets::visibleLabelWidth(theme, button.label, false);
        ImGui::SetCursorPos(ImVec2(right - w, y));
        ImGui::BeginDisabled(!button.enabled);
        const bool clicked =
            widgets::styledButton(theme, button.label, button.emphasised, w, buttonHeight, button.fill);
        ImGui::EndDisabled();
        if (i == 0) {
            // ImGui reports the rectangle of the last item, so this has to stay directly behind
            // the button, before another item is drawn.
            const ImVec2 min = ImGui::GetItemRectMin();
            const ImVec2 max = ImGui::GetItemRectMax();
            tiles.autoEQItemRect = {min.x, min.y, max.x, max.y};
        }
        right -= w + std::round(scalePx(4.0f));
        // The edge has already moved at this point, so leaving early does not shift the remaining
        // buttons.
        if (!clicked || !button.enabled) continue;
        if (i == 0) equalizer::clearEq(tab);
        if (i == 1) equalizer::openSendPopup(tab);
        // Export is enabled even without a preset, so the check for one is made on the click.
        if (i == 2 && tab.profile.activePreset()) equalizer::exportPreset(tab);
    }

    // Recomputed each frame while the flag is on, so the preamp follows edits that do not set it
    // themselves, such as applyBandRowEdit. It pauses during a run.
    if (preset && tab.autoEQState().autoPreampEnabled() && !running) {
        const float before = preset->preamp;
        equalizer::applyAutoPreamp(tab, *preset);
        // Changes of up to 0.005 dB are ignored, otherwise rounding differences could mark the
        // curves dirty in frame after frame.
        if (std::fabs(preset->preamp - before) > 0.005f) tab.graphView().curvesDirty() = true;
    }

    const float bodyHeight = std::max(1.0f, height - tile.contentY);
    ImGui::SetCursorPos(ImVec2(tile.contentX, tile.contentY));
    // This frame's content has not been laid out yet, so the height of the previous one decides.
    // The half pixel absorbs rounding: content of 300.4 in a body of 300 gets no scrollbar.
    const ImGuiWindowFlags flags =
        tiles.autoEQBodyHeight <= bodyHeight + 0.5f ? ImGuiWindowFlags_NoScrollbar : ImGuiWindowFlags_None;
    ImGui::BeginChild("##eq_autoeq_body", ImVec2(tile.contentWidth, bodyHeight), false, flags);
    if (tab.autoEQState().autoEQFlash() > 0.0f) {
        const ImVec2 min = ImGui::GetWindowPos();
        const ImVec2 max(min.x + ImGui::GetWindowWidth(), min.y + ImGui::GetWindowHeight());
        // A flash of 1.0 gives an alpha of 28 out of 255 and 0.5 gives 14. The accent's own alpha
        // is masked out before this one is put in.
        const auto alpha = static_cast<std::uint32_t>(tab.autoEQState().autoEQFlash() * 28.0f);
        ImGui::GetWindowDrawList()->AddRectFilled(min, max, (theme.accent & 0x00FFFFFFu) | (alpha << 24));
    }
    const float padding = theme.stylePadding;
    ImGui::SetCursorPos(ImVec2(padding, padding));
    const float startY = ImGui::GetCursorPosY();
    const float itemWidth = std::max(1.0f, ImGui::GetContentRegionAvail().x - padding);
    drawPresetSection(tab, itemWidth);
    drawAutoEqSettings(tab, itemWidth);
    drawAutoEqStatus(tab, itemWidth);
    // The cursor belongs to the child window, so the height must be taken before EndChild. startY
    // lies below the top padding, hence the padding is added twice.
    tiles.autoEQBodyHeight = ImGui::GetCursorPosY() - startY + 2.0f * padding;
    ImGui::EndChild();

    ImGui::SetCursorPos(ImVec2(0.0f, 0.0f));
    widgets::drawTileBorder(theme, frame);
    drawSendPopup(tab);
}

void drawAutoEqSettings(EqualizerTab& tab, float width) {
    const Theme& theme = currentTheme().theme();
    ImGui::BeginDisabled(tab.isAutoEQRunning());
    if (widgets::drawAutoEQSettingsValues(theme, tab.autoEQState().autoEQSettings(), nullptr, width, false)) {
        // The editor changes the settings only; the separate flag must follow, because it is what
        // the tile and the save go by.
        tab.autoEQState().autoPreampEnabled() = tab.autoEQState().autoEQSettings().autoPreamp;
        tab.graphView().curvesDirty() = true;
        tab.markDirty();
    }
    ImGui::EndDisabled();
}

void drawAutoEqStatus(EqualizerTab& tab, float width) {
    const std::string& first =
        tab.isAutoEQRunning() ? tab.autoEQState().autoEQRun().label : tab.channelCorrectionStatus.text();
    const std::string& second = tab.status.text();
    // Returns before the cursor moves, so an empty status adds nothing to the measured body
    // height.
    if (first.empty() && second.empty()) return;
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + scalePx(6.0f));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(width, 1.0f));
    for (const auto& [text, colour] : {std::pair{&first, kFaintText}, std::pair{&second, kMutedText}}) {
        if (text->empty()) continue;
        ImGui::PushStyleColor(ImGuiCol_Text, colour);
        // The text is passed as an argument, so a percent sign in it is not taken for a format.
        ImGui::TextWrapped("%s", text->c_str());
        ImGui::PopStyleColor();
    }
    ImGui::PopTextWrapPos();
    // Takes back the spacing ImGui adds after the last item, so the measured body ends with the
    // text.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y);
}

}  // namespace zemb::equalizer
