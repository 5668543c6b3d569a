// The table of guarded views and the bus-error handler that repairs faults inside them.
//
// Why zero pages and not a jump out of the faulting code: the faulting reader may be the audio
// engine's real-time thread in the middle of a copy, and unwinding it from a signal handler would
// leave its state half-written. Covering the view with zeros lets the copy finish; every reader
// of these files already refuses a record whose header, size or sequence does not check out,
// and zeros never pass those checks. The mapping call is made through syscall() so that no
// sanitizer or library wrapper runs inside the handler.
#include "platform/mapping_guard.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace platform {
namespace {

// Enough for every view a process of ours holds at once (a few per endpoint and feed).
constexpr std::size_t kGuardSlots = 4096;

struct GuardSlot {
    std::atomic<std::uint32_t> claimed{0};
    std::atomic<std::uintptr_t> begin{0};  // 0 while the slot shows no view
    std::atomic<std::size_t> bytes{0};
    std::atomic<int> protection{0};
    std::atomic<std::uint32_t> damaged{0};
};

GuardSlot guardSlots[kGuardSlots];
struct sigaction previousBusAction {};
std::once_flag handlerInstalled;

// A fault nobody here owns: whoever handled SIGBUS before decides.
void passOnBusError(int signal, siginfo_t* info, void* context) {
    if ((previousBusAction.sa_flags & SA_SIGINFO) != 0 && previousBusAction.sa_sigaction != nullptr) {
        previousBusAction.sa_sigaction(signal, info, context);
        return;
    }
    if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
        previousBusAction.sa_handler(signal);
        return;
    }
    // The default action: a fault raised by the hardware repeats on return and ends the process;
    // a sent one is sent again.
    ::signal(signal, SIG_DFL);
    if (info->si_code <= 0) ::raise(signal);
}

void onBusError(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const bool repaired = info->si_code > 0 && repairGuardedMappingFault(info->si_addr);
    errno = savedErrno;
    if (repaired) return;
    passOnBusError(signal, info, context);
}

void installBusErrorHandler() {
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    // On the alternate stack where a thread has one: the faulting thread may be short of stack.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previousBusAction);
}

GuardSlot* slotOf(MappingGuardId id) {
    if (id < 0 || static_cast<std::size_t>(id) >= kGuardSlots) return nullptr;
    return &guardSlots[id];
}

}  // namespace

MappingGuardId guardMapping(void* address, std::size_t bytes, int protection) {
    if (address == nullptr || bytes == 0) return -1;
    std::call_once(handlerInstalled, installBusErrorHandler);
    for (std::size_t index = 0; index < kGuardSlots; ++index) {
        GuardSlot& slot = guardSlots[index];
        std::uint32_t free = 0;
        if (!slot.claimed.compare_exchange_strong(free, 1)) continue;
        slot.bytes.store(bytes);
        slot.protection.store(protection);
        slot.damaged.store(0);
        slot.begin.store(reinterpret_cast<std::uintptr_t>(address));
        return static_cast<MappingGuardId>(index);
    }
    return -1;
}

void releaseMappingGuard(MappingGuardId id) {
    GuardSlot* slot = slotOf(id);
    if (slot == nullptr) return;
    slot->begin.store(0);
    slot->bytes.store(0);
    slot->damaged.store(0);
    slot->claimed.store(0);
}

bool mappingDamaged(MappingGuardId id) {
    const GuardSlot* slot = slotOf(id);
    return slot != nullptr && slot->damaged.load(std::memory_order_acquire) != 0;
}

void markMappingWhole(MappingGuardId id) {
    if (GuardSlot* slot = slotOf(id)) slot->damaged.store(0);
}

bool repairGuardedMappingFault(const void* faultAddress) {
    const auto address = reinterpret_cast<std::uintptr_t>(faultAddress);
    for (GuardSlot& slot : guardSlots) {
        const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        if (begin == 0 || address < begin) continue;
        const std::size_t bytes = slot.bytes.load(std::memory_order_acquire);
        if (address - begin >= bytes) continue;
        // Marked first: a reader on another thread that sees the zeros then sees the mark.
        slot.damaged.store(1);
        const long replaced = ::syscall(SYS_mmap, begin, bytes, slot.protection.load(),
                                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        return replaced != -1;
    }
    return false;
}

}  // namespace platform
