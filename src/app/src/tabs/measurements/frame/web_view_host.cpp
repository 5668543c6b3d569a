// The web page of the detail area: the browser is attached once per main window, navigated when
// the page's address changes, placed over the area on every frame that shows it, and hidden
// whenever the page is not shown.
#include "tabs/measurements/measurements_tab.hpp"

#include <cmath>

#include <imgui.h>

#include "tabs/measurements/frame/web_view_surface.hpp"
#include "ui/theme_state.hpp"

namespace zemb {

bool MeasurementsTab::ensureWebView() {
    if (nativeWindow == nullptr || !environment.webView) return false;
    if (!webViewAttachTried) {
        webViewAttachTried = true;
        webViewAttached =
            environment.webView->attach(nativeWindow, environment.runtimeRoot / "Measurements" / "webview");
    }
    return webViewAttached;
}

void MeasurementsTab::hideWebView() {
    if (environment.webView) environment.webView->setVisible(false);
}

void MeasurementsTab::drawWebView(ImVec2 position, ImVec2 size) {
    const Theme& theme = currentTheme().theme();
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    drawList->AddRectFilled(position, ImVec2(position.x + size.x, position.y + size.y), theme.bgWindow | 0xFF000000u);
    if (active && ensureWebView()) {
        WebViewSurface& view = *environment.webView;
        const ImVec2 origin = ImGui::GetMainViewport()->Pos;
        view.setBounds(static_cast<int>(std::lround(position.x - origin.x)),
                       static_cast<int>(std::lround(position.y - origin.y)), static_cast<int>(std::lround(size.x)),
                       static_cast<int>(std::lround(size.y)));
        if (webPage.address != navigatedAddress) {
            view.navigate(webPage.address);
            navigatedAddress = webPage.address;
        }
        view.setVisible(true);
    } else {
        hideWebView();
    }
    if (!environment.webView) return;
    const std::string text = environment.webView->statusText();
    if (!text.empty() && !environment.webView->isReady())
        drawList->AddText(ImVec2(position.x + theme.stylePadding, position.y + theme.stylePadding),
                          (theme.textPrimary & 0x00FFFFFFu) | 0xE6000000u, text.c_str());
}

}  // namespace zemb
