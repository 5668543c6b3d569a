/*
 * Plays a probe through a render endpoint and reports whether the object processed it as its
 * runtime file says it should. The expected level change is computed offline, by running a tone
 * through the same processing code with the published settings, partly neutralised. Load markers
 * and counters are read before the stream and again after it, and the differences feed the
 * verdict. Everything then goes into one JSON document. The steps must keep this order, since a
 * "before" reading taken after the stream would hide the very change being looked for.
 */
#include "configurator/probe_command.hpp"

#include "configurator/apo_classes.hpp"
#include "configurator/runtime_file_prefix.hpp"
#include "configurator/shared_stream_probe.hpp"
#include "tallomir/windows/apo-runtime/processing_state.hpp"
#include "tallomir/windows/apo-runtime/runtime_application.hpp"
#include "tallomir/windows/endpoint_autoconfig/runtime_observation.hpp"
#include "tallomir/windows/endpoint_platform/endpoint_probe_platform.hpp"
#include "tallomir/windows/load_report.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/runtime_control_block.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

namespace tallomir::windows {
namespace {

using Json = nlohmann::json;

constexpr std::uint32_t kBlockFrames = 256;
constexpr std::uint32_t kBlocks = 256;
// Blocks 0 to 128 only let the processing settle: 129 x 256 = 33024 frames, about 0.69 s at 48000
// Hz. The peak is taken over the remaining 127 blocks.
constexpr std::uint32_t kFirstMeasuredBlock = 129;
constexpr float kProofToleranceDb = 0.75f;

// Copies through memcpy because some offsets used below, such as 13436, are not multiples of 8, so
// a direct 64-bit store could be misaligned.
template <typename T>
void put(std::uint8_t* bytes, std::size_t offset, T value) {
    std::memcpy(bytes + offset, &value, sizeof value);
}

// Sets only the first float of four 20-byte records. The other four floats of each must already be
// zero, so the caller clears the range first.
void putIdentitySections(std::uint8_t* bytes, std::size_t offset) {
    for (std::size_t i = 0; i < 4; ++i) put<float>(bytes, offset + i * 20, 1.0f);
}

// Only the equalizer, preamp and channel settings stay as published: the convolution, dynamics
// and bass records get fixed values that pass the tone unchanged.
void neutraliseForTransfer(RuntimeControlBlock& block) {
    // The offsets below are tied to the byte layout of RuntimeControlBlock; moving a field there
    // means changing these numbers too.
    auto* bytes = reinterpret_cast<std::uint8_t*>(&block);
    // Clears bytes 32 to 5431 before the writes that follow. The two groups of sections lie back
    // to back: 76 + 4 x 20 = 156.
    std::memset(bytes + 32, 0, 5400);
    put<std::uint32_t>(bytes, 48, 1);
    put<std::uint32_t>(bytes, 52, 256);
    put<float>(bytes, 56, 1.0f);
    put<float>(bytes, 64, 1.0f);
    putIdentitySections(bytes, 76);
    putIdentitySections(bytes, 156);

    // Clears bytes 10564 to 10719. Offsets in this range that the table leaves out, such as 10592,
    // therefore stay 0.
    std::memset(bytes + 10564, 0, 10720 - 10564);
    const std::pair<std::size_t, float> floats[] = {
        {10568, -55.0f}, {10572, 12.0f}, {10576, 0.65f}, {10580, 6.0f},  {10584, 160.0f}, {10588, 1.0f},
        {10596, -18.0f}, {10600, 3.0f},  {10604, 8.0f},  {10608, 120.0f}, {10612, 6.0f},  {10616, 1.0f},
        {10620, 1.0f},   {10628, -42.0f}, {10632, -60.0f}, {10636, 3.0f}, {10640, 35.0f}, {10644, 140.0f},
        {10648, 4.0f},   {10656, 1.0f},  {10676, 1.0f}};
    for (const auto& [offset, value] : floats) put<float>(bytes, offset, value);

    put<std::uint64_t>(bytes, 13400, 1);
    put<std::uint64_t>(bytes, 13436, 1);
    std::memset(bytes + 13444, 0, 13468 - 13444);
    put<std::uint64_t>(bytes, 13468, 1);
    put<std::uint64_t>(bytes, 13476, 0);
}

struct ChosenMarker {
    std::string classId;
    ApoLoadMarker marker;
    bool fresh = false;
};

// Endpoint, Mode, Stream: the first fresh matching report wins, else the first matching one.
ChosenMarker chooseMarker(const std::string& endpointId, const std::array<std::string, 3>& classes,
                          const std::array<ApoLoadMarker, 3>& before) {
    ChosenMarker chosen;
    for (std::size_t i = 0; i < classes.size(); ++i) {
        auto marker = readApoLoadMarker(endpointId, classes[i]);
        if (!marker.exists || !marker.matches) continue;
        // Both arrays are in the same class order, so index i compares a marker with the earlier
        // reading of the same class.
        if (isFreshLoadMarker(marker, before[i])) return {classes[i], std::move(marker), true};
        // Remembers only the first stale match and goes on looking, as a later class may still
        // have a fresh one. With no match at all the class id stays empty.
        if (chosen.classId.empty()) chosen = {classes[i], std::move(marker), false};
    }
    return chosen;
}

}  // namespace

std::optional<float> expectedRuntimeTransferDb(const std::string& endpointId) {
    std::ifstream in{runtimeControlFilePath(endpointId), std::ios::binary};
    const RuntimeFilePrefix prefix = in ? readRuntimeFilePrefix(in) : RuntimeFilePrefix{};
    const RuntimeControlBlock& block = prefix.block;
    // A file too short to hold the base part is rejected before its fields are looked at.
    if (prefix.bytesRead < kRuntimeBaseBytes) return std::nullopt;
    if (block.magic != kRuntimeMagic || block.version != kRuntimeVersion || block.sampleRate == 0) return std::nullopt;
    // The settings are changed on a local copy, so the published runtime file is not touched.
    RuntimeControlBlock copy = block;
    neutraliseForTransfer(copy);

    // The processing state is about a megabyte: on the heap.
    auto state = std::make_unique<apo::ProcessingState>();
    state->configureFormat(copy.sampleRate, 2);
    apo::configureFromPayload(*state, copy, apo::ConfigureMode::Full);
    platform::com::WAVEFORMATEXTENSIBLE format{};
    // Stereo 32-bit float: 8 bytes per frame, so 48000 Hz gives 384000 bytes per second.
    format.Format = {platform::com::WAVE_FORMAT_IEEE_FLOAT, 2, copy.sampleRate, copy.sampleRate * 8, 8, 32, 0};
    std::vector<float> samples(kBlockFrames * 2);
    double phase = 0.0;
    float peak = 0.0f;
    for (std::uint32_t n = 0; n < kBlocks; ++n) {
        (void)fillProbeTone(reinterpret_cast<std::uint8_t*>(samples.data()), kBlockFrames, format, phase);
        apo::runProcessingPipeline(*state, samples.data(), kBlockFrames);
        if (n < kFirstMeasuredBlock) continue;
        for (const float sample : samples) peak = std::max(peak, std::fabs(sample));
    }
    // Silence has no logarithm and an infinite peak no usable level, so neither gives an
    // expectation.
    if (!(peak > 0.0f) || !std::isfinite(peak)) return std::nullopt;
    // The factor 32 makes a peak of 1/32 the 0 dB point: an output peak of 0.0625 gives 20 x
    // log10(2), about +6.02 dB.
    return static_cast<float>(20.0 * std::log10(static_cast<double>(peak) * 32.0));
}

int probeRenderEndpoint(const std::string& endpointId, std::ostream& output) {
    const auto classIds = apoClassIdsEndpointFirst();
    std::array<ApoLoadMarker, 3> before;
    // These readings are the baseline that chooseMarker needs to tell a report written during the
    // probe from an older one.
    for (std::size_t i = 0; i < classIds.size(); ++i) before[i] = readApoLoadMarker(endpointId, classIds[i]);
    const RuntimeSnapshot snapshotBefore = readRuntimeSnapshot(endpointId);
    const auto expected = expectedRuntimeTransferDb(endpointId);
    const SharedStreamProbeResult probe = runSharedRenderProbe(endpointId);
    const RuntimeSnapshot snapshotAfter = readRuntimeSnapshot(endpointId);

    ProcessingProofEvidence evidence;
    evidence.runtimeSequenceBefore = snapshotBefore.runtimeSequence;
    evidence.runtimeSequenceAfter = snapshotAfter.runtimeSequence;
    evidence.processCallsBefore = snapshotBefore.processCalls;
    evidence.processCallsAfter = snapshotAfter.processCalls;
    evidence.eqInputPeakDb = snapshotAfter.eqInputPeakDb;
    evidence.eqOutputPeakDb = snapshotAfter.eqOutputPeakDb;
    // NaN stands for "no expectation"; the document shows null for the same case.
    evidence.expectedTransferDb = expected ? *expected : std::numeric_limits<float>::quiet_NaN();
    evidence.toleranceDb = kProofToleranceDb;
    // Below 0.05 dB, a ratio of about 1.006, the settings hardly change the tone, so the
    // classifier is told that the level alone shows little.
    evidence.unityGraph = expected && std::fabs(*expected) < 0.05f;
    const auto verdict = classifyProcessingProof(evidence);

    const ChosenMarker chosen = chooseMarker(endpointId, classIds, before);
    // Either sign of loading is enough for "apoLoaded": a fresh marker or the probe's module scan.
    // The marker fields may still come from a stale report, which "loadMarkerFresh" reveals.
    Json document{{"apoLoaded", chosen.fresh || probe.apoModuleLoaded},
                  {"apoModuleScan", probe.apoModuleLoaded},
                  {"dspClassification", processingProofVerdictName(verdict)},
                  {"endpointId", endpointId},
                  {"eqInputPeakDb", static_cast<double>(snapshotAfter.eqInputPeakDb)},
                  {"eqOutputPeakDb", static_cast<double>(snapshotAfter.eqOutputPeakDb)},
                  {"expectedTransferDb", expected ? Json(static_cast<double>(*expected)) : Json(nullptr)},
                  {"hresult", formatHresult(probe.hresult)},
                  {"loadMarkerFresh", chosen.fresh},
                  {"markerClsid", chosen.classId},
                  {"measuredTransferDb", static_cast<double>(snapshotAfter.eqOutputPeakDb - snapshotAfter.eqInputPeakDb)},
                  {"message", probe.message},
                  {"processCallsAfter", snapshotAfter.processCalls},
                  {"processCallsBefore", snapshotBefore.processCalls},
                  {"runtimeSequenceAfter", snapshotAfter.runtimeSequence},
                  {"runtimeSequenceBefore", snapshotBefore.runtimeSequence},
                  {"stage", probe.stage},
                  {"success", probe.success}};
    // The summary is filled by position, and its first four members are all bool, so a changed
    // order would compile and swap the flags.
    writeLoadMarkerFields(document, {chosen.marker.initialized, chosen.marker.runtimeMapped, chosen.marker.locked,
                                     chosen.marker.passthroughOnly, chosen.marker.processCalls, chosen.marker.sampleFormat});
    // Non-finite levels print as null.
    for (auto& member : document)
        if (member.is_number_float() && !std::isfinite(member.get<double>())) member = nullptr;
    output << document.dump(2) << "\n" << std::flush;
    // The exit code reflects only whether the stream ran; the processing verdict is found in
    // "dspClassification".
    return probe.success ? 0 : kProbeStreamFailed;
}

}  // namespace tallomir::windows
