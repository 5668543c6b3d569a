#pragma once
// "--self-test": loads the object library this configurator would deploy into its own process and
// checks that each of the three classes comes up as the audio engine expects (class factory,
// object, registration properties with flags 13 and one interface, the three processing
// interfaces). Prints one JSON report; exit 0 when every check passes, 42 otherwise. Touches no
// registry value, endpoint or file.
//
// Threads: the entry's thread, in the process's COM apartment.

#include "platform/com/guid.hpp"

#include <filesystem>
#include <ostream>

namespace tallomir::windows {

inline constexpr int kSelfTestFailed = 42;

// Loads the library, creates the class and checks it; the library is unloaded again.
bool validateApoClass(const std::filesystem::path& library, const platform::com::CLSID& clsid);
// validateApoClass for Stream, Mode and Endpoint in that order; false at the first that fails.
bool createsEveryApoClass(const std::filesystem::path& library);
// The deployed library beside the configurator, or an empty path when none exists.
std::filesystem::path deployedApoModulePath();
// The report for `library` (empty: none found) on `output`; the exit code.
int runSelfTest(const std::filesystem::path& library, std::ostream& output);

}  // namespace tallomir::windows
