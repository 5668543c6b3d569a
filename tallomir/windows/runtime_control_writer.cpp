/*
 * Publishes a control block into a mapped view under its sequence word, and picks the request
 * generation for an impulse response. One table of byte ranges drives both directions: the copy
 * walks it to write, the unchanged check walks it to compare, and both skip a range whose tier the
 * view does not hold. The pitch acknowledgement and the request generation lie in gaps of that
 * table and are handled one by one. Publication stores the block's request generation as it finds
 * it, so a caller chooses that number first and publishes afterwards.
 */
#include "tallomir/windows/runtime_control_writer.hpp"

#include <algorithm>
#include <cstring>

namespace tallomir::windows {

namespace {

constexpr std::size_t kSequenceFieldOffset = offsetof(RuntimeControlBlock, sequence);
constexpr std::size_t kTransitionOffset = offsetof(RuntimeControlBlock, transitionMs);
constexpr std::size_t kIrRequestOffset = offsetof(RuntimeControlBlock, irRequestGeneration);
// The word lies inside the nested pitch command, so its offset is the sum of two. The table ends
// one range here and starts the next four bytes later, which is what lets Keep leave the word
// alone.
constexpr std::size_t kPitchAckOffset = offsetof(RuntimeControlBlock, pitch) + offsetof(PitchCommand, preparedGeneration);

// Half-open: `end` is the first byte left out, so `end - begin` is the length. The same offsets
// serve for the block and the view, so a layout change has to be carried into the table's literal
// numbers too.
struct ByteRange {
    std::size_t begin;
    std::size_t end;
    std::uint64_t neededControlBytes;  // the tier that holds the range
};

// The main program's fields, in file order (the pitch acknowledgement word is its own range).
constexpr ByteRange kPublishedRanges[] = {
    {0, kSequenceFieldOffset, kRuntimeBaseBytes},  // magic, version
    {12, 244, kRuntimeBaseBytes},                  // header, convolution settings
    {248, kIrRequestOffset, kRuntimeBaseBytes},
    {1332, 5428, kRuntimeBaseBytes},                  // inline response samples
    {5432, 13280, kRuntimeBaseBytes},                 // channel correction, dynamics, main equalizer
    {13400, kPitchAckOffset, kRuntimeBaseBytes},      // stage order, pitch command
    {kPitchAckOffset + 4, 13504, kRuntimeBaseBytes},  // stream format, hum removal
    {13504, 13704, kRuntimeCrossfeedBytes},
    {13704, 14832, kRuntimeBassEffectBytes},
    {14896, 14904, kRuntimeOutputGainBytes},
    {14904, 14912, kRuntimeControlBytes},
};

// The offset must be a multiple of 4, since the result is used for atomic access to a 32-bit word.
std::uint32_t* sharedWord(std::uint8_t* view, std::size_t offset) {
    return reinterpret_cast<std::uint32_t*>(view + offset);
}

const std::uint8_t* bytesOf(const RuntimeControlBlock& block) { return reinterpret_cast<const std::uint8_t*>(&block); }

}  // namespace

// ---- Publication ---------------------------------------------------------------------------

void copyControlBlockToView(std::uint8_t* view, const RuntimeControlBlock& block, std::uint64_t controlBytes,
                            PitchAcknowledgementWrite pitchAcknowledgement) {
    const std::uint8_t* source = bytesOf(block);
    for (const ByteRange& range : kPublishedRanges) {
        // A view that holds just the base tier takes the first seven ranges; writing a later one
        // would run past its control block.
        if (controlBytes < range.neededControlBytes) continue;
        platform::sharedWriteBytesRelease(view + range.begin, source + range.begin, range.end - range.begin);
    }
    if (pitchAcknowledgement == PitchAcknowledgementWrite::Copy)
        platform::sharedStore(sharedWord(view, kPitchAckOffset), block.pitch.preparedGeneration);
}

std::uint32_t publishControlBlock(std::uint8_t* view, std::uint64_t viewBytes, const RuntimeControlBlock& block,
                                  PitchAcknowledgementWrite pitchAcknowledgement) {
    const RuntimeLayout layout = runtimeLayoutForSize(viewBytes);
    if (view == nullptr || !layout.valid) return 0;
    std::uint32_t* sequence = sharedWord(view, kSequenceFieldOffset);
    // Swapping 0 for 0 never changes the word, so this is an atomic read of the current sequence.
    std::uint32_t start = platform::sharedCompareExchange(sequence, 0u, 0u);
    start += start & 1u;  // a writer died while the word was odd
    // From 6 the word goes to 7 during the copy and to 8 after it. A leftover 7 first counts as 8,
    // so the copy runs under 9 and ends at 10; a reader that saw the old value can't mistake the
    // new block for it.
    platform::sharedExchange(sequence, start + 1);
    copyControlBlockToView(view, block, layout.controlBytes, pitchAcknowledgement);
    // The table leaves this word out, so a new generation appears only after the samples and
    // settings it refers to have been written.
    platform::sharedExchange(sharedWord(view, kIrRequestOffset), block.irRequestGeneration);
    platform::sharedExchange(sequence, start + 2);
    return start + 2;
}

bool publishMappedRecord(const platform::MappedView& view, const RuntimeControlBlock& block) {
    // Writing through a read-only mapping would fault, so the access is checked before the first
    // store.
    if (!view.isMapped() || view.access() != platform::MapAccess::ReadWrite) return false;
    if (publishControlBlock(view.data(), view.size(), block, PitchAcknowledgementWrite::Keep) == 0) return false;
    // False here does not mean that nothing changed: when the flush fails, the new block already
    // stands in the view.
    return view.flush().ok();
}

bool controlBlockUnchanged(std::uint8_t* view, const RuntimeControlBlock& block, std::uint64_t controlBytes) {
    const std::uint64_t n = std::min<std::uint64_t>(controlBytes, kRuntimeControlBytes);
    if (view == nullptr || n < 13280) return false;
    // The sequence is read once and not again after the comparison, so the answer holds only while
    // the caller is the file's one writer.
    const std::uint32_t sequence = platform::sharedLoad(sharedWord(view, kSequenceFieldOffset));
    if (sequence & 1u) return false;
    std::uint32_t header[2];
    platform::sharedReadBytesAcquire(header, view, sizeof(header));
    if (header[0] != kRuntimeMagic || header[1] != kRuntimeVersion) return false;

    const std::uint8_t* source = bytesOf(block);
    for (const ByteRange& range : kPublishedRanges) {
        if (n < range.neededControlBytes) continue;
        std::size_t begin = range.begin;
        std::size_t end = std::min<std::size_t>(range.end, n);
        if (begin >= end) continue;
        // The range with the transition time is compared in two parts, before and after its four
        // bytes.
        if (begin <= kTransitionOffset && kTransitionOffset < end) {
            // A change of the transition time alone is no reason to publish.
            if (std::memcmp(view + begin, source + begin, kTransitionOffset - begin) != 0) return false;
            begin = kTransitionOffset + 4;
        }
        if (std::memcmp(view + begin, source + begin, end - begin) != 0) return false;
    }
    // Both words lie outside the table and need their own test. An acknowledgement the object has
    // stored since the block was built therefore counts as a difference.
    if (platform::sharedLoad(sharedWord(view, kPitchAckOffset)) != block.pitch.preparedGeneration) return false;
    return platform::sharedLoad(sharedWord(view, kIrRequestOffset)) == block.irRequestGeneration;
}

// ---- Hand-off generations ------------------------------------------------------------------

std::uint32_t nextGenerationAfter(const std::uint32_t (&words)[4]) {
    // Wraps from the largest value to 1, because 0 is not a usable generation.
    auto advance = [](std::uint32_t value) { return value == 0xFFFFFFFFu ? 1u : value + 1; };
    // {5, 5, 4, 0} gives 6. {0xFFFFFFFF, 1, 2, 0} wraps to 1, finds 1 and 2 taken and ends at 3;
    // four words can't block more than a few steps.
    std::uint32_t candidate = advance(*std::max_element(std::begin(words), std::end(words)));
    auto taken = [&](std::uint32_t value) {
        return value == 0 || std::find(std::begin(words), std::end(words), value) != std::end(words);
    };
    while (taken(candidate)) candidate = advance(candidate);
    return candidate;
}

// Fills only the fields the other overload compares. The view is not checked, so it must be
// non-null and hold the base tier.
std::uint32_t chooseIrRequestGeneration(std::uint8_t* view, const RuntimeControlBlock& block) {
    RuntimeControlBlock current;
    std::memcpy(&current.irFrames, view + offsetof(RuntimeControlBlock, irFrames), 8);  // frames, channels
    // These copies span neighbouring fields: the sample rate has to follow the reference version,
    // and the 32-byte digest the file size.
    std::memcpy(&current.irReferenceVersion, view + offsetof(RuntimeControlBlock, irReferenceVersion), 8);
    std::memcpy(&current.irFileBytes, view + offsetof(RuntimeControlBlock, irFileBytes), 8 + 32);
    current.irRequestGeneration = platform::sharedLoad(sharedWord(view, kIrRequestOffset));
    current.irAcceptedGeneration =
        platform::sharedLoad(sharedWord(view, offsetof(RuntimeControlBlock, irAcceptedGeneration)));
    current.irLoadedGeneration =
        platform::sharedLoad(sharedWord(view, offsetof(RuntimeControlBlock, irLoadedGeneration)));
    current.irFailedGeneration =
        platform::sharedLoad(sharedWord(view, offsetof(RuntimeControlBlock, irFailedGeneration)));
    return chooseIrRequestGeneration(current, block);
}

std::uint32_t chooseIrRequestGeneration(const RuntimeControlBlock& current, const RuntimeControlBlock& block) {
    const std::uint32_t words[4] = {current.irRequestGeneration, current.irAcceptedGeneration,
                                    current.irLoadedGeneration, current.irFailedGeneration};
    // Equal responses keep the request word, so publishing other settings doesn't ask the object
    // to load the same response again.
    const bool sameResponse = current.irReferenceVersion == block.irReferenceVersion &&
                              current.irSampleRate == block.irSampleRate && current.irFileBytes == block.irFileBytes &&
                              current.irFrames == block.irFrames && current.irChannels == block.irChannels &&
                              current.irDigest == block.irDigest;
    return sameResponse ? words[0] : nextGenerationAfter(words);
}

}  // namespace tallomir::windows
