#pragma once
// The file protocol of an auto-configure request the main program started: the progress file
// replaced by the latest record, the result file holding a pending result while the endpoint run
// works (so a configurator that dies mid-run leaves "recovery-required"), then the run's result;
// a batch keeps one document in the result file that grows by one entry per endpoint. The runs
// themselves are `autoConfigureEndpointCommand`; the file protocol never configures anything.
//
// Exit codes: the endpoint run's (0, 51-55; a batch the first non-zero one), 55 an unexpected
// failure, 56 the first progress record, the pending result or a result could not be written.
//
// Threads: the command's thread.

#include "configurator/auto_configure_command.hpp"
#include "configurator/endpoint_auto_configuration.hpp"

#include <functional>
#include <ostream>

namespace tallomir::windows {

inline constexpr int kAutoConfigureArtifactWriteFailed = 56;

// The endpoint run, replaceable so that the protocol can be tested on its own.
using EndpointRun = std::function<AutoConfigureCommandResult(const std::u16string&, EndpointDirection,
                                                             const AutoConfigureProgressCallback&)>;

int runAutoConfigureCommand(const AutoConfigureCommand& command, std::ostream& output,
                            const EndpointRun& run = autoConfigureEndpointCommand);
int runAutoConfigureBatchCommand(const AutoConfigureCommand& command, std::ostream& output,
                                 const EndpointRun& run = autoConfigureEndpointCommand);

}  // namespace tallomir::windows
