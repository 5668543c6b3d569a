/*
 * Has the library prepare an endpoint's runtime control file, handing it the file's path and the
 * data folder's "runtime" directory.
 */
#include "backend_sandbox.hpp"

#include "tallomir/windows/runtime_control_file.hpp"

namespace zemb::test {

bool prepareRuntimeFile(const std::string& endpointId) {
    return tallomir::windows::prepareEndpointRuntimeFile(tallomir::windows::runtimeControlFilePath(endpointId),
                                                         tallomir::windows::machineDataDirectory() / "runtime");
}

}  // namespace zemb::test
