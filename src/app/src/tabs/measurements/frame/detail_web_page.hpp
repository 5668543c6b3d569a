#pragma once
// The web page of the detail area: which page is shown (and the library row it belongs to), the
// browser attached once per main window, and the address it last loaded. UI thread only.
#include <filesystem>
#include <memory>
#include <string>

#include <imgui.h>

namespace zemb {

class WebViewSurface;

namespace measurements {

class DetailWebPage {
public:
    struct WebPage {
        std::string title;
        std::string address;
    };

    // `surface` is the tab's browser slot, read on every call (it may be set after construction);
    // the browser keeps its data under `runtimeRoot`.
    DetailWebPage(const std::shared_ptr<WebViewSurface>& surface, std::filesystem::path runtimeRoot);

    const WebPage& webPage() const { return webPage_; }
    int webPageRow() const { return webPageRow_; }
    void setWebPageRow(int row) { webPageRow_ = row; }
    // Sets the page without loading it; the next frame that shows it loads it.
    void setWebPage(WebPage page, int row);
    // Sets the page and loads it at once when the browser is attached.
    void openWebPage(WebPage page, int row);
    void closeWebPage();
    const std::string& navigatedAddress() const { return navigatedAddress_; }  // read by tests

    // A new main window detaches the browser; it is attached again on the next use.
    void setNativeWindow(void* window);
    // Attaches the browser on the first call for the present window; false while there is none.
    bool ensureWebView();
    void hideWebView();
    // Fills the area and, while `active`, shows the page over it.
    void drawWebView(ImVec2 position, ImVec2 size, bool active);

private:
    const std::shared_ptr<WebViewSurface>& surface_;
    std::filesystem::path runtimeRoot_;
    WebPage webPage_;
    int webPageRow_ = -1;
    void* nativeWindow_ = nullptr;
    bool webViewAttachTried_ = false;
    bool webViewAttached_ = false;
    std::string navigatedAddress_;
};

}  // namespace measurements
}  // namespace zemb
