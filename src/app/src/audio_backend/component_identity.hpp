#pragma once
// Whether a processing-object library is this build's: the expected library itself, a copy of
// it, or a library whose version note carries this build's component version text. The checks
// read files, so their answers are cached per file identity (four entries each).
#include <filesystem>
#include <string>

namespace zemb {

// This build's component version text ("W.1.3").
std::string componentVersionText();

// The version text of a library's note; empty when it has none or it is not plain ASCII.
std::string readComponentVersion(const std::filesystem::path& library);
// The same through the version cache; empty, uncached, when the file's size or time cannot be read.
std::string componentVersionOf(const std::filesystem::path& library);

// The comparison form of a path: canonical where possible, "\" separators, no trailing ones,
// lower case.
std::string normalizePathForCompare(const std::filesystem::path& path);
bool samePath(const std::filesystem::path& a, const std::filesystem::path& b);

// Byte-equal files, through the comparison cache.
bool moduleFilesEquivalent(const std::filesystem::path& a, const std::filesystem::path& b);
bool moduleFilesEquivalentCached(const std::filesystem::path& a, const std::filesystem::path& b);

bool registrationMatches(const std::filesystem::path& library, const std::filesystem::path& expected,
                         const std::string& versionOfLibrary);

// The library the configurator's folder deploys: the path in its "TallomirAPO.path" marker, else
// its "TallomirAPO.dll"; empty when that library is not a regular file.
std::filesystem::path expectedApoLibraryPath();

}  // namespace zemb

namespace zemb {

// A whole file as bytes; empty when it cannot be read.
std::string readWholeFileOrEmpty(const std::filesystem::path& path);
// The first `count` bytes of a file (fewer when it is shorter); empty when it cannot be read.
std::string readFileHead(const std::filesystem::path& path, std::size_t count);

}  // namespace zemb
