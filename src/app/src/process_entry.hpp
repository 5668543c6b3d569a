#pragma once
// The process entry: names the run, fixes the write policy and either performs one windowless
// endpoint operation (the elevated copy the audio backend starts) or runs the windowed program.
#include <optional>
#include <string>
#include <vector>

namespace zemb {

// The windowless options, only as the first argument and only with their exact counts.
enum class WindowlessMode { Initialize, AutoConfigure, Detach, Configure, ConfigureInput };

// One windowless run as the command line describes it.
struct WindowlessRequest {
    WindowlessMode mode = WindowlessMode::Initialize;
    std::string endpointId;
    std::string slotSelection;  // configure and configure-input
    std::string resultFile;     // every mode but initialize
    bool capture = false;       // detach: exactly "capture" as the fifth argument
    bool verifyLoad = true;     // configure: off only for exactly "0" as the sixth argument
};

// "app", or "helper" followed by every argument when the first begins with "--tallomir-".
std::string buildModeText(const std::vector<std::string>& arguments);

// The windowless run the arguments (program first) ask for; nothing for a windowed run.
std::optional<WindowlessRequest> parseWindowlessMode(const std::vector<std::string>& arguments);

// How many times "--sofa-measurements" appears after the program.
int countSofaMeasurementsOptions(const std::vector<std::string>& arguments);

// Logs the outcome of a windowless mode under "helper" and returns its exit code (0 or 1).
int reportHelperExit(bool ok, const std::string& message);

// Performs one windowless request: runs the operation, writes the result file, logs, and
// returns the exit code.
int runWindowlessMode(const WindowlessRequest& request);

// The whole entry (`main` calls it).
int runProcessEntry(int argc, char** argv);

}  // namespace zemb
