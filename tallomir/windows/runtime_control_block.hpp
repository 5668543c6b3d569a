#pragma once
// The runtime control file of one endpoint: the record the main program publishes and the
// processing object maps, adopts and reports back into. One layout for both sides and every
// size tier; both build it with this header.
//
// Layout (little-endian, offsets from the start of the file):
//   0      header and convolution settings, 4096 bytes of inline response samples
//   5428   channel correction, 10564 dynamics, 10720 the main equalizer
//   13280  report block (written by the object under its own sequence word)
//   13400  stage order, pitch command, stream format, hum removal
//   13504  crossfeed tier, 13704 bass-effect tier, 14832 tone status tier (object),
//   14896  output-gain tier, 14904 channel-swap tier; 14912..16383 reserved
//   16384  capture-tap region of the full-size file (278560 bytes)
// A shorter, older file carries only the tiers its size holds; a reader of it uses the
// defaults below for the rest.
//
// Index: the records, the layout tiers, defaults and the neutral block.

#include "dsp/vibrolan/vibrolan_record.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace tallomir::windows {

static_assert(std::endian::native == std::endian::little, "the runtime records are little-endian host bytes");

// ---- Sizes and tags ------------------------------------------------------------------------

inline constexpr std::uint32_t kRuntimeMagic = 0x51455254;  // the bytes "TREQ"
inline constexpr std::uint32_t kRuntimeVersion = 50;
inline constexpr std::uint64_t kRuntimeBaseBytes = 13504;
inline constexpr std::uint64_t kRuntimeCrossfeedBytes = 13704;
inline constexpr std::uint64_t kRuntimeBassEffectBytes = 14832;
inline constexpr std::uint64_t kRuntimeTelemetryBytes = 14896;
inline constexpr std::uint64_t kRuntimeOutputGainBytes = 14904;
inline constexpr std::uint64_t kRuntimeControlBytes = 14912;
inline constexpr std::uint64_t kRuntimeCaptureTapOffset = 16384;
inline constexpr std::uint64_t kRuntimeFileBytes = 278560;
inline constexpr std::uint32_t kCaptureRingSamples = 65536;
inline constexpr std::uint32_t kMaxRuntimeSections = 128;
inline constexpr std::uint32_t kMaxTransitionMs = 250;
inline constexpr std::uint32_t kMaxStageCount = 8;

// ---- Records -------------------------------------------------------------------------------

// One second-order section, normalised by a0; the identity is {1, 0, 0, 0, 0}.
struct RuntimeSection {
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
};
static_assert(sizeof(RuntimeSection) == 20);

// The same five values in double precision (the crossfeed's sections).
struct RuntimeDoubleSection {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};
static_assert(sizeof(RuntimeDoubleSection) == 40);

// Levels and counters the object writes after every processed block. Values are in dB,
// clamped to -120..24, except the three stage averages (values 15, 20, 25).
struct RuntimeReportBlock {
    std::uint32_t sequence = 0;  // odd while the object writes
    std::uint32_t counter = 0;   // one more per report; 0 = no report yet
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t frames = 0;
    // Value n of the report is values[n - 1]: 1 input peak, 2 input RMS, 3 output peak,
    // 4 and 5 the held output peaks of the first and second channel, 6 output RMS, 7..10 the
    // equalizer stage, 11..15 noise reduction, 16..20 compressor, 21..25 gate (peak, RMS,
    // peak, RMS, average gain change).
    std::array<float, 25> values{};
};
static_assert(sizeof(RuntimeReportBlock) == 120);

// The pitch shift the main program commands, and the object's acknowledgement.
struct PitchCommand {
    std::uint32_t version = 1;
    std::uint32_t enabled = 0;
    std::uint32_t qualityMode = 0;  // the object reads any non-zero value as a refusal
    std::uint32_t latencyFrames = 0;
    float cents = 0.0f;
    std::uint32_t diagnostic = 0;  // 0 valid, 1 out of range, 2 not finite, 3 rate, 4 channels, 5 mode
    std::uint32_t generation = 0;
    std::uint32_t preparedGeneration = 0;  // written by the object
};
static_assert(sizeof(PitchCommand) == 32);

// The crossfeed settings (the main program builds them, the object's crossfeed runs them).
struct CrossfeedRuntime {
    std::uint32_t active = 0;
    std::uint32_t ready = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t lowBypass = 0;
    std::uint32_t highBypass = 0;
    std::uint32_t tailSamples = 0;
    float amount = 0.0f;
    float lowHz = 20.0f;
    float highHz = 500.0f;
    std::uint32_t reserved = 0;
    std::array<RuntimeDoubleSection, 4> sections{};
};
static_assert(sizeof(CrossfeedRuntime) == 200);
static_assert(offsetof(CrossfeedRuntime, sections) == 40);

