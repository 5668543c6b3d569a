#pragma once
// Creating, growing and repairing an endpoint's runtime control file.
//
// The configurator creates the file when it attaches the object (full size, default block,
// sequence 0) and never resizes one that already holds the base tier, since a running object or
// main program may have it mapped. The main program grows an older, shorter file to full size
// when it maps it, carrying the block over with the new tiers at their defaults, or reinitialises
// a file whose header is not "TREQ" 50 or later. Either way the sequence word is left odd, so the
// object adopts nothing until the next complete publication. Files are never shrunk: a view of
// the end may be held in another process.
//
// Threads: callers serialise writers of one file (the main program's runtime lock, the
// configurator's machine transaction lock).

#include "tallomir/windows/runtime_control_block.hpp"

#include "platform/shared_file.hpp"

#include <filesystem>
#include <string_view>

namespace tallomir::windows {

// The access list of a runtime control file: SYSTEM and administrators all, users read and write.
inline constexpr std::string_view kSharedRuntimeFileSddl = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;BU)";
// The access list of the folders both sides write into, inherited by their files.
inline constexpr std::string_view kSharedRuntimeFolderSddl =
    "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x12019f;;;BU)";

// ---- Main program --------------------------------------------------------------------------

// Zeroes the first `size` bytes of an open file (growing it when shorter) and writes a fresh
// header with sequence 1. `size` must hold the whole control block.
bool initRuntimeControlFile(platform::SharedFile& file, std::uint64_t size);

// Makes an existing file at least `size` bytes with a usable header: a valid shorter file is
// migrated (its tiers kept, the new ones at their defaults, version 50, processing off, sequence
// odd); a file without a valid header is reinitialised. False when the file is missing or a step
// fails.
bool ensureRuntimeControlFile(const std::filesystem::path& path, std::uint64_t size);

// ---- Configurator --------------------------------------------------------------------------

// Makes sure the endpoint's file exists: creates the file's folder and `sharedFolder` (which gets
// the shared folder access list), then a missing file, or one shorter than the base tier, becomes
// a full-size file with the default block. An existing file of the base tier or longer is kept
// exactly as it is.
bool prepareEndpointRuntimeFile(const std::filesystem::path& file, const std::filesystem::path& sharedFolder);

}  // namespace tallomir::windows
