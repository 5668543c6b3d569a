#pragma once
// The machine-wide transaction lock every mutating configurator command holds, so that one
// configurator process at a time changes endpoints, journals and registrations. The mutex is
// recursive: a command that already holds it (the entry) and a step that takes it again (the
// uninstall cleanup) share one ownership, counted in this process, so that the inner release
// never frees the outer hold. It is tried once and never waited for; an abandoned mutex (its
// owner died) is taken over.
//
// Threads: owned by the thread that took it.

#include "platform/named_objects.hpp"

#include <cstdint>
#include <string_view>

namespace tallomir::windows {

inline constexpr std::string_view kMachineTransactionMutexName = "Global\\TallomirMachineTransaction";
inline constexpr std::string_view kMachineTransactionMutexSddl = "D:P(A;;0x00100001;;;SY)(A;;0x00100001;;;BA)";

class MachineTransactionLock {
public:
    // Tries the lock once; `owned()` says whether this holder has it.
    static MachineTransactionLock acquire();
    MachineTransactionLock() = default;
    MachineTransactionLock(MachineTransactionLock&& other) noexcept;
    MachineTransactionLock& operator=(MachineTransactionLock&& other) noexcept;
    MachineTransactionLock(const MachineTransactionLock&) = delete;
    MachineTransactionLock& operator=(const MachineTransactionLock&) = delete;
    ~MachineTransactionLock();

    bool owned() const { return owned_; }
    bool abandoned() const { return abandoned_; }

private:
    void release();
    bool owned_ = false;
    bool abandoned_ = false;
};

}  // namespace tallomir::windows
