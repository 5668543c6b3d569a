#pragma once
// In-process libraries (LoadLibraryW / GetProcAddress / FreeLibrary / GetModuleFileNameW), the
// version text a built library carries, and the token that tells one build of a file from another.
//
// Our libraries carry their version as an ELF note (owner "Tallomir", text
// "TallomirVersion=<version>"), placed by TALLOMIR_VERSION_NOTE below and read back from the
// file's bytes by a parser that never runs the library.
#include "platform/errors.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------------------------

// A loaded library. Movable, not copyable; destroying it unloads it (one reference).
class Module {
public:
    Module() = default;
    Module(Module&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) { other.handle_ = nullptr; }
    Module& operator=(Module&& other) noexcept;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module();

    const std::filesystem::path& path() const { return path_; }
    // GetProcAddress: the exported symbol, or null.
    void* symbol(const char* name) const;
    // FreeLibrary now.
    void unload();

private:
    friend Result<Module> loadModule(const std::filesystem::path&);
    void* handle_ = nullptr;
    std::filesystem::path path_;
};

// What tells one build of a module file from another (text, last-write time, size).
struct ModuleToken {
    std::string text;             // the version text of the file's note ("" when it has none)
    std::uint64_t writeTime = 0;  // FILETIME of the last write
    std::uint64_t size = 0;       // bytes
    friend bool operator==(const ModuleToken&, const ModuleToken&) = default;
};

// ---------------------------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------------------------

// Loads a library by path (no search): ERROR_MOD_NOT_FOUND (126) when the file is missing,
// ERROR_BAD_EXE_FORMAT (193) when it is not a loadable library.
Result<Module> loadModule(const std::filesystem::path& path);

// The file of the module that holds `address` (GetModuleFileNameW of the instance handle);
// pass the address of one of the caller's own functions to learn its own path.
Result<std::filesystem::path> modulePathOfAddress(const void* address);

// The version text of a library's note, read from the file's bytes; nothing when the bytes are
// not a 64-bit little-endian ELF file or carry no such note.
std::optional<std::string> parseVersionNote(std::span<const std::uint8_t> fileBytes);

// The token of a module file.
Result<ModuleToken> moduleToken(const std::filesystem::path& path);

}  // namespace platform

namespace platform {

// The description of a version note: "TallomirVersion=", the version and a zero, padded with
// zeros to a multiple of four bytes as a note's fields are.
inline constexpr std::string_view kVersionNotePrefix = "TallomirVersion=";
constexpr std::size_t versionNoteTextSize(std::string_view version) {
    return kVersionNotePrefix.size() + version.size() + 1;
}
template <std::size_t Padded>
constexpr std::array<char, Padded> versionNoteText(std::string_view version) {
    std::array<char, Padded> text{};
    std::size_t at = 0;
    for (const char c : kVersionNotePrefix) text[at++] = c;
    for (const char c : version) text[at++] = c;
    return text;
}

}  // namespace platform

// Places "TallomirVersion=<version>" in a library as an ELF note; use once, at namespace scope.
// `version` is a constant text (a literal or a constexpr std::string_view).
#define TALLOMIR_VERSION_NOTE(version)                                                             \
    extern "C" __attribute__((section(".note.tallomir.version"), used, aligned(4))) const struct { \
        unsigned nameSize, descSize, type;                                                         \
        char name[12];                                                                             \
        std::array<char, (platform::versionNoteTextSize(version) + 3) / 4 * 4> desc;              \
    } tallomirVersionNote = {                                                                      \
        9, platform::versionNoteTextSize(version), 1, "Tallomir",                                  \
        platform::versionNoteText<(platform::versionNoteTextSize(version) + 3) / 4 * 4>(version)}