// State of the bass effect's tone generator, written by the object under its own sequence word
// and claimed through an owner word, since several objects may map one file.
struct ToneStatusBlock {
    std::uint32_t sequence = 0;
    std::uint32_t version = 0;        // 1 once written
    std::uint32_t writerProcessId = 0;  // the writer while it writes, else 0
    std::uint32_t reserved0 = 0;
    std::uint64_t settingsFingerprint = 0;
    std::uint64_t runId = 0;
    std::uint64_t processedFrames = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    float value1 = 0.0f;  // peak of the generator's output
    float value2 = 0.0f;  // peak of the bass input band
    float value3 = 1.0f;  // isolation ramp: 1 not isolated, 0 isolated
    std::uint32_t reserved1 = 0;
};
static_assert(sizeof(ToneStatusBlock) == 64);

// The control block: bytes 0..14911 of the file, in memory the same for every tier.
struct RuntimeControlBlock {
    // Header
    std::uint32_t magic = kRuntimeMagic;
    std::uint32_t version = kRuntimeVersion;
    std::uint32_t sequence = 0;  // odd while the main program writes
    std::uint32_t enabled = 0;   // 0: the object passes audio through
    std::uint32_t sampleRate = 0;
    std::uint32_t bandCount = 0;
    std::uint32_t transitionMs = 5;
    float preampLinear = 1.0f;
    // Convolution
    std::uint32_t convolutionEnabled = 0;
    std::uint32_t irFrames = 0;
    std::uint32_t irChannels = 0;
    std::uint32_t crossover = 0;
    std::uint32_t partitioned = 1;
    std::uint32_t blockFrames = 256;
    float wet = 1.0f;
    float dry = 0.0f;
    float volumeLinear = 1.0f;
    std::uint32_t highPassSectionCount = 0;
    std::uint32_t lowPassSectionCount = 0;
    std::array<RuntimeSection, 4> highPassSections{};
    std::array<RuntimeSection, 4> lowPassSections{};
    std::uint32_t irReferenceVersion = 0;  // 1: the fields below name a response file
    std::uint32_t irSampleRate = 0;
    std::uint32_t reserved244 = 0;
    std::uint64_t irFileBytes = 0;
    std::array<std::uint8_t, 32> irDigest{};
    std::array<char16_t, 512> irPath{};  // UTF-16, zero-terminated
    std::uint32_t irRequestGeneration = 0;
    std::uint32_t irAcceptedGeneration = 0;  // object
    std::uint32_t irLoadedGeneration = 0;    // object
    std::uint32_t irFailedGeneration = 0;    // object
    std::uint32_t irFailureCode = 0;         // object
    std::array<float, 1024> inlineIrSamples{};
    // Channel correction
    std::uint32_t reserved5428 = 0;
    float correctionPreampLinear = 1.0f;
    std::uint32_t leftBandCount = 0;
    std::uint32_t rightBandCount = 0;
    std::array<RuntimeSection, kMaxRuntimeSections> leftSections{};
    std::array<RuntimeSection, kMaxRuntimeSections> rightSections{};
    // Dynamics
    std::uint32_t noiseReductionEnabled = 0;
    float noiseThresholdDb = -55.0f;
    float noiseReductionDb = 12.0f;
    float noiseSensitivity = 0.65f;
    float noiseAttackMs = 6.0f;
    float noiseReleaseMs = 160.0f;
    float noiseMix = 1.0f;
    std::uint32_t compressorEnabled = 0;
    float compressorThresholdDb = -18.0f;
    float compressorRatio = 3.0f;
    float compressorAttackMs = 8.0f;
    float compressorReleaseMs = 120.0f;
    float compressorKneeDb = 6.0f;
    float compressorMakeupLinear = 1.0f;
    float compressorMix = 1.0f;
    std::uint32_t gateEnabled = 0;
    float gateThresholdDb = -42.0f;
    float gateRangeDb = -60.0f;
    float gateAttackMs = 3.0f;
    float gateHoldMs = 35.0f;
    float gateReleaseMs = 140.0f;
    float gateHysteresisDb = 4.0f;
    // Carried unchanged by both sides; words 1 and 6 default to 1.0f.
    std::array<std::uint32_t, 16> reservedDynamics{0, 0x3F800000u, 0, 0, 0, 0, 0x3F800000u, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    float pitchCents = 0.0f;
    // Main equalizer
    std::array<RuntimeSection, kMaxRuntimeSections> mainSections{};
    RuntimeReportBlock report = defaultReportBlock();
    // Stage order, pitch, stream format, hum removal
    std::uint32_t stageCount = 0;
    std::array<std::uint32_t, 8> stageOrder{};
    PitchCommand pitch{};
    std::uint32_t streamFormatVersion = 1;
    std::uint32_t formatSampleRate = 0;
    std::uint32_t formatChannels = 0;
    std::uint32_t reserved13480 = 0;
    std::uint32_t humRemovalEnabled = 0;
    float humMainsHz = 50.0f;
    std::uint32_t humHarmonics = 20;
    float humAdaptMs = 180.0f;
    float humSettleSeconds = 15.0f;
    // Tiers
    CrossfeedRuntime crossfeed{};
    zemb::VibrolanRuntimeRecord bassEffect = defaultBassEffectRecord();
    ToneStatusBlock toneStatus{};
    std::uint32_t outputGainPresent = 0;
    float postGainLinear = 1.0f;
    std::uint32_t channelSwapPresent = 0;
    std::uint32_t swapChannels = 0;

    static RuntimeReportBlock defaultReportBlock();
    static zemb::VibrolanRuntimeRecord defaultBassEffectRecord();
};

static_assert(sizeof(RuntimeControlBlock) == kRuntimeControlBytes);
static_assert(offsetof(RuntimeControlBlock, sequence) == 8);
static_assert(offsetof(RuntimeControlBlock, transitionMs) == 24);
static_assert(offsetof(RuntimeControlBlock, preampLinear) == 28);
static_assert(offsetof(RuntimeControlBlock, convolutionEnabled) == 32);
static_assert(offsetof(RuntimeControlBlock, crossover) == 44);
static_assert(offsetof(RuntimeControlBlock, wet) == 56);
static_assert(offsetof(RuntimeControlBlock, highPassSections) == 76);
static_assert(offsetof(RuntimeControlBlock, lowPassSections) == 156);
static_assert(offsetof(RuntimeControlBlock, irReferenceVersion) == 236);
static_assert(offsetof(RuntimeControlBlock, reserved244) == 244);
static_assert(offsetof(RuntimeControlBlock, irFileBytes) == 248);
static_assert(offsetof(RuntimeControlBlock, irDigest) == 256);
static_assert(offsetof(RuntimeControlBlock, irPath) == 288);
static_assert(offsetof(RuntimeControlBlock, irRequestGeneration) == 1312);
static_assert(offsetof(RuntimeControlBlock, irAcceptedGeneration) == 1316);
static_assert(offsetof(RuntimeControlBlock, irFailureCode) == 1328);
static_assert(offsetof(RuntimeControlBlock, inlineIrSamples) == 1332);
static_assert(offsetof(RuntimeControlBlock, reserved5428) == 5428);
static_assert(offsetof(RuntimeControlBlock, correctionPreampLinear) == 5432);
static_assert(offsetof(RuntimeControlBlock, leftBandCount) == 5436);
static_assert(offsetof(RuntimeControlBlock, leftSections) == 5444);
static_assert(offsetof(RuntimeControlBlock, rightSections) == 8004);
static_assert(offsetof(RuntimeControlBlock, noiseReductionEnabled) == 10564);
static_assert(offsetof(RuntimeControlBlock, compressorEnabled) == 10592);
static_assert(offsetof(RuntimeControlBlock, compressorMix) == 10620);
static_assert(offsetof(RuntimeControlBlock, gateEnabled) == 10624);
static_assert(offsetof(RuntimeControlBlock, gateHysteresisDb) == 10648);
static_assert(offsetof(RuntimeControlBlock, reservedDynamics) == 10652);
static_assert(offsetof(RuntimeControlBlock, pitchCents) == 10716);
static_assert(offsetof(RuntimeControlBlock, mainSections) == 10720);
static_assert(offsetof(RuntimeControlBlock, report) == 13280);
static_assert(offsetof(RuntimeControlBlock, report) + offsetof(RuntimeReportBlock, values) == 13300);
static_assert(offsetof(RuntimeControlBlock, stageCount) == 13400);
static_assert(offsetof(RuntimeControlBlock, stageOrder) == 13404);
static_assert(offsetof(RuntimeControlBlock, pitch) == 13436);
static_assert(offsetof(RuntimeControlBlock, pitch) + offsetof(PitchCommand, preparedGeneration) == 13464);
static_assert(offsetof(RuntimeControlBlock, streamFormatVersion) == 13468);
static_assert(offsetof(RuntimeControlBlock, humRemovalEnabled) == 13484);
static_assert(offsetof(RuntimeControlBlock, humSettleSeconds) == 13500);
static_assert(offsetof(RuntimeControlBlock, crossfeed) == kRuntimeBaseBytes);
static_assert(offsetof(RuntimeControlBlock, bassEffect) == kRuntimeCrossfeedBytes);
static_assert(offsetof(RuntimeControlBlock, bassEffect) + offsetof(zemb::VibrolanRuntimeRecord, settings) == 13712);
static_assert(offsetof(RuntimeControlBlock, toneStatus) == kRuntimeBassEffectBytes);
static_assert(offsetof(RuntimeControlBlock, toneStatus) + offsetof(ToneStatusBlock, writerProcessId) == 14840);
static_assert(offsetof(RuntimeControlBlock, toneStatus) + offsetof(ToneStatusBlock, settingsFingerprint) == 14848);
static_assert(offsetof(RuntimeControlBlock, toneStatus) + offsetof(ToneStatusBlock, value3) == 14888);
static_assert(offsetof(RuntimeControlBlock, outputGainPresent) == kRuntimeTelemetryBytes);
static_assert(offsetof(RuntimeControlBlock, channelSwapPresent) == kRuntimeOutputGainBytes);

// The capture tap of the full-size file: a single-writer ring of mono samples.
struct CaptureTapRegion {
    std::uint32_t enabled = 0;     // main program: 1 asks the object to copy its input
    std::uint32_t sampleRate = 0;  // object
    std::uint64_t reserveEnd = 0;  // object: written up to here (set before the samples)
    std::uint64_t commitEnd = 0;   // object: complete up to here (set after the samples)
    std::uint32_t tapWord = 0;     // object: passed to the reader unchanged
    std::array<float, kCaptureRingSamples> ring{};  // sample n at n mod 65536
    std::uint32_t reserved = 0;
};
static_assert(sizeof(CaptureTapRegion) == kRuntimeFileBytes - kRuntimeCaptureTapOffset);
static_assert(offsetof(CaptureTapRegion, reserveEnd) == 8);
static_assert(offsetof(CaptureTapRegion, commitEnd) == 16);
static_assert(offsetof(CaptureTapRegion, tapWord) == 24);
static_assert(offsetof(CaptureTapRegion, ring) == 28);

// ---- Layout tiers --------------------------------------------------------------------------

// What a file of a given size holds. An invalid layout has every member zero.
struct RuntimeLayout {
    bool valid = false;
    std::uint64_t mappedBytes = 0;   // what to map
    std::uint64_t controlBytes = 0;  // how much of the control block the file holds
    bool hasBase = false;
    bool hasCrossfeed = false;
    bool hasBassEffect = false;
    bool hasTelemetry = false;  // the tone status block
    bool hasOutputGain = false;
    bool hasChannelSwap = false;
    bool hasCaptureTap = false;
    std::uint64_t captureTapOffset = 0;
    friend bool operator==(const RuntimeLayout&, const RuntimeLayout&) = default;
};

// The layout by size alone, rounding down to the longest tier that fits.
RuntimeLayout runtimeLayoutForSize(std::uint64_t fileSize);
// The layout only for the tag "TREQ" and a version of 50 or later, else an invalid one.
RuntimeLayout runtimeLayoutForHeader(std::uint64_t fileSize, std::uint32_t magic, std::uint32_t version);
// The same from the first eight bytes of a mapping (fileSize must exceed 7).
RuntimeLayout runtimeLayoutForMappedHeader(std::uint64_t fileSize, const std::uint8_t* firstBytes);

// ---- Defaults and the neutral block --------------------------------------------------------

// A block with every default: "TREQ", version 50, sequence 0, processing off.
RuntimeControlBlock initRuntimeControlBlock();

// The block a configurator publishes while it proves or configures an endpoint: every setting
// back to its default (processing off, so the object passes audio through), keeping only the
// kept block's sample rate, transition time and preamp, so that the switch crossfades as the
// user's block would. Both configurator writers use it.
RuntimeControlBlock makeNeutralControlBlock(const RuntimeControlBlock& kept);

// Fills a block from a mapped file of `viewBytes` bytes: the tiers the size holds are taken
// from the view, the rest keep their defaults. Nothing beyond `viewBytes` is read.
RuntimeControlBlock copyRuntimeControlBlockFromView(const std::uint8_t* view, std::uint64_t viewBytes);

// The capture-tap region of a mapping of the full-size file; null for any shorter mapping.
CaptureTapRegion* captureTapRegion(std::uint8_t* view, std::uint64_t mappedBytes);

}  // namespace tallomir::windows
