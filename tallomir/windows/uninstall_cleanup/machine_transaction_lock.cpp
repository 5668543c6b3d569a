#include "tallomir/windows/uninstall_cleanup/machine_transaction_lock.hpp"

#include <mutex>
#include <optional>
#include <thread>

namespace tallomir::windows {
namespace {

// This process's one handle to the mutex, open until the process ends, and how often its
// owning thread took it.
struct ProcessHold {
    std::mutex guard;
    platform::NamedObject mutex;
    std::thread::id owner;
    std::uint32_t depth = 0;
};

ProcessHold& processHold() {
    static ProcessHold hold;
    return hold;
}

}  // namespace

MachineTransactionLock MachineTransactionLock::acquire() {
    MachineTransactionLock lock;
    ProcessHold& hold = processHold();
    std::lock_guard guard(hold.guard);
    if (hold.depth > 0) {
        if (hold.owner != std::this_thread::get_id()) return lock;
        ++hold.depth;
        lock.owned_ = true;
        return lock;
    }
    // A new handle when none is open, or the machine (the platform root) changed meanwhile.
    const auto backing = platform::namedObjectPath(kMachineTransactionMutexName);
    if (!hold.mutex.isOpen() || !backing || hold.mutex.backingFile() != *backing) {
        auto mutex = platform::createMutex(kMachineTransactionMutexName, false, kMachineTransactionMutexSddl);
        if (!mutex) return lock;
        hold.mutex = std::move(*mutex);
    }
    const std::uint32_t answer = hold.mutex.wait(0);
    if (answer != platform::WAIT_OBJECT_0 && answer != platform::WAIT_ABANDONED) return lock;
    hold.owner = std::this_thread::get_id();
    hold.depth = 1;
    lock.owned_ = true;
    lock.abandoned_ = answer == platform::WAIT_ABANDONED;
    return lock;
}

MachineTransactionLock::MachineTransactionLock(MachineTransactionLock&& other) noexcept
    : owned_(other.owned_), abandoned_(other.abandoned_) {
    other.owned_ = false;
}

MachineTransactionLock& MachineTransactionLock::operator=(MachineTransactionLock&& other) noexcept {
    if (this != &other) {
        release();
        owned_ = other.owned_;
        abandoned_ = other.abandoned_;
        other.owned_ = false;
    }
    return *this;
}

MachineTransactionLock::~MachineTransactionLock() { release(); }

void MachineTransactionLock::release() {
    if (!owned_) return;
    owned_ = false;
    ProcessHold& hold = processHold();
    std::lock_guard guard(hold.guard);
    if (hold.depth == 0 || --hold.depth > 0) return;
    // The handle stays open: closing it here would also end a hold another handle of this
    // thread has on the same mutex (the entry's).
    hold.mutex.release();
}

}  // namespace tallomir::windows
