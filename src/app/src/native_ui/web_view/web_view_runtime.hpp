#pragma once
// The browser runtime behind the web-view panel: the calls the panel makes to create a browser
// environment, a controller that draws into a parent window and the browser itself, each
// answering with an HRESULT. Creations are asynchronous: the runtime calls the completion later,
// on the UI thread, when the owner dispatches its messages; never from inside the creating call.
// Objects are shared; releasing the last reference of a controller closes its browser.
#include "native_ui/foreground_activation.hpp"
#include "platform/errors.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace native_ui {

using platform::HRESULT;

// A rectangle in the parent window's client pixels; right and bottom are exclusive.
struct WebViewRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool operator==(const WebViewRect&) const = default;
};

// What the browser offers besides its page (all on by default).
class WebViewSettings {
public:
    virtual ~WebViewSettings() = default;
    virtual HRESULT putAreDevToolsEnabled(bool enabled) = 0;
    virtual HRESULT putAreDefaultContextMenusEnabled(bool enabled) = 0;
    virtual HRESULT putIsStatusBarEnabled(bool enabled) = 0;
};

// The browser of one controller.
class WebViewBrowser {
public:
    virtual ~WebViewBrowser() = default;
    virtual HRESULT getSettings(std::shared_ptr<WebViewSettings>& settings) = 0;
    // Starts loading the address (UTF-8); the load itself goes on in the background.
    virtual HRESULT navigate(std::string_view address) = 0;
};

// The browser's child window inside the parent window.
class WebViewController {
public:
    virtual ~WebViewController() = default;
    virtual HRESULT getCoreWebView(std::shared_ptr<WebViewBrowser>& browser) = 0;
    virtual HRESULT putBounds(const WebViewRect& bounds) = 0;
    virtual HRESULT putIsVisible(bool visible) = 0;
    virtual HRESULT close() = 0;
};

using ControllerCompletion = std::function<void(HRESULT, std::shared_ptr<WebViewController>)>;

// One browser environment: a data folder shared by the controllers made from it.
class WebViewEnvironment {
public:
    virtual ~WebViewEnvironment() = default;
    virtual HRESULT createController(WindowHandle parent, ControllerCompletion completion) = 0;
};

using EnvironmentCompletion = std::function<void(HRESULT, std::shared_ptr<WebViewEnvironment>)>;

class WebViewRuntime {
public:
    virtual ~WebViewRuntime() = default;
    // The installed browser's version; a failure when there is no usable browser runtime.
    virtual HRESULT availableBrowserVersion(std::string& version) = 0;
    // Starts creating an environment whose browser data lives in `userDataFolder` (empty: the
    // runtime's default).
    virtual HRESULT createEnvironment(const std::filesystem::path& userDataFolder,
                                      EnvironmentCompletion completion) = 0;
    // True while `window` names an existing window.
    virtual bool isWindow(WindowHandle window) = 0;
};

}  // namespace native_ui
