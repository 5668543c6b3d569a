/*
 * Keeps one embedded browser in a parent window and a status text that tells the user why none is
 * shown. Attaching runs as a chain: attach asks for an environment, its completion asks for a
 * controller, and that completion fetches the browser, applies the settings and sends the
 * remembered bounds, visibility and address. Calls made before the chain ends are stored in the
 * shared State and take effect at its end. A generation number, raised by attach and detach, makes
 * answers to an abandoned attempt fall away.
 */
#include "native_ui/web_view/web_view_panel.hpp"

#include "native_ui/web_view/helper_runtime.hpp"
#include "native_ui/web_view/web_view_text.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace native_ui {

namespace {

// The texts the user sees in the panel's place, in the order of the steps that write them.
constexpr std::string_view kNotAttached = "WebView2 is not attached";
constexpr std::string_view kParentNotAvailable = "WebView2 parent window is not available";
constexpr std::string_view kDataFolderFailed = "Could not create WebView2 data folder";
constexpr std::string_view kCreating = "Creating WebView2";
constexpr std::string_view kRuntimeUnavailable = "WebView2 runtime is unavailable";
constexpr std::string_view kEnvironmentNotStarted = "Could not create WebView2 environment";
constexpr std::string_view kEnvironmentFailed = "WebView2 environment failed";
constexpr std::string_view kParentClosed = "WebView2 parent window was closed";
constexpr std::string_view kControllerNotStarted = "Could not create WebView2 controller";
constexpr std::string_view kControllerFailed = "WebView2 controller failed";
constexpr std::string_view kNoCore = "Could not access WebView2 core";
constexpr std::string_view kOnlyHttp = "WebView2 only supports http and https URLs";
constexpr std::string_view kNavigateFailed = "Could not navigate WebView2";

}  // namespace

class WebViewPanel::Impl {
public:
    // Shared so that completions can hold it weakly: one that arrives after the panel is gone
    // finds no state and does nothing.
    class State : public std::enable_shared_from_this<State> {
    public:
        explicit State(std::shared_ptr<WebViewRuntime> runtime) : runtime_(std::move(runtime)) {}

        // 0 while detached. As attach refuses a parent of 0, the test for an unchanged attachment
        // cannot match after a detach, even though userDataFolder keeps its old value.
        WindowHandle parentWindow = 0;
        std::filesystem::path::string_type userDataFolder;
        std::shared_ptr<WebViewEnvironment> environment;
        std::shared_ptr<WebViewController> controller;
        std::shared_ptr<WebViewBrowser> webView;
        // Each completion carries the value current when its attempt began. A first attach goes
        // from 0 to 1 in detach and to 2 before the request; a later detach makes it 3, so an
        // answer marked 2 is ignored.
        std::uint64_t generation = 0;
        // Lets a repeated attach to the same parent and folder see that the request is already on
        // its way.
        bool creatingEnvironment = false;
        bool creatingController = false;
        bool visible = false;
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::int32_t width = 0;
        std::int32_t height = 0;
        // The last accepted address. It is kept after navigating and across detach, so a new
        // attach loads it again.
        std::string pendingUrl;
        std::string status{kNotAttached};

