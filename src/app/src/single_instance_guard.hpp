#pragma once
// Before the App exists: when another windowed copy runs in this session, let the user switch
// to it (this copy ends) or close it and go on starting. Two copies would overwrite each
// other's settings and switch the System EQ device back and forth.
#include "native_ui/message_box.hpp"
#include "native_ui/single_instance.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zemb {

// What the guard asks of the system; the default one uses the native window services.
class SingleInstanceServices {
public:
    virtual ~SingleInstanceServices() = default;
    virtual std::string ownExecutableName() = 0;
    virtual std::uint32_t currentProcessId() = 0;
    virtual std::uint32_t currentSessionId() = 0;
    virtual std::vector<native_ui::ProcessEntry> listProcessesByExeName(const std::string& name) = 0;
    virtual std::optional<int> showMessageBox(const native_ui::MessageBoxRequest& request) = 0;
    virtual void showSimpleMessageBox(native_ui::MessageBoxKind kind, const std::string& title,
                                      const std::string& text) = 0;
    virtual void bringProcessToFront(std::uint32_t processId) = 0;
    virtual bool closeProcessAndWait(std::uint32_t processId, std::uint32_t timeoutMs) = 0;
};

// How long a running copy gets to close before this one gives up.
inline constexpr std::uint32_t kCloseRunningCopyTimeoutMs = 15000;

// True when this copy is to go on starting; false when it is to end (exit code 0).
bool ensureSingleInstance();
bool ensureSingleInstance(SingleInstanceServices& services);

}  // namespace zemb
