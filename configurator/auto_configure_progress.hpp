#pragma once
// The progress file of an auto-configure run: each event of the endpoint run replaces the file
// the main program named with "--progress-file" by the latest record
// ("tallomir-auto-config-progress/v1"). The file is replaced through a temporary file created
// afresh; a link planted at either name is never written through.
//
// Threads: the run's thread.

#include "configurator/auto_configure_command.hpp"
#include "tallomir/windows/auto_config_records.hpp"
#include "tallomir/windows/endpoint_autoconfig/auto_configure_request.hpp"

#include <string>

namespace tallomir::windows {

// testing → testing, restoring → restoring, verified → verified, anything else → failed.
EndpointAutoConfigPhase progressPhaseForKind(AttemptEventKind kind);
// True when the command's progress file now holds the record of `event`; never throws.
bool writeAutoConfigureProgress(const AutoConfigureCommand& command, const std::string& endpointId,
                                const AutoConfigureProgress& event);

}  // namespace tallomir::windows
