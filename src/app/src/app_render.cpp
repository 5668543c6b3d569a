// The render pass: the program's own window header (title, window buttons, menu row), the
// content area with the tab bar, the status bar, the transient status and the window outline.
#include "app.hpp"

#include "extension_bindings/context_menu_replay.hpp"
#include "frame_wake_scheduler.hpp"
#include "pixel_scale.hpp"
#include "shell_utilities.hpp"
#include "telemetry_text.hpp"
#include "tools_menu.hpp"
#include "ui/fonts.hpp"
#include "ui/imgui_compat.hpp"
#include "ui/theme.hpp"
#include "ui/theme_state.hpp"
#include "native_ui/popup_menu.hpp"
#include "tabs/measurements/measurements_tab.hpp"
#include "widgets/measurement_analysis_window.hpp"
#include "widgets/buttons.hpp"
#include "widgets/graph_screenshot_window.hpp"
#include "widgets/toast.hpp"
#include "widgets/update_window.hpp"
#include "widgets/widget_style.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

namespace {

// Draws one complete interface frame with ImGui and hands it to the renderer. render brings fonts
// and theme up to date, measures the menu labels and has WindowChrome lay out the header, body and
// status bar; the drawing methods share that one layout, so their parts line up. Title bar clicks
// are only recorded in pendingWindowAction or running, and the frame loop acts on them later.
// Since the loop sleeps between frames, whatever fades, expires or waits for a follow-up must ask
// the FrameWakeScheduler for another frame.
constexpr ImGuiWindowFlags kChromeWindowFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
    ImGuiWindowFlags_NoNavFocus | ImGuiWindowFlags_NoBackground;

// The top byte of an ImU32 is its alpha, so the OR forces full opacity and leaves the colour
// alone: 0x40112233 becomes 0xFF112233.
ImU32 opaque(ImU32 colour) { return colour | 0xFF000000u; }

// A null font means measuring with the current one; push and pop test the same condition so that
// ImGui's font stack stays balanced.
float textWidth(ImFont* font, const char* text) {
    if (font != nullptr) ImGui::PushFont(font);
    const float width = ImGui::CalcTextSize(text).x;
    if (font != nullptr) ImGui::PopFont();
    return width;
}

// One button of the program's own title bar (0 minimise, 1 maximise, 2 restore, 3 close), drawn by the
// same glyph button as every close button of the widgets, at the rectangle the window frame laid out.
// True when clicked.
bool drawTitleBarButtons(const Theme& theme, const ChromeRect& rect, ImVec2 origin, const char* id, int kind,
                         float scale) {
    // Layout rectangles are in screen coordinates while SetCursorPos counts from the window's
    // corner, hence the subtraction: a button at x 1200 in a window at x 100 goes to 1100.
    ImGui::SetCursorPos(ImVec2(rect.x - origin.x, rect.y - origin.y));
    return widgets::titleBarButton(theme, id, widgets::TitleBarButtonDesc{kind, rect.width, rect.height, scale});
}

void fillBand(ImDrawList* list, const ChromeRect& r, const Theme& theme, bool lineAtTop) {
    list->AddRectFilled(ImVec2(r.x, r.y), ImVec2(r.x + r.width, r.y + r.height), opaque(theme.sectionHeaderBg));
    // The line's coordinate lies half a pixel inside the band: a top edge at 700 gives 700.5, a
    // bottom edge at 32 gives 31.5.
    const float y = lineAtTop ? std::floor(r.y) + 0.5f : std::floor(r.y + r.height) - 0.5f;
    list->AddLine(ImVec2(r.x, y), ImVec2(r.x + r.width, y), opaque(theme.outlineColor),
                  widgets::clampBorderWidth(theme.outlineThickness));
}

}  // namespace

// The callbacks capture this, so the host must not be used after the App is gone.
widgets::GraphScreenshotHost App::graphScreenshotHost() {
    widgets::GraphScreenshotHost host;
    host.uploadTexture = [this](const UiImage& image) -> int64_t {
        const uint64_t id = uiRenderer.uploadTexture(0, uint32_t(image.width), uint32_t(image.height),
                                                     image.pixels.data(), image.pixels.size());
        // The host's ids are signed and -1 stands for a failed upload, so the renderer's
        // kNoTexture is translated here; releaseTexture casts a valid id back.
        return id == kNoTexture ? -1 : int64_t(id);
    };
    host.releaseTexture = [this](int64_t id) { uiRenderer.releaseTexture(uint64_t(id)); };
    host.requestFrameAfter = [](double seconds) {
        if (seconds > 0)
            FrameWakeScheduler::instance().requestFrameAfter(seconds);
        else
            FrameWakeScheduler::instance().requestFrame();
    };
    return host;
}

