/*
 * Decides whether a library on disk belongs to this build, by path, by content or by the version
 * text in its note. registrationMatches combines these tests, and expectedApoLibraryPath supplies
 * a path to compare against. Reading whole libraries is slow, so version texts and comparison
 * results sit in two small caches, each with its own lock. A cached answer holds as long as the
 * file's size and write time stay the same.
 */
#include "audio_backend/component_identity.hpp"
#include "audio_backend/configurator_location.hpp"
#include "diagnostics/diagnostics_info.hpp"

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/modules.hpp"
#include "tallomir/windows/endpoint_platform/deployed_module.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <mutex>

namespace zemb {

namespace {

struct FileStamp {
    std::uint64_t size = 0;
    std::uint64_t writeTime = 0;
};

// Both values are needed to recognise a file again, so failing to get either one gives no stamp,
// and the callers then answer without touching their cache.
std::optional<FileStamp> stampOf(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;
    const auto time = platform::lastWriteFileTime(path);
    if (!time) return std::nullopt;
    return FileStamp{size, *time};
}

struct VersionEntry {
    std::filesystem::path path;
    FileStamp stamp;
    std::string text;
};

struct ComparisonEntry {
    std::filesystem::path first;
    std::filesystem::path second;
    FileStamp firstStamp;
    FileStamp secondStamp;
    bool result = false;
};

std::mutex g_versionLock;
std::array<VersionEntry, 4> g_versions;
// Index of the slot to overwrite next. It runs 0, 1, 2, 3 and back to 0, so a fifth file replaces
// the entry stored first.
std::size_t g_versionNext = 0;

std::mutex g_comparisonLock;
std::array<ComparisonEntry, 4> g_comparisons;
std::size_t g_comparisonNext = 0;

bool sameStamp(const FileStamp& a, const FileStamp& b) { return a.size == b.size && a.writeTime == b.writeTime; }

}  // namespace

std::string componentVersionText() { return formatVersion(apoVersionTag); }

std::string readComponentVersion(const std::filesystem::path& library) {
    if (library.empty()) return {};
    const auto bytes = platform::readFile(library);
    if (!bytes) return {};
    const auto text = platform::parseVersionNote(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!text) return {};
    // The note may carry padding after its terminator: "W.1.3" followed by two NUL bytes gives
    // "W.1.3". Without a NUL, find returns npos and the whole text is kept.
    std::string version = text->substr(0, text->find('\0'));
    if (std::any_of(version.begin(), version.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; })) {
        return {};
    }
    return version;
}

std::string componentVersionOf(const std::filesystem::path& library) {
    // The stamp is taken before the file is read. If the file changes in between, the entry
    // carries the old stamp, and the next call misses it and reads again.
    const auto stamp = stampOf(library);
    if (!stamp) return {};
    // Held during the read as well, so a second caller asking for the same file waits and then
    // finds the entry.
    std::lock_guard lock(g_versionLock);
    for (const VersionEntry& entry : g_versions) {
        if (!entry.path.empty() && samePath(entry.path, library) && sameStamp(entry.stamp, *stamp)) return entry.text;
    }
    VersionEntry& slot = g_versions[g_versionNext];
    g_versionNext = (g_versionNext + 1) % g_versions.size();
    slot = {library, *stamp, readComponentVersion(library)};
    return slot.text;
}

// The result is for comparing, not for opening files: "C:/Data/Bin/" becomes "c:\data\bin", but a
// root such as "C:\" shrinks to "c:".
std::string normalizePathForCompare(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path form = std::filesystem::weakly_canonical(path, error);
    if (error) {
        form = std::filesystem::absolute(path, error);
        if (error) form = path;
    }
    std::string text = form.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

// Asks the file system first, which also recognises two names of one file such as a hard link.
// That fails when a file does not exist, and then the normalized texts decide. An empty path
// matches nothing, not even another empty one.
bool samePath(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code error;
    if (std::filesystem::equivalent(a, b, error) && !error) return true;
    return normalizePathForCompare(a) == normalizePathForCompare(b);
}

bool moduleFilesEquivalent(const std::filesystem::path& a, const std::filesystem::path& b) {
    try {
        std::error_code error;
        const auto sizeA = std::filesystem::file_size(a, error);
        if (error) return false;
        const auto sizeB = std::filesystem::file_size(b, error);
        // Files of different size cannot be equal, so neither is read.
        if (error || sizeA != sizeB) return false;
        const auto bytesA = platform::readFile(a);
        const auto bytesB = platform::readFile(b);
        return bytesA && bytesB && *bytesA == *bytesB;
    } catch (...) {
        return false;
    }
}

// The pair is ordered: asking for (a, b) and later for (b, a) fills two slots.
bool moduleFilesEquivalentCached(const std::filesystem::path& a, const std::filesystem::path& b) {
    const auto stampA = stampOf(a);
    const auto stampB = stampOf(b);
    if (!stampA || !stampB) return false;
    std::lock_guard lock(g_comparisonLock);
    for (const ComparisonEntry& entry : g_comparisons) {
        if (!entry.first.empty() && samePath(entry.first, a) && samePath(entry.second, b) &&
            sameStamp(entry.firstStamp, *stampA) && sameStamp(entry.secondStamp, *stampB)) {
            return entry.result;
        }
    }
    ComparisonEntry& slot = g_comparisons[g_comparisonNext];
    g_comparisonNext = (g_comparisonNext + 1) % g_comparisons.size();
    slot = {a, b, *stampA, *stampB, moduleFilesEquivalent(a, b)};
    return slot.result;
}

// The tests run from cheap to costly: same path, then equal bytes. With an empty expected path the
// version text alone decides.
bool registrationMatches(const std::filesystem::path& library, const std::filesystem::path& expected,
                         const std::string& versionOfLibrary) {
    if (!expected.empty() && (samePath(library, expected) || moduleFilesEquivalentCached(library, expected))) {
        return true;
    }
    // Without the empty check, a library that has no readable version could be compared as if it
    // had one.
    return !versionOfLibrary.empty() && versionOfLibrary == componentVersionText();
}

std::filesystem::path expectedApoLibraryPath() {
    const std::filesystem::path folder = configuratorExecutablePath().parent_path();
    if (folder.empty()) return {};
    // The configurator's own lookup, so that both programs agree on the library.
    const auto resolved = tallomir::windows::resolveDeployedApoPath(folder);
    return resolved.status == tallomir::windows::DeployedApoStatus::Resolved ? resolved.path : std::filesystem::path();
}

}  // namespace zemb

namespace zemb {

std::string readWholeFileOrEmpty(const std::filesystem::path& path) {
    auto bytes = platform::readFile(path);
    return bytes ? std::move(*bytes) : std::string();
}

std::string readFileHead(const std::filesystem::path& path, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    // A short read sets the stream's fail state, so gcount tells how much arrived: a 10-byte file
    // read with count 64 gives 10 bytes. A file that did not open gives 0.
    bytes.resize(in ? count : static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

}  // namespace zemb