        // True means the creation is under way or already done, not that the browser is ready. A
        // bad parent or folder is found before detach, so an existing attachment survives those
        // two failures and only the status changes.
        bool attach(WindowHandle parent, const std::filesystem::path& folder) {
            if (parent == 0 || !runtime_->isWindow(parent)) {
                status = kParentNotAvailable;
                return false;
            }
            std::error_code error;
            // A folder that already exists is not an error; the error code form reports failure
            // without throwing.
            std::filesystem::create_directories(folder, error);
            if (error) {
                status = kDataFolderFailed;
                return false;
            }
            const auto& folderText = folder.native();
            // Calling again with the same arguments must not tear down a working browser or
            // restart a creation. After a failed environment neither condition holds, so the same
            // call tries again.
            if (parent == parentWindow && folderText == userDataFolder &&
                (environment != nullptr || creatingEnvironment)) {
                return true;
            }
            detach();
            parentWindow = parent;
            userDataFolder = folderText;
            status = kCreating;

            std::string version;
            if (const HRESULT hr = runtime_->availableBrowserVersion(version); platform::failed(hr)) {
                status = withHresult(kRuntimeUnavailable, hr);
                return false;
            }
            ++generation;
            creatingEnvironment = true;
            std::weak_ptr<State> weak = weak_from_this();
            const std::uint64_t madeIn = generation;
            // The weak pointer keeps a pending request from prolonging the life of the state.
            const HRESULT hr = runtime_->createEnvironment(
                folder, [weak, madeIn](HRESULT result, std::shared_ptr<WebViewEnvironment> created) {
                    if (auto state = weak.lock()) state->onEnvironmentCreated(madeIn, result, std::move(created));
                });
            // The request was not accepted, so the flag is taken back; otherwise the next attach
            // would take this attempt for one still running.
            if (platform::failed(hr)) {
                creatingEnvironment = false;
                status = withHresult(kEnvironmentNotStarted, hr);
                return false;
            }
            return true;
        }

        // The generation is raised first, so answers still on their way no longer match. The
        // controller is closed before the references go, from the browser outwards to the
        // environment. Bounds, visibility, address and status stay for the next attach.
        void detach() {
            ++generation;
            if (controller != nullptr) controller->close();
            webView.reset();
            controller.reset();
            environment.reset();
            creatingEnvironment = false;
            creatingController = false;
            parentWindow = 0;
        }

        // True means the address was accepted: it was either sent to the browser or stored until
        // there is one. A refused address leaves the previous pendingUrl in place.
        bool navigate(std::string_view address) {
            std::string trimmed = trimAsciiSpace(address);
            if (!isHttpUrl(trimmed)) {
                status = kOnlyHttp;
                return false;
            }
            // The argument may be a view of pendingUrl itself, as in onControllerCreated. That
            // works because the trimmed copy was made first and the view is not read after this
            // assignment.
            pendingUrl = std::move(trimmed);
            if (webView == nullptr) return true;
            if (const HRESULT hr = webView->navigate(pendingUrl); platform::failed(hr)) {
                status = withHresult(kNavigateFailed, hr);
                return false;
            }
            status.clear();
            return true;
        }

        void setBounds(std::int32_t newX, std::int32_t newY, std::int32_t newWidth, std::int32_t newHeight) {
            // Negative sizes count as 0, so -5 and 0 compare as the same width below and cause no
            // new message.
            newWidth = std::max(newWidth, 0);
            newHeight = std::max(newHeight, 0);
            if (newX == x && newY == y && newWidth == width && newHeight == height) return;
            x = newX;
            y = newY;
            width = newWidth;
            height = newHeight;
            applyBounds();
            // The size also decides whether the browser is shown, so a resize can hide it or bring
            // it back.
            applyVisibility();
        }

        void setVisible(bool wanted) {
            if (wanted == visible) return;
            visible = wanted;
            applyVisibility();
        }

    private:
        void onEnvironmentCreated(std::uint64_t madeIn, HRESULT result, std::shared_ptr<WebViewEnvironment> created) {
            // A stale answer must not touch the flags or status of the newer attempt. The
            // environment it brought is released on return.
            if (madeIn != generation) return;
            creatingEnvironment = false;
            if (platform::failed(result) || created == nullptr) {
                status = withHresult(kEnvironmentFailed, result);
                return;
            }
            environment = std::move(created);
            // The parent may have been closed while the environment was being created, so it is
            // checked again before a browser is placed in it.
            if (parentWindow == 0 || !runtime_->isWindow(parentWindow)) {
                status = kParentClosed;
                return;
            }
            creatingController = true;
            std::weak_ptr<State> weak = weak_from_this();
            // Passes on the same generation, so a detach between the two steps also invalidates
            // the controller's answer.
            const HRESULT hr = environment->createController(
                parentWindow, [weak, madeIn](HRESULT done, std::shared_ptr<WebViewController> made) {
                    if (auto state = weak.lock()) state->onControllerCreated(madeIn, done, std::move(made));
                });
            if (platform::failed(hr)) {
                creatingController = false;
                status = withHresult(kControllerNotStarted, hr);
            }
        }

