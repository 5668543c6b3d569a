/*
 * Turns raw control values into settings the effects can hold, and words what their tiles show.
 * The edit functions change the record passed in and keep no state of their own; each edge of the
 * bass band is clamped against the stored value of the other, so the order of edits matters. The
 * bass-modulation status is a ladder of rules in which the first match wins.
 * vibrolanStatusNeedsTelemetry repeats the rungs that need no telemetry, so a change to one of the
 * two functions has to be made in both.
 */
#include "tabs/system_eq/tiles/effect_rules.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "audio_backend/system_eq_support.hpp"

namespace zemb::system_eq {

namespace {

std::int32_t shownSemitones(const AdditionalProcessingSettings& settings) {
    return std::clamp(settings.pitchSemitones, -6, 0);
}

// Cents that are not finite count as 0, because std::clamp would hand a NaN straight through: its
// comparisons are all false.
float shownCents(const AdditionalProcessingSettings& settings) {
    return std::isfinite(settings.pitchCents) ? std::clamp(settings.pitchCents, -99.0f, 99.0f) : 0.0f;
}

// Copies with memcpy since the offset need not be aligned for T. There is no bounds check: offset
// plus sizeof(T) must stay within the 32 bytes.
template <typename T>
T fieldAt(const std::array<std::uint8_t, 32>& bytes, std::size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// The processor echoes the record it runs byte for byte in the layout of the configuration's.
bool telemetryMatches(const VibrolanSettings& s, const std::array<std::uint8_t, 32>& b) {
    // Ties the record to the size of the echoed array; if the struct grew, fieldAt could read past
    // the end of the bytes.
    static_assert(sizeof(VibrolanSettings) == 32);
    using V = VibrolanSettings;
    // The doubles can be compared exactly because they are echoed, not recomputed. followAudio is
    // read as a byte and tested against 0, since loading any other byte pattern as a bool is
    // undefined.
    return fieldAt<std::uint8_t>(b, offsetof(V, enabled)) == s.enabled &&
           fieldAt<std::uint8_t>(b, offsetof(V, harmonicMask)) == s.harmonicMask &&
           fieldAt<std::uint16_t>(b, offsetof(V, thresholdHz)) == s.thresholdHz &&
           fieldAt<std::uint8_t>(b, offsetof(V, differenceHz)) == s.differenceHz &&
           fieldAt<std::uint8_t>(b, offsetof(V, modulationDepthPercent)) == s.modulationDepthPercent &&
           fieldAt<std::uint16_t>(b, offsetof(V, bassHighHz)) == s.bassHighHz &&
           fieldAt<double>(b, offsetof(V, carrierHz)) == s.carrierHz &&
           fieldAt<double>(b, offsetof(V, levelDb)) == s.levelDb &&
           (fieldAt<std::uint8_t>(b, offsetof(V, followAudio)) != 0) == s.followAudio &&
           fieldAt<std::uint8_t>(b, offsetof(V, mode)) == s.mode &&
           fieldAt<std::uint16_t>(b, offsetof(V, pulseDepthPercent)) == s.pulseDepthPercent &&
           fieldAt<std::uint16_t>(b, offsetof(V, isolate)) == s.isolate &&
           fieldAt<std::uint16_t>(b, offsetof(V, bassLowHz)) == s.bassLowHz;
}

// Hundredths of a hertz, rounded because truncation would lose a step: 1.15 * 100 is just under
// 115 in binary. The result must fit 16 bits (at most 655.35 Hz), which the callers ensure by
// clamping first.
std::uint16_t centiHz(double hz) { return static_cast<std::uint16_t>(std::lround(hz * 100.0)); }

// Takes doubles only, so a pattern may hold up to three floating-point conversions; arguments the
// pattern does not use are ignored. Text beyond 159 characters is cut.
std::string format(const char* pattern, double a, double b = 0.0, double c = 0.0) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

}  // namespace

void applySemitoneEdit(AdditionalProcessingSettings& settings, float sliderValue) {
    int semitones = std::clamp(static_cast<int>(std::lround(std::isfinite(sliderValue) ? sliderValue : 0.0f)), -6, 0);
    float cents = shownCents(settings);
    // The last argument tells which slider moved: false here for the semitones, true in
    // applyCentsEdit. Both values go through local copies and are stored as a pair afterwards.
    normalizePitchControls(semitones, cents, false);
    settings.pitchSemitones = semitones;
    settings.pitchCents = cents;
}

void applyCentsEdit(AdditionalProcessingSettings& settings, float sliderValue) {
    int semitones = shownSemitones(settings);
    float cents = std::isfinite(sliderValue) ? sliderValue : 0.0f;
    normalizePitchControls(semitones, cents, true);
    settings.pitchSemitones = semitones;
    settings.pitchCents = cents;
}

CentsRange centsSliderRange(std::int32_t semitones) {
    // Cuts off the side that would take the total out of -600..0 cents: at -6 semitones only 0..99
    // is left, at 0 only -99..0, and in between the full -99..99.
    return {semitones <= -6 ? 0.0f : -99.0f, semitones >= 0 ? 0.0f : 99.0f};
}

void orderCrossfeedRange(CrossfeedSettings& crossfeed) {
    const float high = std::isfinite(crossfeed.highHz) ? crossfeed.highHz : 20000.0f;
    const float low = std::isfinite(crossfeed.lowHz) ? crossfeed.lowHz : 20.0f;
    // The inner max keeps the upper bound of the clamp from falling below its lower bound, which
    // would be undefined. With high at 10 the bound is 20 rather than 9, so low becomes 20.
    crossfeed.lowHz = std::clamp(low, 20.0f, std::max(high - 1.0f, 20.0f));
    // Uses the low edge just stored: a high of 10 with low at 20 becomes 21.
    crossfeed.highHz = high > 20000.0f ? 20000.0f : std::max(high, crossfeed.lowHz + 1.0f);
}

bool setVibrolanBassLow(VibrolanSettings& settings, float hz) {
    if (!std::isfinite(hz)) return false;
    const double high = settings.bassHighHz / 100.0;
    // The low edge stops one stored step under the high one: with high at 120.00 Hz, a request for
    // 150 gives 119.99, stored as 11999. The max keeps the clamp's bounds in order when the stored
    // high edge is about 1 Hz or less.
    const std::uint16_t value = centiHz(std::clamp<double>(hz, 1.0, std::max(1.0, high - 0.01)));
    // Compared in stored steps, so a move smaller than the resolution reports no change: 50.004 Hz
    // over a stored 5000 is still 5000.
    const bool changed = value != settings.bassLowHz;
    settings.bassLowHz = value;
    return changed;
}

bool setVibrolanBassHigh(VibrolanSettings& settings, float hz) {
    if (!std::isfinite(hz)) return false;
    const double low = settings.bassLowHz / 100.0;
    // Mirror of the low edge: with low at 40.00 Hz, a request for 30 gives 40.01. The min caps the
    // lower bound at 200, so the clamp stays valid even if the stored low edge is higher.
    const std::uint16_t value = centiHz(std::clamp<double>(hz, std::min(200.0, low + 0.01), 200.0));
    const bool changed = value != settings.bassHighHz;
    settings.bassHighHz = value;
    return changed;
}

bool setVibrolanDepth(VibrolanSettings& settings, float percent) {
    if (!std::isfinite(percent)) return false;
    // Clamped before the cast, as a value above 255 would wrap in eight bits; 45.5 is stored as
    // 46.
    const auto value = static_cast<std::uint8_t>(std::lround(std::clamp(percent, 0.0f, 100.0f)));
    const bool changed = value != settings.modulationDepthPercent;
    settings.modulationDepthPercent = value;
    return changed;
}

namespace {

constexpr const char* kRateTooLow = "Bypassed: Bass modulation needs an endpoint rate of at least 8 kHz.";
constexpr const char* kApplyAgain = "Apply the updated Tallomir to this endpoint.";
constexpr const char* kWaitingForProcessor = "Waiting for the processor to apply these controls.";
constexpr const char* kWaitingForPlayback = "Waiting for shared-mode playback processing.";
constexpr const char* kNoEffectOutput = "No effect output in the latest buffer.";
constexpr const char* kNoBassInput = "No bass input in the latest buffer.";

}  // namespace

const VibrolanStatusSizing& vibrolanStatusSizing() {
    // Uses the same constants as the status function, so measured and shown texts cannot drift
    // apart. The numeric lines are samples for measuring width, not readings. A new long message
    // has to be added here too.
    static const VibrolanStatusSizing sizing{
        {kRateTooLow, kApplyAgain, kWaitingForProcessor, kWaitingForPlayback},
        {{"Processing (switching isolation)", "Processing (switching isolation)"},
         {"Effect output: -999.9 dBFS peak", kNoEffectOutput},
         {"200.00-200.00 Hz bass input: -999.9 dBFS peak", kNoBassInput}}};
    return sizing;
}

bool vibrolanStatusNeedsTelemetry(const VibrolanSettings& settings, const VibrolanStatusInput& input) {
    // An unknown format does not count as slow; the rate is looked at only when the format is
    // valid.
    const bool slowEndpoint = input.format.valid && input.format.sampleRate < 8000;
    return !slowEndpoint && settings.enabled && input.outputActive && !input.publicationPending;
}

VibrolanStatus vibrolanStatus(const VibrolanSettings& settings, const VibrolanStatusInput& input,
                              const ProcessingTelemetry& telemetry) {
    VibrolanStatus status;
    // Fills the first line only, so the other two stay empty for every state except Processing.
    const auto message = [&status](VibrolanStatusKind kind, const char* text) {
        status.kind = kind;
        status.lines[0] = text;
        return status;
    };
    if (input.format.valid && input.format.sampleRate < 8000)
        return message(VibrolanStatusKind::Message, kRateTooLow);
    if (!settings.enabled) return message(VibrolanStatusKind::Disabled, "Off");
    if (!input.outputActive) return message(VibrolanStatusKind::Message, kApplyAgain);
    if (input.publicationPending) return message(VibrolanStatusKind::Disabled, "Publication pending");
    // Until the echoed settings match, the levels belong to an earlier set of controls, so this is
    // tested before any of them is shown.
    if (!telemetryMatches(settings, telemetry.generatorSettings) || !telemetry.running)
        return message(VibrolanStatusKind::Message, kWaitingForProcessor);
    if (!telemetry.recentlyActive)
        return message(VibrolanStatusKind::Message, kWaitingForPlayback);
    if (!telemetry.active) return message(VibrolanStatusKind::Message, "Bypassed by System EQ.");
    status.kind = VibrolanStatusKind::Processing;
    // Exactly 0 reads as isolated and exactly 1 as plain processing; any other value is shown as
    // the switch between the two.
    const float through = telemetry.value3;
    status.lines[0] = std::string("Processing") +
                      (through == 0.0f ? " (isolated)" : through == 1.0f ? "" : " (switching isolation)");
    // The logarithm is taken only of a positive peak; zero gets the fixed text instead of minus
    // infinity. A peak of 0.5 reads as -6.0 dBFS.
    status.lines[1] = telemetry.value1 > 0.0f ? format("Effect output: %.1f dBFS peak", 20.0 * std::log10(telemetry.value1))
                                              : kNoEffectOutput;
    status.lines[2] = telemetry.value2 > 0.0f
                          ? format("%.2f-%.2f Hz bass input: %.1f dBFS peak", settings.bassLowHz / 100.0,
                                   settings.bassHighHz / 100.0, 20.0 * std::log10(telemetry.value2))
                          : kNoBassInput;
    return status;
}

std::string noiseRangeLabel(std::size_t regions) {
    if (regions == 0) return "Range: Full spectrum";
    if (regions == 1) return "Range: 1 region";
    return "Range: " + std::to_string(regions) + " regions";
}

std::string formatResonanceFrequency(float hz) {
    if (hz >= 1000.0f) return format("%.2f kHz", hz / 1000.0);
    if (hz >= 100.0f) return format("%.0f Hz", hz);
    return format("%.1f Hz", hz);
}

std::string validResponseFileName(std::string_view requested) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!requested.empty() && blank(requested.front())) requested.remove_prefix(1);
    while (!requested.empty() && blank(requested.back())) requested.remove_suffix(1);
    // Windows drops a trailing dot from a file name, so the file would end up with a different
    // name than the one asked for.
    if (requested.empty() || requested.back() == '.' || requested.back() == ' ') return {};
    // Separators and the colon would turn the name into a path, so "a/b" gives an empty result,
    // which callers must take as a refusal.
    if (requested.find_first_of("\\/:*?\"<>|") != std::string_view::npos) return {};
    return std::string(requested);
}

}  // namespace zemb::system_eq
