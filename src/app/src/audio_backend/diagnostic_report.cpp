// The diagnostics page's text about one output endpoint.
#include "audio_backend/text_config.hpp"
#include "audio_backend/windows_apo_backend.hpp"

#include "audio_backend/component_identity.hpp"
#include "platform/files.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/runtime_control_block.hpp"

#include <cstring>
#include <sstream>

namespace zemb {

namespace tw = tallomir::windows;

// Renders the raw bytes of a runtime file as readable lines, one group of settings per line. Bytes
// shorter than the base size give a single notice instead. The magic, version and sequence are
// printed as found and not checked, so a damaged or foreign file still shows what it holds.
std::string runtimeSnapshotText(std::string_view fileBytes) {
    if (fileBytes.size() < tw::kRuntimeBaseBytes) return "(could not read runtime snapshot prefix)\n";
    tw::RuntimeControlBlock block = tw::initRuntimeControlBlock();
    // The block starts from its initial values and the file is laid over it. A file that has the
    // base part but ends before the full size therefore leaves the later fields at those initial
    // values, and bytes past the full size are ignored.
    std::memcpy(&block, fileBytes.data(), std::min<std::size_t>(fileBytes.size(), tw::kRuntimeControlBytes));
    std::ostringstream out;
    // The hexadecimal mode of a stream persists, so it is switched back to decimal right after the
    // magic; otherwise the integers that follow would be printed in hexadecimal too.
    out << "magic=0x" << std::hex << block.magic << std::dec << " version=" << block.version
        << " sequence=" << block.sequence << "\n";
    out << "enabled=" << block.enabled << " sampleRate=" << block.sampleRate << " bandCount=" << block.bandCount
        << " transitionMs=" << block.transitionMs << " preampLinear=" << block.preampLinear << "\n";
    out << "noiseReduction enabled=" << block.noiseReductionEnabled << " thresholdDb=" << block.noiseThresholdDb
        << " reductionDb=" << block.noiseReductionDb << " sensitivity=" << block.noiseSensitivity << "\n";
    out << "compressor enabled=" << block.compressorEnabled << " thresholdDb=" << block.compressorThresholdDb
        << " ratio=" << block.compressorRatio << " gate enabled=" << block.gateEnabled
        << " gateThresholdDb=" << block.gateThresholdDb << "\n";
    out << "convolution enabled=" << block.convolutionEnabled << " irFrames=" << block.irFrames
        << " irChannels=" << block.irChannels << " blockFrames=" << block.blockFrames
        << " partitioned=" << block.partitioned << " wet=" << block.wet << " dry=" << block.dry << "\n";
    out << "channelCorrection preampLinear=" << block.correctionPreampLinear
        << " leftBandCount=" << block.leftBandCount << " rightBandCount=" << block.rightBandCount << "\n";
    out << "additionalProcessing pitchCents=" << block.pitchCents << " pitchVersion=" << block.pitch.version
        << " pitchEnabled=" << block.pitch.enabled << " pitchLatencyFrames=" << block.pitch.latencyFrames
        << " pitchGeneration=" << block.pitch.generation
        << " pitchPreparedGeneration=" << block.pitch.preparedGeneration
        << " pitchDiagnostic=" << block.pitch.diagnostic << "\n";
    // The count comes from the file and may be any number, so the loop stops at
    // kMaxRuntimeSections. The bandCount line above still shows the unlimited value.
    const std::uint32_t bands = std::min<std::uint32_t>(block.bandCount, tw::kMaxRuntimeSections);
    for (std::uint32_t i = 0; i < bands; ++i) {
        const tw::RuntimeSection& s = block.mainSections[i];
        out << "band[" << i << "] b0=" << s.b0 << " b1=" << s.b1 << " b2=" << s.b2 << " a1=" << s.a1
            << " a2=" << s.a2 << "\n";
    }
    return out.str();
}

// Gathers the report from the paths, the backend status, the endpoint diagnosis and the two files
// as they are at the moment of the call. A missing file becomes a line in its section, so the
// other sections still appear.
std::string WindowsAPOBackend::diagnosticReport(const std::string& endpointId) {
    const std::filesystem::path textPath = textConfigFilePath(endpointId);
    const std::filesystem::path runtimePath = tw::runtimeControlFilePath(endpointId);
    std::string report = "## Backend diagnostic\n";
    report += "Generated text config: " + textPath.string() + "\n";
    report += "Native runtime snapshot: " + runtimePath.string() + "\n";
    report += "Backend status: " + describeOutputStatus(endpointId) + "\n\n";
    const EndpointDiagnosis diagnosis = diagnoseEndpoint(endpointId);
    report += "## APO component provenance\n" + diagnosis.summary + "\n" + diagnosis.details + "\n\n";
    report += "## Runtime snapshot\n";
    std::error_code error;
    // With an error code the query does not throw; a path that cannot be examined is reported as
    // missing, like one that is absent or a folder.
    if (!std::filesystem::is_regular_file(runtimePath, error)) {
        report += "(runtime file missing)\n";
    } else {
        // A file that exists but yields no bytes ends up as the snapshot function's own "could not
        // read" line.
        report += runtimeSnapshotText(readWholeFileOrEmpty(runtimePath));
    }
    report += "\n## Generated text config\n";
    if (!std::filesystem::is_regular_file(textPath, error)) {
        report += "(generated text config missing; native runtime may be active)\n";
    } else if (auto text = platform::readFile(textPath)) {
        for (std::size_t i = 0; i < text->size(); ++i) {
            // Drops a carriage return just where a line feed follows, so "a\r\nb" becomes "a\nb".
            // A lone carriage return, also one at the very end, is kept.
            if ((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n') continue;
            report += (*text)[i];
        }
    }
    return report;
}

}  // namespace zemb
