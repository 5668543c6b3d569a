#pragma once
// "--detach-render <id>" and "--detach-capture <id>": takes the object off one endpoint under the
// endpoint's machine transaction journal, reloads the audio engine when something was removed,
// and after a verified detach deletes the endpoint's state, runtime and load-report files.
//
// Exit codes: 0 detached (or nothing was attached); 10 the endpoint is unknown; 15 not elevated;
// 52 the endpoint's effect state could not be read; 55 the detach was not verified ("Detach
// failed: <summary>" on standard error).
//
// Threads: the command's single thread, under the machine transaction lock.

#include "tallomir/windows/auto_config_records.hpp"

#include <ostream>
#include <string>

namespace tallomir::windows {

inline constexpr int kDetachDetached = 0;
inline constexpr int kDetachEndpointNotFound = 10;
inline constexpr int kDetachNotElevated = 15;
inline constexpr int kDetachInspectionFailed = 52;
inline constexpr int kDetachFailed = 55;

int detachEndpointCommand(const std::u16string& endpointId, EndpointDirection direction, std::ostream& output,
                          std::ostream& errors);

}  // namespace tallomir::windows
