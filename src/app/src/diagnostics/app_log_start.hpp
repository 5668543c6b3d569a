#pragma once
// The start of the application log: crash handling, the log file and the start header; and
// the mapping of the window library's own messages into the same log.
#include <string>
#include <string_view>

namespace zemb::diagnostics {

// Installs the crash handler, opens <logs>/zembroline.log (4 MiB, three older files) and writes
// the start header under the tag "start". `mode` is "app" or "helper" and the arguments.
void startAppLog(std::string_view mode);
// The start header's text (three lines; the logger indents the second and third).
std::string startHeader(std::string_view mode);

// The window library's log callback: Error from priority 6 up, Warn at 5, else Info; tag "app".
void forwardSdlLogMessage(void* userdata, int category, int priority, const char* message);

// The windowing library here numbers its log priorities one lower than the callback above expects
// (verbose 1 … critical 6 against trace 1, verbose 2 … critical 7).
constexpr int callbackPriorityOfSdl2(int sdl2Priority) { return sdl2Priority + 1; }

}  // namespace zemb::diagnostics
