#pragma once
// Where the installed processing-object library is: the file a "TallomirAPO.path" marker beside
// the configurator names, else "TallomirAPO.dll" beside it.
//
// Threads: any thread; reads the file system on each call.

#include <cstdint>
#include <filesystem>

namespace tallomir::windows {

// status: 0 found (an existing regular file), 1 no marker and no default library (the path is
// the default path), 2 the marker is unusable. source: 1 the default name, 2 the marker.
struct ApoModuleResolution {
    std::int32_t status = 1;
    std::int32_t source = 1;
    std::filesystem::path path;
};

// A relative path in the marker is taken inside `installFolder`, never against the working
// folder; a marker that is not UTF-8 is unusable.
ApoModuleResolution resolveDeployedApoModule(const std::filesystem::path& installFolder);
// The main program's name for the same lookup (its program folder holds the configurator).
inline ApoModuleResolution resolveDeployedApoPath(const std::filesystem::path& installFolder) {
    return resolveDeployedApoModule(installFolder);
}
// resolveDeployedApoModule for the folder of the running configurator.
ApoModuleResolution locateDeployedApoModule();

}  // namespace tallomir::windows
