/*
 * Drives a browser that lives in a separate helper process, over a duplex pipe carrying one-line
 * messages. Creating an environment starts the helper if none runs; a creation stores its
 * completion under a new id, and the answer read by dispatchMessages finds it by that id. The
 * environment, controller, browser and settings objects are thin proxies that turn calls into
 * messages and pass them to HelperRuntime::send. Each proxy carries the epoch of the helper it was
 * made for, so it fails once that helper has ended. Answers arrive only while dispatchMessages is
 * being called, so its caller has to keep calling it until awaitingAnswers turns false.
 */
#include "native_ui/web_view/helper_runtime.hpp"

#include "native_ui/web_view/helper_protocol.hpp"
#include "platform/desktop_windows.hpp"

#include <cstdlib>
#include <system_error>
#include <utility>

namespace native_ui {

namespace {

namespace protocol = webview_protocol;

// Looked up in the folder of the running executable, not on the search path.
constexpr const char* kHelperFileName = "zemb-webview-helper";
// Asked politely (its pipe closed), the helper ends at once; this only bounds a helper that hangs.
constexpr std::chrono::milliseconds kHelperExitGrace{1000};
constexpr std::size_t kPageLoadsKept = 32;

// The single code for a lost helper, whether the runtime is destroyed, the helper has ended or the
// proxy belongs to an earlier one.
HRESULT helperGoneCode() { return platform::hresultFromWin32(platform::ERROR_BROKEN_PIPE); }

// Gives an empty path when the program's own location cannot be read; availableBrowserVersion then
// reports the file as not found.
std::filesystem::path defaultHelperProgram() {
    auto self = platform::currentExecutablePath();
    if (!self) return {};
    return self->parent_path() / kHelperFileName;
}

// Reads the hexadecimal code of a "failed" answer: "80070002" gives 0x80070002. Empty text,
// trailing characters, zero and values above 32 bits become E_FAIL, so a failed answer carrying
// code 0 is not taken for S_OK. The upper limit matters where unsigned long has 64 bits.
HRESULT parseHresult(const std::string& text) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    if (text.empty() || end == nullptr || *end != '\0' || value == 0 || value > 0xFFFFFFFFul) return platform::E_FAIL;
    return static_cast<HRESULT>(static_cast<std::uint32_t>(value));
}

// The objects handed to the panel name their counterpart in the helper by id. They hold the
// runtime weakly: once it is gone every call fails quietly.
class HelperSettings final : public WebViewSettings {
public:
    HelperSettings(std::weak_ptr<HelperRuntime> runtime, std::uint64_t epoch, std::uint64_t id)
        : runtime_(std::move(runtime)), epoch_(epoch), id_(id) {}
    HRESULT putAreDevToolsEnabled(bool enabled) override { return put("devtools", enabled); }
    HRESULT putAreDefaultContextMenusEnabled(bool enabled) override { return put("context-menus", enabled); }
    HRESULT putIsStatusBarEnabled(bool enabled) override { return put("status-bar", enabled); }

private:
    // S_OK means the message was accepted for sending; the protocol has no answer to a setting.
    HRESULT put(const char* name, bool enabled) {
        auto runtime = runtime_.lock();
        if (!runtime) return helperGoneCode();
        return runtime->send(epoch_, {"setting", std::to_string(id_), name, enabled ? "1" : "0"});
    }
    std::weak_ptr<HelperRuntime> runtime_;
    // The helper start this object belongs to. An object made at epoch 1 fails in send once a
    // restart has made the runtime's epoch 2, even though a helper is running again.
    std::uint64_t epoch_;
    std::uint64_t id_;
};

class HelperBrowser final : public WebViewBrowser {
public:
    // The weak pointer is copied, not moved, because the settings object built in the same
    // initializer list needs it too.
    HelperBrowser(std::weak_ptr<HelperRuntime> runtime, std::uint64_t epoch, std::uint64_t id)
        : runtime_(runtime), epoch_(epoch), id_(id), settings_(std::make_shared<HelperSettings>(runtime, epoch, id)) {}
    HRESULT getSettings(std::shared_ptr<WebViewSettings>& settings) override {
        // The same settings object is handed out on each call; it shares this browser's id, since
        // the helper addresses settings by controller.
        settings = settings_;
        return platform::S_OK;
    }
    // Success says nothing about the page. How the load ended comes later as a "load" line, which
    // handleLine records in the page loads.
    HRESULT navigate(std::string_view address) override {
        auto runtime = runtime_.lock();
        if (!runtime) return helperGoneCode();
        return runtime->send(epoch_, {"navigate", std::to_string(id_), std::string(address)});
    }

private:
    std::weak_ptr<HelperRuntime> runtime_;
    std::uint64_t epoch_;
    std::uint64_t id_;
    std::shared_ptr<HelperSettings> settings_;
};

// Stands for one browser view in the helper. The browser and settings objects it owns use the same
// id, so after close their messages name a controller the helper was told to close.
class HelperController final : public WebViewController {
public:
    HelperController(std::weak_ptr<HelperRuntime> runtime, std::uint64_t epoch, std::uint64_t id)
        : runtime_(runtime), epoch_(epoch), id_(id), browser_(std::make_shared<HelperBrowser>(runtime, epoch, id)) {}
    // Releasing the last reference closes the browser, as the panel may drop a controller whose
    // creation it no longer wants.
    ~HelperController() override {
        // An explicit close has already sent the message, so the destructor must not send a second
        // one for the same id.
        if (!closed_) close();
    }
    HRESULT getCoreWebView(std::shared_ptr<WebViewBrowser>& browser) override {
        browser = browser_;
        return platform::S_OK;
    }
    // The message carries the four edges, not a position and a size.
    HRESULT putBounds(const WebViewRect& r) override {
        return send({"bounds", std::to_string(id_), std::to_string(r.left), std::to_string(r.top),
                     std::to_string(r.right), std::to_string(r.bottom)});
    }
    HRESULT putIsVisible(bool visible) override { return send({"visible", std::to_string(id_), visible ? "1" : "0"}); }
    HRESULT close() override {
        // Set before sending, so that a close that fails is not tried again by the destructor.
        closed_ = true;
        return send({"close", std::to_string(id_)});
    }

private:
    HRESULT send(const std::vector<std::string>& fields) {
        auto runtime = runtime_.lock();
        if (!runtime) return helperGoneCode();
        return runtime->send(epoch_, fields);
    }
    std::weak_ptr<HelperRuntime> runtime_;
    std::uint64_t epoch_;
    std::uint64_t id_;
    bool closed_ = false;
    std::shared_ptr<HelperBrowser> browser_;
};

class HelperEnvironment final : public WebViewEnvironment {
public:
    HelperEnvironment(std::weak_ptr<HelperRuntime> runtime, std::uint64_t epoch, std::uint64_t id)
        : runtime_(std::move(runtime)), epoch_(epoch), id_(id) {}
    // Tells the helper to drop its counterpart. This also covers an environment whose completion
    // did not keep it, as the last reference then goes right after the call.
    ~HelperEnvironment() override {
        if (auto runtime = runtime_.lock()) runtime->send(epoch_, {"release-environment", std::to_string(id_)});
    }
    HRESULT createController(WindowHandle parent, ControllerCompletion completion) override {
        auto runtime = runtime_.lock();
        if (!runtime) return helperGoneCode();
        // Goes through the runtime rather than send, because the completion has to be stored until
        // the helper answers.
        return runtime->createController(epoch_, id_, parent, std::move(completion));
    }

private:
    std::weak_ptr<HelperRuntime> runtime_;
    std::uint64_t epoch_;
    std::uint64_t id_;
};

}  // namespace

