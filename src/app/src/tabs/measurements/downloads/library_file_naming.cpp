/*
 * Turns free text into a file name and finds or claims an unused path for it in a folder.
 * uniqueFilePath and createUniqueFile walk the same candidateName sequence, so both prefer the
 * same names. The first only looks, while the second creates the file as its test, so only its
 * answer still holds when another writer is active. Nothing is remembered between calls; each walk
 * starts again at the plain name.
 */
#include "tabs/measurements/downloads/library_file_naming.hpp"

#include "platform/files.hpp"
#include "storage/timestamped_id.hpp"

#include <cctype>
#include <string_view>
#include <system_error>

namespace zemb {

namespace {

// The cast matters: std::isspace is undefined for negative values, which a plain char can hold for
// bytes of UTF-8 text.
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

bool isForbidden(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
    return std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos;
}

bool pathExists(const std::filesystem::path& path) {
    std::error_code ec;
    const bool found = std::filesystem::exists(path, ec);
    // A missing path is an ordinary "free" answer. Any other error, such as denied access, leaves
    // the question open, so it is thrown rather than taken as free.
    if (ec && ec != std::errc::no_such_file_or_directory) throw std::filesystem::filesystem_error("exists", path, ec);
    return found;
}

}  // namespace

// Order matters: trailing dots and blanks go after the replacement, and emptiness is tested again
// because "..." survives the trim but not that step. Example: " a/b. " becomes "a/b.", then
// "a_b.", then "a_b".
std::string safeFileName(std::string text) {
    std::string name = trimmed(text);
    if (name.empty()) name = makeTimestampedId("measurement");
    for (char& c : name)
        if (isForbidden(c)) c = '_';
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    if (name.empty()) name = makeTimestampedId("measurement");
    return name;
}

namespace {

constexpr int kLastNumberedCopy = 9999;

// The n-th name of the sequence: the name itself, "Stem (2).ext" … "Stem (9999).ext", then a
// time-stamped copy name.
std::filesystem::path candidateName(const std::filesystem::path& name, int n) {
    if (n == 1) return name;
    const std::string stem = name.stem().string();
    const std::string extension = name.extension().string();
    if (n <= kLastNumberedCopy) return stem + " (" + std::to_string(n) + ")" + extension;
    return stem + " " + makeTimestampedId("copy") + extension;
}

}  // namespace

std::filesystem::path uniqueFilePath(const std::filesystem::path& folder, const std::filesystem::path& fileName) {
    // Only the last path component is kept, so directories in fileName cannot lead out of the
    // folder.
    const std::filesystem::path name = fileName.filename();
    for (int n = 1; n <= kLastNumberedCopy; ++n) {
        std::filesystem::path candidate = folder / candidateName(name, n);
        if (!pathExists(candidate)) return candidate;
    }
    return folder / candidateName(name, kLastNumberedCopy + 1);
}

platform::Result<std::filesystem::path> createUniqueFile(const std::filesystem::path& folder,
                                                         const std::filesystem::path& fileName, std::string_view text) {
    const std::filesystem::path name = fileName.filename();
    // Time-stamped names can meet too (two in the same second), so those are tried a few times.
    for (int n = 1; n <= kLastNumberedCopy + 3; ++n) {
        std::filesystem::path candidate = folder / candidateName(name, n);
        const platform::Status written = platform::replaceFileAtomically(candidate, text, /*replaceExisting=*/false);
        if (written) return candidate;
        // Only a taken name moves on to the next candidate. Other failures, such as a full disk,
        // would recur for each name, so they are returned at once.
        if (written.code != platform::ERROR_ALREADY_EXISTS && written.code != platform::ERROR_FILE_EXISTS)
            return written;
    }
    return platform::Status::failure(platform::ERROR_ALREADY_EXISTS);
}

}  // namespace zemb
