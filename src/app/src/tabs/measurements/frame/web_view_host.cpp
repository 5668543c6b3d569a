// The web page of the detail area: the browser is attached once per main window, navigated when
// the page's address changes, placed over the area on every frame that shows it, and hidden
// whenever the page is not shown.
#include "tabs/measurements/frame/detail_web_page.hpp"

#include <cmath>
#include <utility>

#include <imgui.h>

#include "tabs/measurements/frame/web_view_surface.hpp"
#include "ui/theme_state.hpp"

namespace zemb::measurements {

DetailWebPage::DetailWebPage(const std::shared_ptr<WebViewSurface>& surface, std::filesystem::path runtimeRoot)
    : surface_(surface), runtimeRoot_(std::move(runtimeRoot)) {}

// Only records the page; the browser follows when drawWebView finds an address it has not
// navigated to.
void DetailWebPage::setWebPage(WebPage page, int row) {
    webPage_ = std::move(page);
    webPageRow_ = row;
}

// Navigates even when the address is the current one, so opening a page again loads it again. If
// the browser is not attached, the page stays recorded and drawWebView can navigate later.
void DetailWebPage::openWebPage(WebPage page, int row) {
    setWebPage(std::move(page), row);
    if (ensureWebView()) {
        surface_->navigate(webPage_.address);
        navigatedAddress_ = webPage_.address;
    }
}

void DetailWebPage::closeWebPage() {
    webPage_ = {};
    webPageRow_ = -1;
    // Forgetting the address makes a later page with the same address navigate afresh.
    navigatedAddress_.clear();
    hideWebView();
}

void DetailWebPage::setNativeWindow(void* window) {
    // The same window again must change nothing, or the browser would be torn down needlessly. For
    // a new window the browser is hidden and detached first, then the flags are reset to allow one
    // new attempt.
    if (window == nativeWindow_) return;
    hideWebView();
    if (surface_) surface_->detach();
    nativeWindow_ = window;
    webViewAttachTried_ = false;
    webViewAttached_ = false;
}

bool DetailWebPage::ensureWebView() {
    if (nativeWindow_ == nullptr || !surface_) return false;
    // The attempt is marked before it is made and its result kept, so a failed attach is not
    // repeated on every frame.
    if (!webViewAttachTried_) {
        webViewAttachTried_ = true;
        webViewAttached_ = surface_->attach(nativeWindow_, runtimeRoot_ / "Measurements" / "webview");
    }
    return webViewAttached_;
}

void DetailWebPage::hideWebView() {
    if (surface_) surface_->setVisible(false);
}

void DetailWebPage::drawWebView(ImVec2 position, ImVec2 size, bool active) {
    const Theme& theme = currentTheme().theme();
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    // The top byte of the colour is its alpha, and filling it makes the background opaque:
    // 0x80202020 becomes 0xFF202020.
    drawList->AddRectFilled(position, ImVec2(position.x + size.x, position.y + size.y), theme.bgWindow | 0xFF000000u);
    if (active && ensureWebView()) {
        WebViewSurface& view = *surface_;
        // ImGui may give positions in desktop coordinates, while the browser wants them relative
        // to its parent window. With the main viewport at 100, a position of 740 becomes 640.
        const ImVec2 origin = ImGui::GetMainViewport()->Pos;
        view.setBounds(static_cast<int>(std::lround(position.x - origin.x)),
                       static_cast<int>(std::lround(position.y - origin.y)), static_cast<int>(std::lround(size.x)),
                       static_cast<int>(std::lround(size.y)));
        if (webPage_.address != navigatedAddress_) {
            view.navigate(webPage_.address);
            navigatedAddress_ = webPage_.address;
        }
        // Shown last, after placing and navigating, so it does not appear at its former bounds.
        view.setVisible(true);
    } else {
        hideWebView();
    }
    if (!surface_) return;
    const std::string text = surface_->statusText();
    // The status text stands in for the page only until the browser is ready; its alpha of 0xE6 is
    // about 90 percent.
    if (!text.empty() && !surface_->isReady())
        drawList->AddText(ImVec2(position.x + theme.stylePadding, position.y + theme.stylePadding),
                          (theme.textPrimary & 0x00FFFFFFu) | 0xE6000000u, text.c_str());
}

}  // namespace zemb::measurements