HelperRuntime::HelperRuntime(HelperRuntimeOptions options) : options_(std::move(options)) {
    if (options_.helperProgram.empty()) options_.helperProgram = defaultHelperProgram();
}

// Closing the pipe is the request to end, so it comes before the wait. If the wait fails or runs
// out after one second, the helper is killed and then waited for, so that no ended child is left
// uncollected. Completions still under way are dropped without being called.
HelperRuntime::~HelperRuntime() {
    pipe_.close();
    if (helper_.pid() != 0 && !helper_.exitStatus()) {
        auto waited = helper_.wait(kHelperExitGrace);
        if (!waited || *waited == platform::WaitResult::TimedOut) {
            helper_.kill();
            helper_.waitForExit();
        }
    }
}

// Checks that the helper could be started, without starting it. The version text is built from the
// file name, for example "WebKitGTK (zemb-webview-helper)", and is left untouched on failure.
HRESULT HelperRuntime::availableBrowserVersion(std::string& version) {
    std::error_code error;
    const auto status = std::filesystem::status(options_.helperProgram, error);
    if (options_.helperProgram.empty() || error || !std::filesystem::is_regular_file(status)) {
        return platform::hresultFromWin32(platform::ERROR_FILE_NOT_FOUND);
    }
    // The helper draws into X11 windows; without an X display there is nothing to show it in.
    if (!platform::desktopAvailable()) return platform::hresultFromWin32(platform::ERROR_NOT_SUPPORTED);
    version = "WebKitGTK (" + options_.helperProgram.filename().string() + ")";
    return platform::S_OK;
}