        void onControllerCreated(std::uint64_t madeIn, HRESULT result, std::shared_ptr<WebViewController> created) {
            if (madeIn != generation) return;
            creatingController = false;
            if (platform::failed(result) || created == nullptr) {
                status = withHresult(kControllerFailed, result);
                return;
            }
            controller = std::move(created);
            webView.reset();
            std::shared_ptr<WebViewBrowser> browser;
            const HRESULT hr = controller->getCoreWebView(browser);
            if (platform::failed(hr) || browser == nullptr) {
                status = withHresult(kNoCore, platform::failed(hr) ? hr : platform::S_OK);
                return;
            }
            webView = std::move(browser);
            std::shared_ptr<WebViewSettings> settings;
            // Settings are optional: without them, or if one is refused, the browser is still
            // used. They are sent before the first address.
            if (platform::succeeded(webView->getSettings(settings)) && settings != nullptr) {
                settings->putAreDevToolsEnabled(false);
                settings->putAreDefaultContextMenusEnabled(true);
                settings->putIsStatusBarEnabled(false);
            }
            // Bounds and visibility set while there was no controller exist only in the fields
            // until this point.
            applyBounds();
            applyVisibility();
            if (!pendingUrl.empty()) navigate(pendingUrl);
            // navigate has already cleared the status or replaced it with an error. The creating
            // text is left only when there was no address, and an error must not be wiped here.
            if (status == kCreating) status.clear();
        }

        void applyBounds() {
            if (controller == nullptr || !runtime_->isWindow(parentWindow)) return;
            // The rectangle is at least one pixel each way: x 10 with width 0 gives the edges 10
            // and 11. applyVisibility keeps such a view hidden.
            controller->putBounds({x, y, x + std::max(width, 1), y + std::max(height, 1)});
        }

        void applyVisibility() {
            if (controller == nullptr) return;
            // A side of 0 or 1 counts as collapsed, because applyBounds turns 0 into 1. With width
            // 300 and height 0 the browser stays hidden even when visible is true.
            controller->putIsVisible(visible && width > 1 && height > 1);
        }

        std::shared_ptr<WebViewRuntime> runtime_;
    };

    // The state has to be owned by a shared_ptr, since weak_from_this gives an empty pointer
    // otherwise and completions would find nothing.
    explicit Impl(std::shared_ptr<WebViewRuntime> runtime) : state(std::make_shared<State>(std::move(runtime))) {}

    std::shared_ptr<State> state;
};

WebViewPanel::WebViewPanel() : WebViewPanel(desktopWebViewRuntime()) {}

WebViewPanel::WebViewPanel(std::shared_ptr<WebViewRuntime> runtime)
    : impl_(std::make_unique<Impl>(std::move(runtime))) {}

// Closes the browser explicitly instead of relying on the last reference to the state going away
// here.
WebViewPanel::~WebViewPanel() { impl_->state->detach(); }

bool WebViewPanel::attach(WindowHandle parent, const std::filesystem::path& userDataFolder) {
    return impl_->state->attach(parent, userDataFolder);
}

void WebViewPanel::detach() { impl_->state->detach(); }

bool WebViewPanel::navigate(std::string_view address) { return impl_->state->navigate(address); }

// True once the browser object is there; it does not tell whether a page has loaded.
bool WebViewPanel::isReady() const { return impl_->state->webView != nullptr; }

void WebViewPanel::setBounds(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    impl_->state->setBounds(x, y, width, height);
}

void WebViewPanel::setVisible(bool visible) { impl_->state->setVisible(visible); }

// Refers to the live text, which later calls and completions change; it is valid only as long as
// the panel.
const std::string& WebViewPanel::statusText() const { return impl_->state->status; }

}  // namespace native_ui
