// LockForProcess and UnlockForProcess: the stream format, the buffers, the processing state's
// format, the child's lock and the workers.
#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "tallomir/windows/apo-runtime/apo_log.hpp"
#include "tallomir/windows/apo-runtime/object/tallomir_apo.hpp"
#include "tallomir/windows/apo-runtime/sample_conversion.hpp"

#include <cstdio>

namespace tallomir::apo {

namespace {
// Shared by all objects in the module, so each lock draws a different number for its instanceId_.
std::atomic<std::uint64_t> locksInModule{0};
}

// The connection and format checks come before any member is changed, so a refusal there leaves
// the object unlocked with its earlier values.
HRESULT TallomirAPO::LockForProcess(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
                                    APO_CONNECTION_DESCRIPTOR** outputs) {
    apoLog("LockForProcess entry");
    if (locked_) return APOERR_APO_LOCKED;
    if (inputCount != 1 || outputCount != 1 || inputs == nullptr || outputs == nullptr || inputs[0] == nullptr ||
        outputs[0] == nullptr || inputs[0]->pFormat == nullptr || outputs[0]->pFormat == nullptr) {
        apoLog("LockForProcess refused: connection count", true);
        return APOERR_NUM_CONNECTIONS_INVALID;
    }
    std::uint32_t flags = 0;
    if (inputs[0]->pFormat->IsEqual(outputs[0]->pFormat, &flags) < 0 ||
        (flags & AUDIOMEDIATYPE_EQUAL_FORMAT_DATA) == 0) {
        apoLog("LockForProcess refused: input and output formats differ", true);
        return APOERR_INVALID_CONNECTION_FORMAT;
    }
    // APOProcess writes as many frames as it reads, so the output must hold at least the largest
    // input block.
    if (outputs[0]->u32MaxFrameCount < inputs[0]->u32MaxFrameCount) {
        apoLog("LockForProcess refused: output frame count", true);
        return APOERR_INVALID_OUTPUT_MAXFRAMECOUNT;
    }
    const WAVEFORMATEX* format = inputs[0]->pFormat->GetAudioFormat();
    if (format == nullptr || format->nChannels == 0 || format->nSamplesPerSec == 0 || format->nBlockAlign == 0) {
        apoLog("LockForProcess null format", true);
        return APOERR_INVALID_CONNECTION_FORMAT;
    }
    char line[128];
    std::snprintf(line, sizeof line, "LockForProcess format tag=%u channels=%u rate=%u bits=%u",
                  unsigned{format->wFormatTag}, unsigned{format->nChannels}, unsigned{format->nSamplesPerSec},
                  unsigned{format->wBitsPerSample});
    apoLog(line, true);
    channels_ = format->nChannels;
    sampleRate_ = format->nSamplesPerSec;
    bytesPerFrame_ = format->nBlockAlign;
    // The output's limit is the larger or equal one; it sizes the work buffers and is the bound
    // APOProcess checks.
    maxFrameCount_ = outputs[0]->u32MaxFrameCount;
    BOOL compressed = 1;
    const bool readable = inputs[0]->pFormat->IsCompressedFormat(&compressed) >= 0 && compressed == 0;
    // Format 0 marks samples the pipeline can't work on and leads to passthrough below.
    sampleFormat_ = readable ? static_cast<std::uint32_t>(sampleFormatOf(*format)) : 0;
    bytesPerSample_ = bytesPerFrame_ / channels_;
    // Samples must fill the frame evenly: 8 bytes over 2 channels gives 4 each, but 7 over 2
    // leaves 1 over and forces passthrough.
    if (bytesPerFrame_ % channels_ != 0) sampleFormat_ = 0;

    const std::size_t samples = std::size_t{maxFrameCount_} * channels_;
    if (processingEnabled_ && sampleFormat_ != 0 && state_ != nullptr) {
        passthroughOnly_ = false;
        state_->configureFormat(sampleRate_, channels_);
        // The buffers get their full size now because the real-time thread may not allocate.
        work_[0].assign(samples, 0.0f);
        work_[1].assign(samples, 0.0f);
        if (sampleFormat_ == static_cast<std::uint32_t>(SampleFormat::Float32))
            conversion_.clear();
        else
            conversion_.assign(samples, 0.0f);
    } else {
        passthroughOnly_ = true;
        if (state_ != nullptr) state_->configureFormat(0, 0);
    }

    // The child locks before locked_ is set and before the workers start, so a failure here has no
    // threads to stop.
    if (child_.configured() && !child_.lockForProcess(inputCount, inputs, outputCount, outputs)) {
        reportVerification(5, 100 + child_.error(), 5);
        return E_FAIL;
    }

    processCalls_.store(0);
    processCallsTotal_.store(0);
    const std::uint64_t n = locksInModule.fetch_add(1) + 1;
    const std::uint64_t pid = platform::currentProcessId();
    // The lock number sits in the low bits, with process id and tick mixed above it. With n 1, pid
    // 0x1234 and tick 0x5678 the result is 0x123456780001.
    instanceId_ = n ^ (((pid << 16) ^ platform::tickCount64()) << 16);
    lockProcessId_ = static_cast<std::uint32_t>(pid);
    lastBufferFlags_.store(-1);
    audioSeen_ = false;
    loadReportPending_.store(false);
    silenceTailFrames_ = 0;
    // Set before the load report, which records it.
    locked_ = true;

    // Passthrough reports state 5 with value 1, apart from child errors, which start from 100, and
    // starts no workers. Otherwise state 2 is reported before the workers start and state 3 after.
    if (passthroughOnly_) {
        reportVerification(5, 1, 0);
    } else {
        reportVerification(2, 0, 0);
        startWorkers();
        reportVerification(3, 0, child_.configured() ? 3 : 0);
    }
    writeLoadReport("LockForProcess");
    apoLog("LockForProcess ok");
    return S_OK;
}

HRESULT TallomirAPO::UnlockForProcess() {
    apoLog("UnlockForProcess");
    if (!locked_) return APOERR_ALREADY_UNLOCKED;
    // The workers must be gone before the format fields, buffers and processing state they may use
    // are cleared.
    stopWorkers();
    // A child that fails to unlock is only reported; this object still unlocks.
    if (child_.configured() && !child_.unlockForProcess()) reportVerification(5, 100 + child_.error(), 5);
    locked_ = false;
    channels_ = sampleRate_ = bytesPerFrame_ = maxFrameCount_ = bytesPerSample_ = sampleFormat_ = 0;
    processCalls_.store(0);
    audioSeen_ = false;
    loadReportPending_.store(false);
    silenceTailFrames_ = 0;
    passthroughOnly_ = true;
    // Clearing keeps the vectors' capacity, so a later lock of the same size or smaller need not
    // allocate again.
    conversion_.clear();
    work_[0].clear();
    work_[1].clear();
    if (state_ != nullptr) state_->configureFormat(0, 0);
    return S_OK;
}

}  // namespace tallomir::apo