// Asks the desktop anew on each call, so a window that has closed since the last check is noticed.
bool HelperRuntime::isWindow(WindowHandle window) {
    return window != 0 && platform::describeDesktopWindow(window).has_value();
}

HRESULT HelperRuntime::createEnvironment(const std::filesystem::path& userDataFolder,
                                         EnvironmentCompletion completion) {
    // Also true after a helper was lost, which is how the next environment brings up a new one.
    if (!running_) {
        if (const HRESULT hr = startHelper(); platform::failed(hr)) return hr;
    }
    // Environments and controllers draw from one counter that is not reset when a helper restarts,
    // so a new object does not take the id of an old one.
    const std::uint64_t id = nextId_++;
    environmentsUnderWay_.emplace(id, std::move(completion));
    const HRESULT hr = send(epoch_, {"environment", std::to_string(id), userDataFolder.string()});
    // The caller learns of this failure from the return value. Without the erase, its completion
    // would also be called when the helper's end is handled.
    if (platform::failed(hr)) environmentsUnderWay_.erase(id);
    return hr;
}

HRESULT HelperRuntime::createController(std::uint64_t helperEpoch, std::uint64_t environmentId, WindowHandle parent,
                                        ControllerCompletion completion) {
    // The environment id means something only to the helper that created it, so a request from an
    // earlier epoch is refused before anything is stored.
    if (helperEpoch != epoch_ || !running_) return helperGoneCode();
    const std::uint64_t id = nextId_++;
    controllersUnderWay_.emplace(id, std::move(completion));
    const HRESULT hr =
        send(helperEpoch, {"controller", std::to_string(id), std::to_string(environmentId), std::to_string(parent)});
    if (platform::failed(hr)) controllersUnderWay_.erase(id);
    return hr;
}

// Queues the message behind those still waiting and writes what the pipe takes. S_OK therefore
// means queued or written, not carried out.
HRESULT HelperRuntime::send(std::uint64_t helperEpoch, const std::vector<std::string>& fields) {
    if (helperEpoch != epoch_ || !running_) return helperGoneCode();
    outbox_ += protocol::encodeLine(fields);
    flushOutbox();
    // flushOutbox may just have found the pipe broken, so the state is read again.
    return running_ ? platform::S_OK : helperGoneCode();
}

HRESULT HelperRuntime::startHelper() {
    auto pipe = platform::createDuplexPipe();
    if (!pipe) return platform::hresultFromWin32(pipe.code());
    platform::SpawnOptions spawn;
    spawn.program = options_.helperProgram;
    spawn.arguments = {"--pipe", "3"};
    if (!options_.trustedAuthorities.empty()) {
        spawn.arguments.insert(spawn.arguments.end(), {"--trust", options_.trustedAuthorities.string()});
    }
    // The child's end of the pipe becomes descriptor 3 there, matching the "--pipe 3" argument;
    // the two must change together.
    spawn.descriptors = {{3, pipe->theirs.descriptor()}};
    // The view is embedded in an X11 window, also under a Wayland session's X server.
    spawn.environment = {{"GDK_BACKEND", std::string("x11")}};
    auto child = platform::spawnProcess(spawn);
    if (!child) return platform::hresultFromWin32(child.code());
    helper_ = std::move(*child);
    pipe_ = std::move(pipe->ours);
    // A partial line left by the previous helper would otherwise be joined to the first line of
    // the new one.
    inbox_.clear();
    outbox_.clear();
    // Raised only after a successful start; from here on the objects of earlier helpers are
    // refused.
    ++epoch_;
    running_ = true;
    return platform::S_OK;
}

void HelperRuntime::flushOutbox() {
    while (running_ && !outbox_.empty()) {
        auto written = pipe_.writeSome(outbox_);
        if (!written) {
            helperGone();
            return;
        }
        // A full pipe keeps the rest for the next dispatch rather than stalling the caller.
        if (*written == 0) return;
        outbox_.erase(0, *written);
    }
}

