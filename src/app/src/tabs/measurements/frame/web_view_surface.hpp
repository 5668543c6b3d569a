#pragma once
// What the page needs of the embedded browser that shows a source's or an entry's web page: a
// panel attached once to the main window, navigated, placed over the detail area and shown or
// hidden. The program's browser panel is handed in behind this interface; without one the
// detail area shows no page.
#include <filesystem>
#include <string>

namespace zemb {

class WebViewSurface {
public:
    virtual ~WebViewSurface() = default;
    // Starts the browser as a child of the window, with its data in the folder; false on failure.
    virtual bool attach(void* parentWindow, const std::filesystem::path& userDataFolder) = 0;
    virtual void detach() = 0;
    virtual bool isReady() const = 0;
    // Loads http:// and https:// addresses; other texts are ignored.
    virtual void navigate(const std::string& address) = 0;
    // Pixels in the parent window's client area; sizes below 1 become 0.
    virtual void setBounds(int x, int y, int width, int height) = 0;
    virtual void setVisible(bool visible) = 0;
    // The last status or error text; empty when none.
    virtual std::string statusText() const = 0;
};

}  // namespace zemb
