// The object's load report at each milestone: the facts of this object and of the module file it
// runs from, written so that a weaker report never replaces a stronger one of the same process.
#include "platform/clock.hpp"
#include "platform/com/guid.hpp"
#include "platform/modules.hpp"
#include "platform/process.hpp"
#include "tallomir/windows/apo-runtime/apo_classes.hpp"
#include "tallomir/windows/apo-runtime/object/tallomir_apo.hpp"
#include "tallomir/windows/load_report.hpp"
#include "tallomir/windows/machine_data_folder.hpp"

#include <filesystem>
#include <system_error>

namespace tallomir::apo {

// Takes a snapshot of the members, so callers set their flags first: Initialize sets initialized_
// and LockForProcess sets locked_ before calling.
void TallomirAPO::writeLoadReport(const char* stage) {
    // Without an endpoint id there is no path to write to, and an object with processing disabled
    // leaves no report.
    if (!processingEnabled_ || endpointId_.empty()) return;
    windows::LoadReportFacts facts;
    facts.endpointId = endpointId_;
    facts.clsid = guidToString(registration_->clsid);
    facts.componentVersion = std::string(kComponentVersion);
    const ModuleFileFacts module = moduleFileFacts();
    facts.modulePath = module.path;
    facts.moduleWriteTime = module.writeTime;
    facts.moduleSize = module.size;
    facts.pid = platform::currentProcessId();
    facts.stage = stage;
    facts.initialized = initialized_;
    facts.runtimeMapped = runtimeView().isMapped();
    facts.locked = locked_;
    facts.sampleRate = sampleRate_;
    facts.channels = channels_;
    facts.bytesPerFrame = bytesPerFrame_;
    facts.sampleFormat = sampleFormat_;
    facts.passthroughOnly = passthroughOnly_;
    // Counts only blocks with valid input, while the total below also counts silent, empty and
    // invalid ones.
    facts.processCalls = processCalls_.load();
    facts.processCallsTotal = processCallsTotal_.load();
    facts.backgroundProcessorPrepares = backgroundProcessorPrepares_.load();
    facts.backgroundConvolutionPrepares = backgroundConvolutionPrepares_.load();
    facts.backgroundHandoffs = backgroundHandoffs_.load();
    facts.backgroundConvolutionHandoffs = backgroundConvolutionHandoffs_.load();
    facts.appliedRuntimeSequence = appliedRuntimeSequence_.load();
    // The -1 that stands for no buffer yet becomes 0xFFFFFFFF in the report.
    facts.lastBufferFlags = static_cast<std::uint32_t>(lastBufferFlags_.load());
    facts.tick = platform::tickCount64();
    facts.liveObjects = liveObjects().load();
    // The path depends on endpoint and class only, so two objects that share both write to the
    // same file.
    const auto path = windows::loadReportPath(endpointId_, facts.clsid);
    std::error_code error;
    // The error is dropped on purpose of the call form: a folder that can't be made neither throws
    // nor changes the caller's result.
    std::filesystem::create_directories(path.parent_path(), error);
    windows::writeLoadReport(path, facts);
}

// Only a running pitch stage adds latency; pitchRuns() is asked before the pitch pointer is used.
std::uint64_t TallomirAPO::reportedLatencyFrames() const {
    return state_ != nullptr && state_->pitchRuns() ? state_->pitch->latencyFrames() : 0;
}

}  // namespace tallomir::apo
