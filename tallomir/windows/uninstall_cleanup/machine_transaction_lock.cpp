#include "tallomir/windows/uninstall_cleanup/machine_transaction_lock.hpp"

#include "platform/security.hpp"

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

// Creates the mutex or opens the existing one with only the rights its descriptor grants the
// administrators (waiting and releasing): opening it for every right would be refused, and a
// second configurator could then never take over a lock whose owner was killed.
platform::Result<platform::NamedObject> openOrCreateMutex() {
    constexpr std::uint32_t kAccess = platform::SYNCHRONIZE | platform::MUTEX_MODIFY_STATE;
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto existing = platform::openNamedObject(platform::ObjectKind::Mutex, kMachineTransactionMutexName, kAccess);
        if (existing || existing.code() != platform::ERROR_FILE_NOT_FOUND) return existing;
        auto created = platform::createMutex(kMachineTransactionMutexName, false, kMachineTransactionMutexSddl);
        // Another process created it in between: open theirs.
        if (created || created.code() != platform::ERROR_ACCESS_DENIED) return created;
    }
    return platform::Status::failure(platform::ERROR_ACCESS_DENIED);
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
        auto mutex = openOrCreateMutex();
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
