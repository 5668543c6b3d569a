/*
 * Builds the default control block, works out from a file's size which tiers it holds, and copies
 * a mapped view into a block in memory. The layout functions form a chain: the mapped form reads
 * tag and version, the header form checks them, and the size form measures. A copy starts from the
 * defaults and is overwritten from the front, so tiers the file lacks keep their default values.
 */
#include "tallomir/windows/runtime_control_block.hpp"

#include "dsp/vibrolan/bass_follower.hpp"
#include "dsp/vibrolan/sideband_tones.hpp"

#include "platform/shared_file.hpp"


namespace tallomir::windows {

RuntimeReportBlock RuntimeControlBlock::defaultReportBlock() {
    RuntimeReportBlock report;
    // -120 dB is the bottom of the report's range, so a block without a report reads as silence.
    // Value n sits at index n - 1: index 14 below is value 15, where 0 dB means no gain change.
    report.values.fill(-120.0f);
    // The three stage averages are gain changes, not levels.
    report.values[14] = 0.0f;
    report.values[19] = 0.0f;
    report.values[24] = 0.0f;
    return report;
}

zemb::VibrolanRuntimeRecord RuntimeControlBlock::defaultBassEffectRecord() {
    // The generator's default settings, not prepared: idle tones and an identity follower.
    zemb::VibrolanRuntimeRecord record = zemb::idleVibrolanRecord();
    record.setModeBlock(zemb::SidebandToneBank{});
    record.follower = zemb::emptyBassFollowerConfig();
    return record;
}

// ---- Layout tiers --------------------------------------------------------------------------

RuntimeLayout runtimeLayoutForSize(std::uint64_t fileSize) {
    RuntimeLayout layout;
    if (fileSize < kRuntimeBaseBytes) return layout;
    layout.valid = true;
    layout.hasBase = true;
    layout.hasCrossfeed = fileSize >= kRuntimeCrossfeedBytes;
    layout.hasBassEffect = fileSize >= kRuntimeBassEffectBytes;
    layout.hasTelemetry = fileSize >= kRuntimeTelemetryBytes;
    layout.hasOutputGain = fileSize >= kRuntimeOutputGainBytes;
    layout.hasChannelSwap = fileSize >= kRuntimeControlBytes;
    layout.hasCaptureTap = fileSize >= kRuntimeFileBytes;
    // Each tier starts where the one before it ends, so the longest match covers the shorter ones
    // too. A 14000-byte file has the crossfeed but not the bass effect and yields 13704; its last
    // 296 bytes are ignored.
    layout.controlBytes = layout.hasChannelSwap  ? kRuntimeControlBytes
                          : layout.hasOutputGain ? kRuntimeOutputGainBytes
                          : layout.hasTelemetry  ? kRuntimeTelemetryBytes
                          : layout.hasBassEffect ? kRuntimeBassEffectBytes
                          : layout.hasCrossfeed  ? kRuntimeCrossfeedBytes
                                                 : kRuntimeBaseBytes;
    layout.mappedBytes = layout.hasCaptureTap ? kRuntimeFileBytes : layout.controlBytes;
    layout.captureTapOffset = layout.hasCaptureTap ? kRuntimeCaptureTapOffset : 0;
    return layout;
}

RuntimeLayout runtimeLayoutForHeader(std::uint64_t fileSize, std::uint32_t magic, std::uint32_t version) {
    if (magic != kRuntimeMagic || version < kRuntimeVersion) return {};
    return runtimeLayoutForSize(fileSize);
}

RuntimeLayout runtimeLayoutForMappedHeader(std::uint64_t fileSize, const std::uint8_t* firstBytes) {
    // Eight bytes are read below, first the tag and then the version, so a shorter file must stop
    // here.
    if (fileSize <= 7 || firstBytes == nullptr) return {};
    std::uint32_t words[2];
    platform::sharedReadBytesAcquire(words, firstBytes, sizeof(words));
    return runtimeLayoutForHeader(fileSize, words[0], words[1]);
}

// ---- Defaults and the neutral block --------------------------------------------------------

RuntimeControlBlock initRuntimeControlBlock() { return RuntimeControlBlock{}; }

RuntimeControlBlock makeNeutralControlBlock(const RuntimeControlBlock& kept) {
    RuntimeControlBlock neutral = initRuntimeControlBlock();
    neutral.magic = kept.magic;
    neutral.version = kept.version;
    neutral.sequence = kept.sequence;
    neutral.sampleRate = kept.sampleRate;
    neutral.transitionMs = kept.transitionMs;
    neutral.preampLinear = kept.preampLinear;
    return neutral;
}

RuntimeControlBlock copyRuntimeControlBlockFromView(const std::uint8_t* view, std::uint64_t viewBytes) {
    RuntimeControlBlock block = initRuntimeControlBlock();
    const RuntimeLayout layout = runtimeLayoutForSize(viewBytes);
    if (!layout.valid || view == nullptr) return block;
    // controlBytes is at most the block's own size, so the copy cannot overrun it. Tag, version
    // and sequence parity are not checked here.
    platform::sharedReadBytesAcquire(&block, view, layout.controlBytes);
    return block;
}

CaptureTapRegion* captureTapRegion(std::uint8_t* view, std::uint64_t mappedBytes) {
    if (view == nullptr || mappedBytes < kRuntimeFileBytes) return nullptr;
    return reinterpret_cast<CaptureTapRegion*>(view + kRuntimeCaptureTapOffset);
}

}  // namespace tallomir::windows