// Ends the helper for good and resets the process object, so its id reads 0 and a second call does
// nothing more. Completions are not called here, because this can run inside send, in the middle
// of a caller's own request; the next pass through dispatchMessages fails them.
void HelperRuntime::helperGone() {
    running_ = false;
    pipe_.close();
    outbox_.clear();
    if (helper_.pid() != 0) {
        if (!helper_.exitStatus()) helper_.kill();
        helper_.waitForExit();
        helper_ = platform::ChildProcess();
    }
}

void HelperRuntime::dispatchMessages(std::chrono::milliseconds wait) {
    if (running_) {
        // Waiting requests go out before the read, since the helper cannot answer what it has not
        // received.
        flushOutbox();
        if (running_) {
            auto got = pipe_.readSome(inbox_, wait);
            if (!got) helperGone();
        }
        // Runs even if the read just failed: complete lines already in the inbox are still
        // handled, and a partial last line stays there for the next read.
        const auto lines = protocol::takeBoundedLines(inbox_);
        if (!lines) helperGone();  // not speaking the protocol
        for (const std::string& line : lines.value_or(std::vector<std::string>{})) {
            handleLine(protocol::decodeLine(line));
        }
    }
    // Tested after the lines were handled, because a completion may itself send and find the pipe
    // broken.
    if (running_) return;
    // Everything still under way ends with the helper; the maps are emptied first because a
    // completion may start a new creation.
    auto environments = std::exchange(environmentsUnderWay_, {});
    auto controllers = std::exchange(controllersUnderWay_, {});
    for (auto& [id, completion] : environments) completion(helperGoneCode(), nullptr);
    for (auto& [id, completion] : controllers) completion(helperGoneCode(), nullptr);
}

// Handles one decoded line: "environment 7 ok" completes the creation stored under 7. Lines with
// fewer than three fields, a malformed id, an unknown kind or an id with nothing under way are
// ignored.
void HelperRuntime::handleLine(const std::vector<std::string>& fields) {
    if (fields.size() < 3) return;
    const auto id = protocol::parseId(fields[1]);
    if (!id) return;
    const std::string& kind = fields[0];
    const bool ok = fields[2] == "ok";
    const HRESULT hr = ok ? platform::S_OK : parseHresult(fields.size() > 3 ? fields[3] : std::string());
    if (kind == "environment") {
        auto found = environmentsUnderWay_.find(*id);
        if (found == environmentsUnderWay_.end()) return;
        // Taken out of the map before it is called, because the completion may start another
        // creation or fail one and so change the maps.
        auto completion = std::move(found->second);
        environmentsUnderWay_.erase(found);
        completion(hr, ok ? std::make_shared<HelperEnvironment>(weak_from_this(), epoch_, *id) : nullptr);
    } else if (kind == "controller") {
        auto found = controllersUnderWay_.find(*id);
        if (found == controllersUnderWay_.end()) return;
        auto completion = std::move(found->second);
        controllersUnderWay_.erase(found);
        completion(hr, ok ? std::make_shared<HelperController>(weak_from_this(), epoch_, *id) : nullptr);
    } else if (kind == "load" && fields.size() >= 4) {
        // Only the latest loads are of interest; a long browsing session must not grow this.
        if (pageLoads_.size() >= kPageLoadsKept) pageLoads_.erase(pageLoads_.begin());
        // Loads are kept for all controllers together; the id is checked but not stored. The
        // reason is empty when the line has no fifth field.
        pageLoads_.push_back({fields[2] == "finished", fields[3], fields.size() > 4 ? fields[4] : std::string()});
    }
}

std::shared_ptr<WebViewRuntime> desktopWebViewRuntime() {
    static const std::shared_ptr<HelperRuntime> runtime = std::make_shared<HelperRuntime>();
    return runtime;
}

// One non-blocking round for the shared runtime. True asks the caller to come back, as an answer
// is due or bytes still wait for the pipe. The downcast holds because desktopWebViewRuntime makes
// a HelperRuntime.
bool dispatchWebViewMessages() {
    auto runtime = std::static_pointer_cast<HelperRuntime>(desktopWebViewRuntime());
    runtime->dispatchMessages();
    return runtime->awaitingAnswers();
}

}  // namespace native_ui
