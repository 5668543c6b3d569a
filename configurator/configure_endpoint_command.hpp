#pragma once
// "--configure-render <id>" / "--configure-capture <id>": places the object on one endpoint by
// hand. The first requested slot the direction has gets the object's class (and a fitting second
// slot its own), every other slot holding a value is cleared, system effects are switched on and
// exclusive mode off, the audio engine restarts and the result is checked; the values from before
// go into the endpoint's state file, so a restore puts them back. The object is first taken off
// every other endpoint of the direction, whose state files are retired. A dry run prints the
// state document it would write and changes nothing.
//
// The registration names the same content-addressed staged copy of the library that Apply uses,
// so the two commands never leave one endpoint pointing at another build than the registration.
//
// Exit codes: 0 done (or the dry-run document printed); 10 unknown endpoint; 11 no library or
// one whose classes do not load; 12 the id has no braced GUID; 13 the effect key cannot be opened;
// 14 no requested slot is one of the direction's; 15 not elevated; 16 the classes could not be
// registered or committed; 17 the runtime files could not be prepared; 18 a slot value and 19 a
// mode value could not be written; 20 the audio services could not be stopped or the engine
// restarted; 21 the result check failed; 22 the state file could not be written; 23 the
// system-effects switch, 24 the flush failed; 25 the load was not verified; 26 exclusive mode
// could not be switched off; 27 the runtime control file could not be mapped.
//
// Threads: the command's thread, under the machine transaction lock (not for a dry run).

#include "configurator/shared_stream_probe.hpp"
#include "tallomir/windows/auto_config_records.hpp"
#include "tallomir/windows/load_report.hpp"

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace tallomir::windows {

struct SlotConfigurationRequest {
    std::string endpointId;          // UTF-8
    std::vector<std::string> slots;  // requested slot names in order of preference, upper case
    bool dryRun = false;
    bool legacyReload = false;
    bool skipLoadVerify = false;
    EndpointDirection direction = EndpointDirection::Render;
};

// `deployedModule` is the installed library (deployedApoModulePath for the program). The dry-run
// document goes to `output`, every message to `errors`.
int configureEndpointCommand(const SlotConfigurationRequest& request, const std::filesystem::path& deployedModule,
                             std::ostream& output, std::ostream& errors);

// Retires the state files of the direction's other endpoints (their values put back, their
// runtime files removed) and takes the object's classes off every other endpoint of the direction.
void retireOtherEndpointStates(const std::string& endpointId, const std::string& fxPath, EndpointDirection direction,
                               std::ostream& errors);

// A probe tried up to `attempts` times, `pauseMs` apart, again only while the device was
// invalidated; the last result.
SharedStreamProbeResult runProbeWithRetry(SharedStreamProbeResult (*probe)(std::string_view),
                                          std::string_view endpointId, int attempts, std::uint32_t pauseMs);

// Not passthrough-only, initialised, runtime mapped and locked, and it processed audio (or it is
// the Endpoint class of a render endpoint, which proves itself by locking).
bool isAcceptedLoadMarker(const ApoLoadMarker& marker, std::string_view classId, bool capture);
LoadMarkerSummary loadMarkerSummaryFromProbe(const SharedStreamProbeResult& probe);

}  // namespace tallomir::windows
