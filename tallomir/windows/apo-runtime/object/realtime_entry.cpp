// APOProcess: the checks of the connections, the copy into the output, the counters, the child,
// the adoption of new runtimes and the silence tail. Real-time: no lock, no allocation, no
// system call.
#include "tallomir/windows/apo-runtime/object/tallomir_apo.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tallomir::apo {

// Only the first connection on each side is used. The input is copied to the output first, then
// the child and this object's stages work on that copy, so a block that skips the stages still
// carries sound.
void TallomirAPO::APOProcess(UINT32 inputCount, APO_CONNECTION_PROPERTY** inputs, UINT32 outputCount,
                             APO_CONNECTION_PROPERTY** outputs) {
    if (inputCount == 0 || outputCount == 0 || inputs == nullptr || outputs == nullptr || inputs[0] == nullptr ||
        outputs[0] == nullptr)
        return;
    APO_CONNECTION_PROPERTY& in = *inputs[0];
    APO_CONNECTION_PROPERTY& out = *outputs[0];
    processCallsTotal_.fetch_add(1);
    lastBufferFlags_.exchange(static_cast<std::int32_t>(in.u32BufferFlags));
    // Starts at zero so that the early returns before the copy hand on no frames.
    out.u32ValidFrameCount = 0;
    if (in.u32BufferFlags == BUFFER_INVALID) {
        out.u32BufferFlags = BUFFER_INVALID;
        return;
    }
    const std::uint32_t frames = in.u32ValidFrameCount;
    if (frames == 0) {
        out.u32BufferFlags = in.u32BufferFlags;
        return;
    }
    // A silent block may come without an input buffer, since its data is never read. More frames
    // than were locked would overrun the buffers.
    if (out.pBuffer == 0 || (in.u32BufferFlags == BUFFER_VALID && in.pBuffer == 0) ||
        (maxFrameCount_ != 0 && frames > maxFrameCount_)) {
        out.u32BufferFlags = BUFFER_INVALID;
        return;
    }
    auto* output = reinterpret_cast<std::uint8_t*>(out.pBuffer);
    const std::size_t bytes = std::size_t{frames} * bytesPerFrame_;
    if (in.u32BufferFlags == BUFFER_SILENT) {
        std::memset(output, 0, bytes);
    } else {
        if (in.pBuffer == 0) {
            out.u32BufferFlags = BUFFER_INVALID;
            return;
        }
        // The engine may pass one buffer for both sides, which needs no copy; memmove also allows
        // a partial overlap.
        if (in.pBuffer != out.pBuffer) std::memmove(output, reinterpret_cast<const void*>(in.pBuffer), bytes);
    }
    out.u32ValidFrameCount = frames;
    out.u32BufferFlags = in.u32BufferFlags;

    const bool inputValid = in.u32BufferFlags == BUFFER_VALID;
    if (inputValid) {
        processCalls_.fetch_add(1);
        // The first valid block after a lock only raises a flag, because writing the report here
        // would need system calls.
        if (!audioSeen_) {
            audioSeen_ = true;
            loadReportPending_.store(true);
        }
    } else if (in.u32BufferFlags != BUFFER_SILENT) {
        return;
    }

    if (child_.configured()) {
        child_.process(inputCount, inputs, outputCount, outputs);
        // A child that changes the frame count is treated as failed, since the sizes below were
        // worked out for frames.
        if (child_.state() == ChildApoHost::Failed || out.u32BufferFlags == BUFFER_INVALID ||
            out.u32ValidFrameCount != frames) {
            out.u32ValidFrameCount = 0;
            out.u32BufferFlags = 0;
            return;
        }
    }
    if (out.u32BufferFlags == BUFFER_SILENT) {
        // The child may have turned the block silent, so the bytes are zeroed again before the
        // stages add their tail.
        std::memset(output, 0, bytes);
    } else if (out.u32BufferFlags != BUFFER_VALID) {
        out.u32ValidFrameCount = 0;
        out.u32BufferFlags = 0;
        return;
    }
    const bool outputValid = out.u32BufferFlags == BUFFER_VALID;

    // In passthrough adoptRuntime is not called. In each of these cases the block leaves as copied
    // or as the child made it.
    if (passthroughOnly_ || !adoptRuntime() || channels_ < 1 || channels_ > 32) {
        if (outputValid)
            verification_.recordProcessing(frames, false, 0);
        else
            silenceTailFrames_ = 0;
        return;
    }

    // Saturates: a wrapped sum would end the tail early and cut off what still rings.
    const std::uint64_t tailSum = std::uint64_t{state_->tailFrames()} + (prepared_ ? prepared_->tailFrames() : 0u);
    const auto tail = static_cast<std::uint32_t>(std::min<std::uint64_t>(tailSum, 0xFFFFFFFFu));
    const auto applied = static_cast<std::uint32_t>(appliedRuntimeSequence_.load(std::memory_order_relaxed));
    // New settings during a running tail can lengthen it, but a tail that already ended is not
    // started again.
    if (!outputValid && silenceTailFrames_ > 0 && applied != tailRuntimeSequence_)
        silenceTailFrames_ = std::max(silenceTailFrames_, tail);
    tailRuntimeSequence_ = applied;

    // Probe tones and soundboard clips sound over silence too.
    const bool generating = state_->probeTonesSound() || soundboardPlays();
    const bool process = outputValid || silenceTailFrames_ > 0 || generating;
    // Silence past the tail costs no processing; the output is already zeroed and flagged silent.
    if (!process) return;
    processBlock(output, frames);
    if (outputValid) {
        // Sound the child made from silent input is processed but not recorded here.
        if (inputValid) verification_.recordProcessing(frames, false, 0);
        silenceTailFrames_ = std::max(silenceTailFrames_, tail);
        return;
    }
    // With a tail of 1000 and blocks of 480 the remainder goes 520, 40, 0, so three silent blocks
    // are still processed.
    silenceTailFrames_ = frames >= silenceTailFrames_ ? 0 : silenceTailFrames_ - frames;
    const float peak = state_->meters.outputPeak;
    // The block becomes valid only if something is left to hear: 1e-10 is about -200 dB relative
    // to full scale. A peak that is not finite fails the test, and the block is zeroed and stays
    // silent.
    if (std::isfinite(peak) && peak > 1e-10f)
        out.u32BufferFlags = BUFFER_VALID;
    else
        std::memset(output, 0, bytes);
}

}  // namespace tallomir::apo
