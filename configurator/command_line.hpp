#pragma once
// The configurator's command line: which words change machine state (and so take the machine
// transaction lock at the entry), what counts as a dry run, the slot list of a direct
// configuration, number arguments and the usage text. Words and flags are compared exactly and
// case-sensitively.
//
// Threads: pure; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace tallomir::windows {

// The 13 words whose commands change machine state ("--uninstall-cleanup" is not one of them: it
// changes the machine only when run elevated).
bool isMutatingCommand(std::u16string_view word);
// "--restore-all --dry-run" (exactly two arguments), or a direct configuration with "--dry-run"
// among its options (the argument after "--slots" is the slot list, never a flag).
bool isDryRunCommandLine(const std::vector<std::u16string>& args);
// Whether the direct configuration of a direction skips its load verification unless told:
// never, for either direction.
bool defaultSkipsLoadVerify(std::u16string_view directionName);
// "Capture" ignoring ASCII case; any other word is the render direction.
bool isCaptureDirectionName(std::u16string_view directionName);
// Splits at commas, upper-cases a to z, drops empty pieces; spaces are kept.
std::vector<std::u16string> splitSlotList(std::u16string_view text);
// A decimal int: leading blanks and a sign accepted, digits up to the first other character,
// anything else 0. Values beyond the int range saturate.
int parseCommandNumber(std::u16string_view text);

// The usage text, one command a line.
std::string_view configuratorUsage();

// The options of a direct slot configuration, read from the arguments after the endpoint id.
struct SlotConfigurationOptions {
    std::vector<std::u16string> slots;
    bool dryRun = false;
    bool legacyReload = false;
    bool skipLoadVerify = false;
};
SlotConfigurationOptions parseSlotConfigurationOptions(const std::vector<std::u16string>& args,
                                                       std::u16string_view directionName);

}  // namespace tallomir::windows
