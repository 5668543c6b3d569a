// Takes the machine transaction lock, says so through the event named first, and holds the lock
// until the event named second is set or the process is killed.
//
//   configurator_lock_holder <held event> <release event>
#include "platform/named_objects.hpp"
#include "tallomir/windows/uninstall_cleanup/machine_transaction_lock.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    auto held = platform::createEvent(argv[1], true, false);
    auto release = platform::createEvent(argv[2], true, false);
    if (!held || !release) return 3;
    auto lock = tallomir::windows::MachineTransactionLock::acquire();
    if (!lock.owned()) return 4;
    held->set();
    release->wait(platform::INFINITE);
    return 0;
}
