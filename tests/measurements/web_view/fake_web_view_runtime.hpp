#pragma once
// A browser runtime in memory: it records every call in one log, keeps the completions it was
// given until the test delivers them, and fails where the test says.
#include "native_ui/web_view/web_view_runtime.hpp"

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace native_ui::testing {

using platform::HRESULT;
using platform::S_OK;

struct FakeWebViewLog {
    std::vector<std::string> calls;
};

class FakeWebViewSettings final : public WebViewSettings {
public:
    explicit FakeWebViewSettings(std::shared_ptr<FakeWebViewLog> log) : log_(std::move(log)) {}
    HRESULT putAreDevToolsEnabled(bool on) override { return put("devtools", on); }
    HRESULT putAreDefaultContextMenusEnabled(bool on) override { return put("context-menus", on); }
    HRESULT putIsStatusBarEnabled(bool on) override { return put("status-bar", on); }

private:
    HRESULT put(const char* name, bool on) {
        log_->calls.push_back(std::string("setting ") + name + (on ? " on" : " off"));
        return S_OK;
    }
    std::shared_ptr<FakeWebViewLog> log_;
};

class FakeWebViewBrowser final : public WebViewBrowser {
public:
    explicit FakeWebViewBrowser(std::shared_ptr<FakeWebViewLog> log)
        : log_(log), settings_(std::make_shared<FakeWebViewSettings>(log)) {}
    HRESULT getSettings(std::shared_ptr<WebViewSettings>& settings) override {
        settings = settings_;
        return S_OK;
    }
    HRESULT navigate(std::string_view address) override {
        log_->calls.push_back("navigate " + std::string(address));
        return navigateResult;
    }

    HRESULT navigateResult = S_OK;

private:
    std::shared_ptr<FakeWebViewLog> log_;
    std::shared_ptr<FakeWebViewSettings> settings_;
};

class FakeWebViewController final : public WebViewController {
public:
    explicit FakeWebViewController(std::shared_ptr<FakeWebViewLog> log) : log_(std::move(log)) {
        browser = std::make_shared<FakeWebViewBrowser>(log_);
    }
    HRESULT getCoreWebView(std::shared_ptr<WebViewBrowser>& out) override {
        if (coreYieldsBrowser) out = browser;
        return coreResult;
    }
    HRESULT putBounds(const WebViewRect& r) override {
        log_->calls.push_back("bounds " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
                              std::to_string(r.right) + " " + std::to_string(r.bottom));
        return S_OK;
    }
    HRESULT putIsVisible(bool visible) override {
        log_->calls.push_back(visible ? "visible on" : "visible off");
        return S_OK;
    }
    HRESULT close() override {
        log_->calls.push_back("close");
        return S_OK;
    }

    std::shared_ptr<FakeWebViewBrowser> browser;
    HRESULT coreResult = S_OK;
    bool coreYieldsBrowser = true;

private:
    std::shared_ptr<FakeWebViewLog> log_;
};

class FakeWebViewEnvironment final : public WebViewEnvironment {
public:
    explicit FakeWebViewEnvironment(std::shared_ptr<FakeWebViewLog> log) : log_(std::move(log)) {}
    HRESULT createController(WindowHandle parent, ControllerCompletion completion) override {
        log_->calls.push_back("create controller in " + std::to_string(parent));
        if (platform::succeeded(controllerStart)) controllerCompletions.push_back(std::move(completion));
        return controllerStart;
    }

    HRESULT controllerStart = S_OK;
    std::vector<ControllerCompletion> controllerCompletions;

private:
    std::shared_ptr<FakeWebViewLog> log_;
};

class FakeWebViewRuntime final : public WebViewRuntime {
public:
    HRESULT availableBrowserVersion(std::string& version) override {
        version = "fake 1.0";
        return versionResult;
    }
    HRESULT createEnvironment(const std::filesystem::path& folder, EnvironmentCompletion completion) override {
        log->calls.push_back("create environment in " + folder.filename().string());
        if (platform::succeeded(environmentStart)) environmentCompletions.push_back(std::move(completion));
        return environmentStart;
    }
    bool isWindow(WindowHandle window) override { return windows.count(window) != 0; }

    // Delivers the oldest environment completion still held.
    void completeEnvironment(HRESULT result, std::shared_ptr<WebViewEnvironment> made) {
        auto completion = std::move(environmentCompletions.front());
        environmentCompletions.erase(environmentCompletions.begin());
        completion(result, std::move(made));
    }

    std::shared_ptr<FakeWebViewLog> log = std::make_shared<FakeWebViewLog>();
    std::set<WindowHandle> windows;
    HRESULT versionResult = S_OK;
    HRESULT environmentStart = S_OK;
    std::vector<EnvironmentCompletion> environmentCompletions;
};

}  // namespace native_ui::testing
