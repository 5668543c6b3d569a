#pragma once
// Where the installed processing-object library is: the file a "TallomirAPO.path" marker beside
// the configurator names, else "TallomirAPO.dll" beside it.
//
// Threads: any thread; reads the file system on each call.

#include <cstdint>
#include <filesystem>

namespace tallomir::windows {

enum class DeployedApoStatus : std::int32_t {
    Resolved = 0,       // the path names an existing regular file
    Missing = 1,        // no marker and no default library; the path is the default path
    MarkerInvalid = 2,  // the marker does not lead to an existing regular file
};
enum class DeployedApoSource : std::int32_t { DefaultName = 1, Marker = 2 };

struct DeployedApoResolution {
    DeployedApoStatus status = DeployedApoStatus::Missing;
    DeployedApoSource source = DeployedApoSource::DefaultName;
    std::filesystem::path path;
};

// A relative path in the marker is taken inside `installFolder`, never against the working
// folder; a marker that is not UTF-8 is unusable. The configurator passes its own folder, the
// main program the folder that holds the configurator.
DeployedApoResolution resolveDeployedApoPath(const std::filesystem::path& installFolder);
// resolveDeployedApoPath for the folder of the running configurator.
DeployedApoResolution locateDeployedApoModule();

}  // namespace tallomir::windows
