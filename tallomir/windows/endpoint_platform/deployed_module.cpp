/*
 * Finds the processing-object library by looking for a marker file first and turning to the
 * default name only when no marker exists. A marker that is present but unreadable, empty or
 * pointing nowhere is an error and never falls back, so a broken installation is not hidden behind
 * another library. Both entry points share this path; locateDeployedApoModule only supplies the
 * executable's folder.
 */
#include "tallomir/windows/endpoint_platform/deployed_module.hpp"

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

#include <string>

namespace tallomir::windows {
namespace {

bool isPlainFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && !ec;
}

// The byte order mark goes first, since it would otherwise shield leading blanks and become part
// of the path. A marker ending in a line break therefore still names its file.
std::string trimmed(std::string text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    constexpr const char* kBlank = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(kBlank);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

}  // namespace

DeployedApoResolution resolveDeployedApoPath(const std::filesystem::path& installFolder) {
    const auto marker = installFolder / "TallomirAPO.path";
    std::error_code ec;
    const auto status = std::filesystem::status(marker, ec);
    // Only real absence counts as missing; another error, such as denied access, is reported as
    // MarkerInvalid below.
    const bool missing = status.type() == std::filesystem::file_type::not_found ||
                         ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
    if (missing) {
        const auto library = installFolder / "TallomirAPO.dll";
        return {isPlainFile(library) ? DeployedApoStatus::Resolved : DeployedApoStatus::Missing, DeployedApoSource::DefaultName,
                library};
    }
    if (ec) return {DeployedApoStatus::MarkerInvalid, DeployedApoSource::Marker, {}};
    auto bytes = platform::readFile(marker);
    if (!bytes) return {DeployedApoStatus::MarkerInvalid, DeployedApoSource::Marker, {}};
    const auto text = trimmed(std::move(*bytes));
    if (text.empty() || !platform::utf8ToUtf16Strict(text)) return {DeployedApoStatus::MarkerInvalid, DeployedApoSource::Marker, {}};
    std::filesystem::path named(text);
    // The marker is the installer's: a relative name means beside the configurator, wherever the
    // configurator was started from.
    if (named.is_relative()) named = installFolder / named;
    // The named path is returned even when no regular file is there, so the caller can report it.
    return {isPlainFile(named) ? DeployedApoStatus::Resolved : DeployedApoStatus::MarkerInvalid, DeployedApoSource::Marker,
            named};
}

DeployedApoResolution locateDeployedApoModule() {
    auto executable = platform::currentExecutablePath();
    if (!executable) return {DeployedApoStatus::MarkerInvalid, DeployedApoSource::Marker, {}};
    return resolveDeployedApoPath(executable->parent_path());
}

}  // namespace tallomir::windows
