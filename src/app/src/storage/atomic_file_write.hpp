#pragma once
// Whole-file replacement that readers see as the old or the whole new content, never a part.
#include <filesystem>
#include <string>
#include <string_view>

namespace zemb {

// Writes `bytes` to a temporary file beside the target (named by the target's file name,
// ".pending-", the steady clock in nanoseconds, "-" and a process-wide sequence number), forces
// it to disk and moves it onto the target with write-through; over an existing target only when
// `replaceExisting` is set (otherwise "(Windows 183)"). Creates the target's folder first.
// On failure `error` holds the sentence, the temporary file is removed and the target keeps its
// old content. May run on any thread.
bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, std::string& error,
                         bool replaceExisting);

}  // namespace zemb