// The order matters: fonts, display size and style are settled before ImGui::NewFrame, all widgets
// are drawn between it and ImGui::Render, and only then does the renderer run. stepFrame calls
// this twice for the first visible frame, once as a warm-up.
void App::render(float dt) {
    UiFonts& fonts = themeSettings.fonts;
    // The callback receives a point in time on the clock of secondsNow, but the scheduler wants a
    // delay: a deadline of 12.5 at time 12.0 asks for a frame in 0.5 seconds.
    fonts.processFontPreview(themeSettings.baseTheme, secondsNow(), [](double deadline) {
        FrameWakeScheduler::instance().requestFrameAfter(deadline - secondsNow());
    });
    // New fonts must be in place before the labels below are measured, or the menu row would be
    // laid out with old widths.
    if (fonts.fontsDirty) {
        fonts.rebuildFonts(themeSettings.baseTheme, themeSettings.scaledTheme, uiRenderer);
    }

    uiRenderer.newFrame(dt);
    ImGuiIO& io = ImGui::GetIO();
    // Set after the renderer's newFrame, so that these are the values ImGui::NewFrame reads. With
    // a framebuffer scale of 1, interface units equal pixels, and scaling is applied through
    // interfaceScale instead.
    io.DisplaySize = ImVec2(static_cast<float>(windowWidth), static_cast<float>(windowHeight));
    io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);

    // The key is taken once, before anything is drawn, and compared at the end of the pass to see
    // whether the settings window changed it.
    const ThemePreviewKey hoverKey = snapshotThemeHoverKey(settingsWindowOpen);
    currentTheme().updatePreview(hoverKey);
    // Read after updatePreview, so this theme includes a running preview; themeSettings holds the
    // configured themes apart from it.
    const Theme& theme = currentTheme().theme();
    applyThemeToImGuiStyle(theme);
    // The function returns a reference to shared state, which is set anew each frame; -1 means no
    // font role is highlighted.
    widgets::highlightedFontRole() = settingsWindowOpen ? hoverKey.role : -1;
    ImGui::NewFrame();

    // The lower bound keeps the header usable at very small scales: 0.3 is laid out as 0.5.
    // drawHeader applies the same bound, and the two must agree.
    const float s = std::max(interfaceScale(), 0.5f);
    ImFont* controlFont = roleFont(FontRole::control);
    // The title bar's updates caption follows the update service's state of this frame.
    updateSnapshot = updateService ? updateService->snapshot() : updates::UpdateSnapshot{};
    // Kept in a member because drawHeader shows this very text; a label built again there could
    // differ from the width measured below.
    updateLabel = widgets::drawUpdateBadge(updateSnapshot);
    // The Tools entry takes a place in the row only when the program's tool list yields items.
    const float toolsWidth = toolsMenuEntries(programTools()).empty() ? 0.0f : textWidth(controlFont, "Tools");
    // The widths stand in the order in which the header draws its entries: settings, updates,
    // feedback, tools.
    menuLabelWidths = {textWidth(controlFont, "Settings"), textWidth(controlFont, updateLabel.c_str()),
                       textWidth(controlFont, "Give feedback"), toolsWidth};
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const WindowChrome chrome = WindowChrome::layout(
        static_cast<float>(windowWidth), static_cast<float>(windowHeight), s, statusBarHeight(),
        themeSettings.scaledTheme.windowOutlineThickness, viewport->Pos.x, viewport->Pos.y, menuLabelWidths);

    // The bands go to the background list, beneath all windows. The header and status windows have
    // no background of their own, so the bands show through them.
    ImDrawList* background = ImGui::GetBackgroundDrawList();
    fillBand(background, chrome.titleBar, theme, false);
    fillBand(background, chrome.menuBar, theme, false);
    if (chrome.statusBar.height > 0.0f) {
        fillBand(background, chrome.statusBar, theme, true);
    }

    drawHeader(chrome);

    // The content area: tab strip and the active page.
    ImGui::SetNextWindowPos(ImVec2(chrome.border + viewport->Pos.x, chrome.bodyTop));
    // ImGui takes a size of 0 as a request to fit the content, so a tiny window is held at 1
    // pixel. Normally 1280 wide with a border of 1 gives 1278.
    ImGui::SetNextWindowSize(ImVec2(std::max(static_cast<float>(windowWidth) - 2.0f * chrome.border, 1.0f),
                                    std::max(chrome.bodyBottom - chrome.bodyTop, 1.0f)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    if (ImGui::Begin("##main", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                         ImGuiWindowFlags_NoSavedSettings)) {
        // Called whichever page is showing, because a page that is no longer drawn could not find
        // out by itself that it has become inactive.
        if (measurementsTab) measurementsTab->setActive(measurementsPageCurrent());
        if (tabBar) {
            const ImVec2 size = ImGui::GetWindowSize();
            tabBar->drawImGui(static_cast<unsigned>(size.x), static_cast<unsigned>(size.y));
            handleSaveShortcut();
        }
    }
    // End is due even when Begin returned false; only the content is conditional.
    ImGui::End();
    ImGui::PopStyleVar(2);

    drawStatusBar(chrome);
    MeasurementAnalysisWindow::instance().draw(theme);
    drawTransientStatus(chrome);

    // The window outline.
    const float outline = widgets::clampBorderWidth(themeSettings.scaledTheme.windowOutlineThickness);
    // The foreground list lies above every window, so no page can cover the outline. At a viewport
    // origin of 0 and a width of 1280 it runs from 0.5 to 1279.5.
    ImGui::GetForegroundDrawList()->AddRect(ImVec2(viewport->Pos.x + 0.5f, viewport->Pos.y + 0.5f),
                                            ImVec2(viewport->Pos.x + static_cast<float>(windowWidth) - 0.5f,
                                                   viewport->Pos.y + static_cast<float>(windowHeight) - 0.5f),
                                            opaque(theme.windowOutlineColor), 0.0f, 0, outline);

    collectThemeFile();
    if (settingsWindowOpen) {
        drawSettingsWindow();
    }
    if (feedbackWindow) feedbackWindow->draw(themeSettings.scaledTheme);
    drawLastSessionPanel();
    widgets::renderGraphScreenshot(theme, graphScreenshotHost());
    // After the settings window: the theme editor stores the key of the row under the pointer
    // while it draws, and the highlight follows on the very next frame.
    if (themeHoverKeyChanged(settingsWindowOpen, hoverKey)) {
        FrameWakeScheduler::instance().requestFrame();
    }
    native_ui::menuService().draw();
    // A module's chosen menu item reaches it in the next frames.
    if (contextMenuReplayPending()) FrameWakeScheduler::instance().requestFrame();
    stepDragAndDrop();
    // This closes the frame begun by NewFrame, so it also runs for warm-up and minimised frames;
    // no widget may be drawn after it.
    ImGui::Render();
    // The warm-up frame goes to no screen: drawing it into the hidden window would cost its
    // rasterisation and, where presents are paced, hold the first visible frame back one period.
    if (!warmUpFrame && (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) == 0) {
        uiRenderer.render();
    }
}

void App::drawHeader(const WindowChrome& chrome) {
    const Theme& theme = currentTheme().theme();
    const float s = std::max(interfaceScale(), 0.5f);
    ImGui::SetNextWindowPos(ImVec2(chrome.titleBar.x, chrome.titleBar.y));
    // One window covers both the title bar and the menu row: with the title bar at 0 and a menu
    // row at 32 that is 28 high, its height is 60.
    ImGui::SetNextWindowSize(
        ImVec2(chrome.titleBar.width, chrome.menuBar.y + chrome.menuBar.height - chrome.titleBar.y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    if (ImGui::Begin("##window_header", nullptr, kChromeWindowFlags)) {
        const ImVec2 origin = ImGui::GetWindowPos();
        ImFont* titleFont = roleFont(FontRole::windowTitle);
        if (titleFont != nullptr) ImGui::PushFont(titleFont);
        // Measured after the title font is pushed, since the line height depends on it. The offset
        // below is rounded down: a 17 pixel line in a 32 pixel box starts at 7.
        const float textH = ImGui::GetTextLineHeight();
        ImGui::SetCursorPos(
            ImVec2(chrome.titleText.x - origin.x,
                   chrome.titleText.y - origin.y + std::floor((chrome.titleText.height - textH) / 2.0f)));
        ImGui::PushStyleColor(ImGuiCol_Text, widgets::fontRoleColor(themeSettings.baseTheme, int(FontRole::windowTitle),
                                                                    theme.textPrimary));
        ImGui::TextUnformatted("Zembroline");
        ImGui::PopStyleColor();
        if (titleFont != nullptr) ImGui::PopFont();

        // Asked of SDL each frame, so the button also follows a change made by the system, not
        // just by a click here.
        const bool maximized = (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
        if (drawTitleBarButtons(theme, chrome.minimizeButton, origin, "##window_minimize", 0, s)) {
            // Actions and button kinds are numbered differently: action 3 minimises, while button
            // kind 3 is close. stepFrame performs the action at the start of the next frame,
            // outside any ImGui frame, and the request keeps the loop from sleeping before that.
            pendingWindowAction = 3;
            FrameWakeScheduler::instance().requestFrame();
        }
        if (drawTitleBarButtons(theme, chrome.maximizeButton, origin, "##window_maximize", maximized ? 2 : 1, s)) {
            pendingWindowAction = maximized ? 2 : 1;
            FrameWakeScheduler::instance().requestFrame();
        }
        if (drawTitleBarButtons(theme, chrome.closeButton, origin, "##window_close", 3, s)) {
            // Only the flag changes; this frame is still drawn to its end, and the loop leaves
            // afterwards.
            running = false;
        }

        // The menu row.
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(0.5f, 0.5f));
        // Buttons are invisible at rest and lighten the band beneath them: white at alpha 23 of
        // 255 is about 9 percent, 38 about 15 percent.
        ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(255, 255, 255, 23));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(255, 255, 255, 38));
        ImGui::PushStyleColor(
            ImGuiCol_Text, widgets::fontRoleColor(themeSettings.baseTheme, int(FontRole::control), theme.textPrimary));
        ImFont* controlFont = roleFont(FontRole::control);
        if (controlFont != nullptr) ImGui::PushFont(controlFont);
        // ImGui shows a label only up to its ## mark and uses the whole string as the identity, so
        // the caption can repeat elsewhere without a clash.
        auto menuButton = [&](const ChromeRect& r, const char* label) {
            ImGui::SetCursorPos(ImVec2(r.x - origin.x, r.y - origin.y));
            return ImGui::Button(label, ImVec2(r.width, r.height));
        };
        if (menuButton(chrome.settingsButton, "Settings##window_menu")) {
            openSettings();
        }
        drawUpdatesMenu(chrome.updatesButton, origin, updateSnapshot, updateLabel);
        // The button stands first in the condition so that it is drawn even when there is no
        // feedback window to open.
        if (menuButton(chrome.feedbackButton, "Give feedback##window_menu") && feedbackWindow) {
            feedbackWindow->open();
        }
        drawToolsMenu(programTools(), chrome.toolsButton, origin);
        if (controlFont != nullptr) ImGui::PopFont();
        // The counts must match the four colours and four style variables pushed for the menu row,
        // or they would leak into later windows.
        ImGui::PopStyleColor(4);
        ImGui::PopStyleVar(4);
    }
    ImGui::End();
    ImGui::PopStyleVar(2);
}

void App::drawStatusBar(const WindowChrome& chrome) {
    // Written as a negated comparison so that a height that is not a number also counts as hidden.
    if (!(chrome.statusBar.height > 0.0f)) {
        return;
    }
    const Theme& theme = currentTheme().theme();
    ImGui::SetNextWindowPos(ImVec2(chrome.statusBar.x, chrome.statusBar.y));
    ImGui::SetNextWindowSize(ImVec2(chrome.statusBar.width, chrome.statusBar.height));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    if (ImGui::Begin("##window_status", nullptr, kChromeWindowFlags)) {
        ImFont* small = roleFont(FontRole::small);
        if (small != nullptr) ImGui::PushFont(small);
        const float pad = std::round(8.0f * std::max(interfaceScale(), 0.5f));
        const std::string version = std::string("W.") + kProgramVersion;
        const float versionWidth = ImGui::CalcTextSize(version.c_str()).x;
        const float y = std::floor((chrome.statusBar.height - ImGui::GetTextLineHeight()) / 2.0f);
        const ImVec4 textColour = ImGui::ColorConvertU32ToFloat4(
            widgets::fontRoleColor(themeSettings.baseTheme, int(FontRole::small), theme.textSecondary));
        ImGui::PushStyleColor(ImGuiCol_Text, textColour);

        const std::string& processText = resourceTelemetryOverlay.text();
        const bool processShown = !processText.empty();
        const TelemetryText& apoText = apoMemoryTelemetry.display();
        // Both telemetry texts are measured as one run, so they are shown together or left out
        // together when the bar is too narrow.
        const float telemetryWidth = (processShown ? ImGui::CalcTextSize(processText.c_str()).x : 0.0f) +
                                     telemetryTextWidth(apoText, processShown);
        if ((processShown || apoText.visible) &&
            telemetryFitsStatusBar(chrome.statusBar.width, telemetryWidth, versionWidth, pad)) {
            ImGui::SetCursorPos(ImVec2(pad, y));
            if (processShown) {
                ImGui::TextUnformatted(processText.c_str());
                // IsItemHovered speaks of the last item drawn, so this test has to follow the
                // process text directly. The tooltip shows the latest report stored by
                // recordIdleWakes.
                if (!idleWakeReport.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) {
                    ImGui::SetTooltip("Kept awake at idle by\n%s", idleWakeReport.c_str());
                }
                ImGui::SameLine(0.0f, 0.0f);
            }
            drawTelemetryText(theme, apoText, textColour, processShown);
        }

        // Placed from the right edge, whatever the telemetry did to the cursor: a bar of 1280, a
        // version text of 60 and a pad of 8 give x 1212. The bound keeps it from starting left of
        // the bar.
        ImGui::SetCursorPos(ImVec2(std::max(chrome.statusBar.width - versionWidth - pad, 0.0f), y));
        ImGui::TextUnformatted(version.c_str());
        ImGui::PopStyleColor();
        if (small != nullptr) ImGui::PopFont();
    }
    ImGui::End();
    ImGui::PopStyleVar(2);
}

void App::drawTransientStatus(const WindowChrome& chrome) {
    if (!transientStatus) {
        return;
    }
    float alpha = 1.0f;
    // A progress message has no time limit; it stays until another message takes its place.
    if (transientStatus->kind != ToastKind::Progress) {
        const double elapsed = secondsNow() - transientStatus->shownAt;
        const double hold = transientStatus->timing.holdSeconds;
        const double fade = transientStatus->timing.fadeSeconds;
        // With no fade time the message ends exactly at the end of its hold, so the division by
        // fade below is reached only when fade is above zero.
        if (elapsed >= hold + std::max(fade, 0.0)) {
            transientStatus.reset();
            return;
        }
        if (elapsed < hold) {
            // While the message stands still, one wake at the end of the hold is enough.
            FrameWakeScheduler::instance().requestFrameAfter(hold - elapsed);
        } else {
            // With a hold of 3 seconds and a fade of 0.5, alpha is 1 at 3.0 and 0.5 at 3.25; at
            // 3.5 the message is already removed above.
            alpha = static_cast<float>(std::clamp(1.0 - (elapsed - hold) / fade, 0.0, 1.0));
            if (alpha < 1.0f) FrameWakeScheduler::instance().requestFrame();  // the fade animates
        }
    }
    // Checked only after the timing, so a message also runs out while the status bar is hidden.
    if (!(chrome.statusBar.height > 0.0f)) {
        return;
    }
    static constexpr widgets::ToastKind kKinds[] = {widgets::ToastKind::Info, widgets::ToastKind::Error,
                                                    widgets::ToastKind::Progress};
    widgets::ToastView view;
    // The App's own kind serves as an index, so the table must keep the order of that enum; the
    // clamp holds any other number inside the three entries.
    view.kind = kKinds[std::clamp(static_cast<int>(transientStatus->kind), 0, 2)];
    view.text = transientStatus->text;
    view.progress = transientStatus->progress;
    view.alpha = alpha;
    // The toast is placed by its lower right corner, just above the status bar, so a longer text
    // grows away from that corner.
    view.right = chrome.statusBar.x + chrome.statusBar.width - scalePx(12);
    view.bottom = chrome.statusBar.y - scalePx(8);
    widgets::drawToast(themeSettings.scaledTheme, view);  // the theme in use, never a preview
}

}  // namespace zemb
