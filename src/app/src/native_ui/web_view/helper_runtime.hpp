#pragma once
// The browser runtime of this desktop: our helper program (a WebKitGTK browser), started on the
// first environment asked for and driven over a pipe. On X11 the helper's view is a child window
// of the given parent, kept at the panel's rectangle. Completions arrive as messages that
// `dispatchMessages` reads without blocking (or waiting at most as long as asked). A helper that
// dies fails every creation under way and every later call with ERROR_BROKEN_PIPE; the next
// environment starts a new one.
//
// UI thread only.
#include "native_ui/web_view/web_view_runtime.hpp"
#include "platform/pipes.hpp"
#include "platform/process.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace native_ui {

struct HelperRuntimeOptions {
    // The helper program; empty: "zemb-webview-helper" beside the running program.
    std::filesystem::path helperProgram;
    // PEM authorities trusted besides the system's (a local test site); empty for none.
    std::filesystem::path trustedAuthorities;
};

// The end of one page load, as the helper reports it.
struct WebViewPageLoad {
    bool succeeded = false;
    std::string address;
    std::string reason;  // why it failed; empty on success
};

class HelperRuntime : public WebViewRuntime, public std::enable_shared_from_this<HelperRuntime> {
public:
    explicit HelperRuntime(HelperRuntimeOptions options = {});
    // Closes the pipe, which ends the helper; ends it outright if it does not go at once.
    ~HelperRuntime() override;

    HRESULT availableBrowserVersion(std::string& version) override;
    HRESULT createEnvironment(const std::filesystem::path& userDataFolder, EnvironmentCompletion completion) override;
    bool isWindow(WindowHandle window) override;

    // Reads what the helper sent, waiting at most `wait` for the first bytes, and runs the
    // completions that arrived.
    void dispatchMessages(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    // True while a creation waits for its answer or messages wait for room in the pipe.
    bool awaitingAnswers() const {
        return !environmentsUnderWay_.empty() || !controllersUnderWay_.empty() || !outbox_.empty();
    }
    // The latest page loads reported, oldest first.
    const std::vector<WebViewPageLoad>& pageLoads() const { return pageLoads_; }  // read by tests
    // The helper's process id; 0 while none runs.
    platform::ProcessId helperProcessId() const { return helper_.pid(); }  // read by tests

    // Sends one message to the running helper; a failure when it is gone. For the runtime's objects.
    HRESULT send(std::uint64_t helperEpoch, const std::vector<std::string>& fields);
    HRESULT createController(std::uint64_t helperEpoch, std::uint64_t environmentId, WindowHandle parent,
                             ControllerCompletion completion);

private:
    HRESULT startHelper();
    void flushOutbox();
    void helperGone();
    void handleLine(const std::vector<std::string>& fields);

    HelperRuntimeOptions options_;
    platform::ChildProcess helper_;
    platform::PipeEnd pipe_;
    std::string inbox_;
    std::string outbox_;
    // Counts helper starts, so that objects of an ended helper fail instead of talking to the next.
    std::uint64_t epoch_ = 0;
    bool running_ = false;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, EnvironmentCompletion> environmentsUnderWay_;
    std::map<std::uint64_t, ControllerCompletion> controllersUnderWay_;
    std::vector<WebViewPageLoad> pageLoads_;
};

// The process's own runtime on the helper beside the program, made on first use.
std::shared_ptr<WebViewRuntime> desktopWebViewRuntime();

}  // namespace native_ui
