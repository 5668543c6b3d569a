#pragma once
// "--uninstall-cleanup" and "--uninstall-cleanup-elevated": the uninstall step's cleanup.
// The user run surveys the machine and, when something of the object is left, starts an elevated
// copy with "--uninstall-cleanup-elevated" and the log and kept paths, and returns its exit code;
// "--dry-run" only reports. Options: "--log <path>" (the last wins), "--keep <path>" (repeatable).
// The elevated copy gets its arguments as a list, so a path keeps any quote or trailing
// backslash it has.
//
// Exit codes: 0 cleaned, nothing to clean or dry run; 1 unknown or incomplete option; 15 the
// elevated cleanup without administrator rights; 60-65 as the cleanup run reports them; in user
// mode any other code is the elevated copy's own.
//
// Threads: the command's single thread.

#include <ostream>
#include <string>
#include <vector>

namespace tallomir::windows {

inline constexpr int kUninstallArgumentError = 1;
inline constexpr int kUninstallNotElevated = 15;

// `args` is the whole command line, the program name first.
int uninstallCleanupCommand(const std::vector<std::u16string>& args, std::ostream& errors);

}  // namespace tallomir::windows
