#include "single_instance_guard.hpp"

#include "logging/logger.hpp"

namespace zemb {

namespace {

class NativeSingleInstanceServices final : public SingleInstanceServices {
public:
    std::string ownExecutableName() override { return native_ui::ownExecutableName(); }
    std::uint32_t currentProcessId() override { return native_ui::currentProcessId(); }
    std::uint32_t currentSessionId() override { return native_ui::currentSessionId(); }
    std::vector<native_ui::ProcessEntry> listProcessesByExeName(const std::string& name) override {
        return native_ui::listProcessesByExeName(name);
    }
    std::optional<int> showMessageBox(const native_ui::MessageBoxRequest& request) override {
        return native_ui::showMessageBox(request);
    }
    void showSimpleMessageBox(native_ui::MessageBoxKind kind, const std::string& title,
                              const std::string& text) override {
        native_ui::showSimpleMessageBox(kind, title, text);
    }
    void bringProcessToFront(std::uint32_t processId) override { native_ui::bringProcessToFront(processId); }
    bool closeProcessAndWait(std::uint32_t processId, std::uint32_t timeoutMs) override {
        return native_ui::closeProcessAndWait(processId, timeoutMs);
    }
};

constexpr int kSwitchButton = 0;
constexpr int kCloseButton = 1;

}  // namespace

bool ensureSingleInstance() {
    NativeSingleInstanceServices services;
    return ensureSingleInstance(services);
}

bool ensureSingleInstance(SingleInstanceServices& services) {
    const std::string ownName = services.ownExecutableName();
    const std::uint32_t ownPid = services.currentProcessId();
    const std::uint32_t ownSession = services.currentSessionId();
    const std::vector<native_ui::ProcessEntry> candidates = services.listProcessesByExeName(ownName);
    const std::vector<native_ui::ProcessEntry> others =
        native_ui::findOtherInstances(candidates, ownPid, ownSession, ownName);
    if (others.empty()) {
        return true;
    }

    const native_ui::ProcessEntry& running = others.front();
    logging::write(
        LogLevel::Info, "start",
        "Another copy is running (pid " + std::to_string(running.processId) + ", " + running.imagePath + ")");

    native_ui::MessageBoxRequest request;
    request.kind = native_ui::MessageBoxKind::Information;
    request.title = "Zembroline is already running";
    request.text = "Zembroline is already running:\n" + running.imagePath +
                   "\n\nTwo copies at once overwrite each other's settings and switch the System "
                   "EQ device. Switch to the running copy, or close it and start this one?";
    request.buttons = {{kSwitchButton, "Switch to it", true, true},
                       {kCloseButton, "Close it and start this one", false, false}};
    const std::optional<int> answer = services.showMessageBox(request);

    if (answer != kCloseButton) {
        logging::write(LogLevel::Info, "start", "Switched to the running copy; not starting.");
        services.bringProcessToFront(running.processId);
        return false;
    }

    for (const native_ui::ProcessEntry& other : others) {
        if (services.closeProcessAndWait(other.processId, kCloseRunningCopyTimeoutMs)) {
            continue;
        }
        logging::write(LogLevel::Warn, "start", "The running copy did not close; not starting a second one.");
        services.showSimpleMessageBox(native_ui::MessageBoxKind::Warning, "Zembroline is still running",
                                      "The running copy did not close (it may be asking "
                                      "something). Close it, then start Zembroline again.");
        services.bringProcessToFront(other.processId);
        return false;
    }
    logging::write(LogLevel::Info, "start", "Closed the running copy; starting.");
    return true;
}

}  // namespace zemb
