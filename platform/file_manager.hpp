#pragma once
// Showing files and folders to the user in the desktop's file manager.
#include <filesystem>

namespace platform {

// Opens the folder that holds the file, in the file manager (the file cannot be pre-selected
// here); failures are ignored, as the shell's are.
void revealInFileManager(const std::filesystem::path& file);
// Opens the folder in the file manager; failures are ignored.
void openInFileManager(const std::filesystem::path& folder);

} // namespace platform
