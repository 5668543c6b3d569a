#pragma once
// Reading preset texts: the filter syntax of Equalizer APO configuration files (also the suite's
// own preset text) and Peace presets. Nothing is thrown for bad text: every finding becomes a
// diagnostic with its line (0 for the whole text) and reading goes on. Any thread; no state.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system_eq_presets/preset.hpp"

namespace zemb {

enum class PresetTextFormat : std::int32_t { Auto = 0, EqualizerApo = 1, Peace = 2 };
enum class PresetImportSeverity : std::int32_t { Warning = 0, Error = 1 };

struct PresetImportDiagnostic {
    std::size_t line = 0;
    PresetImportSeverity severity = PresetImportSeverity::Warning;
    std::string message;
};

// What a read records: every finding, or its errors only (for a caller that reads only the errors
// and may be handed a text that draws a warning on each of millions of lines).
enum class PresetFindings : std::int32_t { All = 0, ErrorsOnly = 1 };

struct PresetImportResult {
    Preset preset;
    std::vector<PresetImportDiagnostic> diagnostics;
    // The boost the reader did not keep (0 when it kept the preamp), for a reader of stored
    // presets, where a boost saved before the first band is the user's own setting.
    float droppedPreampDb = 0.0f;
    // True when no diagnostic is an error (warnings do not count).
    bool hasNoErrors() const;
};

// Auto reads Peace when "[FREQUENCIES]" (any case) stands anywhere in the text. A text from which
// nothing was read, whose filters were all refused, or whose positive preamp lost the filters it
// was set for, carries an error: never a preset that is silently empty or a boost.
PresetImportResult parsePresetText(std::string_view text, PresetTextFormat format,
                                   PresetFindings findings = PresetFindings::All);
PresetImportResult parseEqualizerApoText(std::string_view text, PresetFindings findings = PresetFindings::All);
PresetImportResult parsePeacePresetText(std::string_view text, PresetFindings findings = PresetFindings::All);

// A whole token as a finite float: optional "-", digits with an optional point, optional
// exponent. A plus sign, units, hexadecimal, infinities and NaN are refused.
std::optional<float> parsePresetNumber(std::string_view token);

}  // namespace zemb
