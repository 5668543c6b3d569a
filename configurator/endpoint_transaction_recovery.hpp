#pragma once
// What an interrupted command left on the machine's endpoints, recovered before any other
// elevated command runs: every endpoint whose transaction journal (or suspended runtime record)
// is still in the transactions folder gets the recovery a new detach of it would run first.
//
// Threads: the command's thread, under the machine transaction lock.

#include <string>
#include <string_view>
#include <vector>

namespace tallomir::windows {

// Recovers every endpoint with something left in the transactions folder; the ids whose
// recovery failed (their journal stays and blocks their own commands).
std::vector<std::string> recoverInterruptedEndpointTransactions();

}  // namespace tallomir::windows
