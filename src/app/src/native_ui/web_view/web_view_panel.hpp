#pragma once
// A web page inside a rectangle of the main window, above the immediate-mode interface. The
// browser is created asynchronously; every outcome becomes one status text for the user, and a
// generation counter with weak references keeps late completions of an old browser away.
//
// UI thread only. The browser runtime delivers its completions when its messages are dispatched
// (`dispatchWebViewMessages`, once per frame from the shell's event loop).
#include "native_ui/foreground_activation.hpp"
#include "native_ui/web_view/web_view_runtime.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace native_ui {

class WebViewPanel {
public:
    // A panel on the desktop's browser runtime (our helper program, started on first use).
    WebViewPanel();
    // A panel on the given runtime (tests use a fake).
    explicit WebViewPanel(std::shared_ptr<WebViewRuntime> runtime);
    ~WebViewPanel();
    WebViewPanel(const WebViewPanel&) = delete;
    WebViewPanel& operator=(const WebViewPanel&) = delete;

    // Starts creating the browser as a child of `parent`, keeping its data in `userDataFolder`;
    // true when the creation started, or is under way or done for this parent and folder.
    bool attach(WindowHandle parent, const std::filesystem::path& userDataFolder);
    // Closes the browser; completions still under way are ignored.
    void detach();
    // Accepts an http(s) address and, when the browser is ready, goes there; otherwise it goes
    // there as soon as the browser is ready.
    bool navigate(std::string_view address);
    bool isReady() const;
    // The panel's rectangle in the parent's client pixels; sizes below 1 become 0.
    void setBounds(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
    void setVisible(bool visible);
    // The text to show in the panel's place while it is not ready; empty when there is none.
    const std::string& statusText() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Delivers the completions of the desktop's browser runtime that have arrived; does nothing when
// no panel has used it yet. The shell calls it once per pass of its loop; true while creations
// are still under way, so the shell should look again shortly (the answers wake no SDL wait).
bool dispatchWebViewMessages();

}  // namespace native_ui
