#pragma once
// Guarded mappings: views of files that another process may shorten at any moment.
//
// On Windows a file with a mapped view cannot be shortened; here any process that may write the
// file can truncate it, and the next touch of a page past the new end raises SIGBUS. Every view
// the layer maps is registered here. A bus error inside a registered view is repaired in place:
// the whole view is covered with private zero pages of the same protection, and the view is
// marked damaged. The reader that faulted goes on with zeros (which fail every header, size and
// sequence check), and the view's owner maps the file again on its own thread when it notices.
// A fault outside every registered view goes to whoever handled SIGBUS before.
//
// Threads: registering and releasing on any non-real-time thread; damaged() on any thread,
// the real-time one included (one atomic load). The handler takes no lock and allocates nothing.

#include <cstddef>
#include <cstdint>

namespace platform {

// One registration; -1 when none.
using MappingGuardId = std::int32_t;

// Registers [address, address + bytes), mapped with `protection` (PROT_* bits), and installs the
// process's bus-error handler on first use. -1 when the table of guarded views is full.
MappingGuardId guardMapping(void* address, std::size_t bytes, int protection);

// Forgets a registration; called before the view is unmapped.
void releaseMappingGuard(MappingGuardId id);

// Whether a fault has replaced the view's pages with zeros since it was registered or last
// marked whole.
bool mappingDamaged(MappingGuardId id);

// Clears the mark before the owner maps the file again over the same addresses, so that a fault
// in the new pages marks it anew.
void markMappingWhole(MappingGuardId id);

// For the process's own fault handler (crash_signals): repairs a bus error at `faultAddress`
// when it lies in a guarded view; false when it does not (the fault is someone else's).
bool repairGuardedMappingFault(const void* faultAddress);

}  // namespace platform
