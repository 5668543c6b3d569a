#pragma once
// The uninstall step's cleanup. As the signed-in user it surveys the machine and, when anything
// of the object is left, starts itself elevated and waits. Elevated it takes the object off every
// endpoint, restarts the audio engine once, checks that no endpoint still carries it, removes the
// class registration and finally the machine data folder. Every step writes one log line; the
// exit code tells the package whether the uninstall may go on:
//
//   0  nothing to clean (user run), or cleaned (elevated run)
//   51 the machine transaction lock is held by another configurator
//   60 administrator approval declined            61 the elevated run could not start
//   62 a detach failed                            63 an endpoint still carries the object
//   64 a registration key remains                 65 a survey was incomplete
//
// The elevated run holds the machine transaction lock from its first step to its last, also when
// the user run starts it in place in an already elevated process (the lock is recursive, so the
// configurator's entry may hold it as well).
//
// Threads: the command's single thread.

#include "tallomir/windows/uninstall_cleanup/uninstall_cleanup_platform.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace tallomir::windows {

inline constexpr std::uint32_t kUninstallCleaned = 0;
inline constexpr std::uint32_t kUninstallLockUnavailable = 51;
inline constexpr std::uint32_t kUninstallDeclined = 60;
inline constexpr std::uint32_t kUninstallNotStarted = 61;
inline constexpr std::uint32_t kUninstallDetachFailed = 62;
inline constexpr std::uint32_t kUninstallStillAttached = 63;
inline constexpr std::uint32_t kUninstallUnregisterFailed = 64;
inline constexpr std::uint32_t kUninstallSurveyIncomplete = 65;

struct UninstallCleanupResult {
    std::uint32_t exitCode = kUninstallSurveyIncomplete;
    std::string status;
    std::uint64_t detachedEndpoints = 0;
    bool audioEngineReloaded = false;
    MachineFolderCleanup machineFolder;
};

UninstallCleanupResult runUninstallCleanupElevated(IUninstallCleanupPlatform& platform);
std::uint32_t runUninstallCleanupAsUser(IUninstallCleanupPlatform& platform, IUninstallElevation& elevation);

// "attached=N registered=yes|no unreadable-endpoints=N complete=yes|no".
std::string describeUninstallSurvey(const UninstallSurvey& survey);
// False only when the survey is complete and finds nothing attached, unreadable or registered.
bool uninstallSurveyNeedsWork(const UninstallSurvey& survey);
// Ends the run with `code` and `status`, logged once.
void stopUninstallCleanup(UninstallCleanupResult& result, IUninstallCleanupPlatform& platform, std::uint32_t code,
                          const std::string& status);
// "capture" or "render".
std::string_view uninstallDirectionName(EndpointDirection direction);

}  // namespace tallomir::windows
