#include "startup_files.hpp"

#include "sources/text_fetch.hpp"
#include "storage/bundled_seeding.hpp"

#include <system_error>

namespace zemb {

namespace {

bool carriesSofaSets(const std::filesystem::path& folder) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        if (it->path().extension() == ".sofa") return true;
    }
    return false;
}

}  // namespace

void prepareStartupFiles(const std::filesystem::path& installation, const storage::StorageLocations& locations,
                         const std::function<void(const std::string&)>& report) {
    setSourceFetchCacheDirectory(locations.runtimeRoot / "Measurements" / "http-cache");
    std::string error;
    if (carriesSofaSets(installation / "assets" / "sofa") && !storage::seedBundledSofaFiles(installation, error))
        report(error);
    if (!storage::seedBundledConvolutionResponses(installation, error)) report(error);
}

}  // namespace zemb
