#pragma once
// The diagnostics bundle: one ZIP of a summary text, the program's logs folder (logs, session
// markers, crash dumps) and the machine-wide log folder, saved for the user or for feedback.
#include "diagnostics/session_marker.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

struct DiagnosticsSaveResult {
    bool ok = false;
    std::filesystem::path path;  // the ZIP that was (or was to be) written
    std::string message;         // the status sentence shown to the user
};

namespace diagnostics {

inline constexpr std::uint64_t kBundlePerFileBytes = 67108864;  // 64 MiB
inline constexpr std::uint64_t kBundleTotalBytes = 268435456;   // 256 MiB

// The summary text: build, system, folders, earlier runs that did not end normally, `extra`.
std::string writeSummary(const std::vector<PreviousSession>& sessions, std::string_view extra);

// Saves "Zembroline-diagnostics-<stamp>.zip" in the bundle folder and logs the outcome; the
// caller shows the saved file (see `folderToShow`).
DiagnosticsSaveResult saveDiagnostics(const std::vector<PreviousSession>& sessions, std::string_view extra);
// The same bundle at the caller's path; logs nothing. On failure `error` names the reason.
bool writeDiagnosticsZip(const std::vector<PreviousSession>& sessions, std::string_view extra,
                         const std::filesystem::path& zipPath, std::string& error);

// The folder the file manager opens to show `file` (it cannot select the file here).
std::filesystem::path folderToShow(const std::filesystem::path& file);
// The logs folder, created when missing, to be opened in the file manager.
std::filesystem::path preparedLogFolder();

}  // namespace diagnostics
}  // namespace zemb
