#pragma once
// The rules behind the effect tiles' controls, apart from the drawing so that they read (and are
// checked) as plain functions: the pitch pair, the crossfeed band, the bass-modulation band, the
// bass-modulation status line, the noise tile's texts and the response file names.
#include <cstdint>
#include <string>
#include <string_view>

#include "audio_backend/audio_backend.hpp"
#include "system_eq_presets/effect_settings.hpp"

namespace zemb::system_eq {

// The semitone slider moved: rounded and kept in -6..0; the cents are zeroed when the total leaves
// -600..0 cents.
void applySemitoneEdit(AdditionalProcessingSettings& settings, float sliderValue);
// The cents slider moved: the total is kept within -600..0 cents by moving the cents to the bound.
void applyCentsEdit(AdditionalProcessingSettings& settings, float sliderValue);
// The cents slider's range for the shown semitones.
struct CentsRange {
    float low = -99.0f, high = 99.0f;
};
CentsRange centsSliderRange(std::int32_t semitones);

// Puts an edited crossfeed band in order: 20 Hz <= low, high <= 20 kHz, low at least 1 Hz below high.
void orderCrossfeedRange(CrossfeedSettings& crossfeed);

// The bass band and depth from the tile's fields (Hz and percent); values that are not finite are
// ignored; false when nothing changed.
bool setVibrolanBassLow(VibrolanSettings& settings, float hz);
bool setVibrolanBassHigh(VibrolanSettings& settings, float hz);
bool setVibrolanDepth(VibrolanSettings& settings, float percent);

// What the bass-modulation status area says; `telemetry` is read only when the earlier rules do not decide.
struct VibrolanStatusInput {
    EndpointDeviceFormat format;
    bool outputActive = false;
    bool publicationPending = false;
};
enum class VibrolanStatusKind { Message, Disabled, Processing };
struct VibrolanStatus {
    VibrolanStatusKind kind = VibrolanStatusKind::Message;
    std::string lines[3];
};
// The texts the status area is sized by, so that it keeps one height whatever it says: the single
// messages that may wrap, and for each of the three processing lines its widest forms.
struct VibrolanStatusSizing {
    const char* messages[4];
    const char* processingLines[3][2];
};
const VibrolanStatusSizing& vibrolanStatusSizing();
// Whether the earlier rules decide without the processor's telemetry.
bool vibrolanStatusNeedsTelemetry(const VibrolanSettings& settings, const VibrolanStatusInput& input);
VibrolanStatus vibrolanStatus(const VibrolanSettings& settings, const VibrolanStatusInput& input,
                              const ProcessingTelemetry& telemetry);

// "Range: Full spectrum", "Range: 1 region", "Range: n regions".
std::string noiseRangeLabel(std::size_t regions);
// "1.25 kHz", "250 Hz", "85.0 Hz".
std::string formatResonanceFrequency(float hz);

// The trimmed name when it can be a file name of its own, else empty.
std::string validResponseFileName(std::string_view requested);

}  // namespace zemb::system_eq
