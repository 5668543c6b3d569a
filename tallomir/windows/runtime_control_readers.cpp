/*
 * Takes consistent snapshots of a mapped control file while another party may be writing to it.
 * Most readers copy between two loads of a sequence word, start over if it was odd or has changed,
 * and give up after a fixed number of attempts. The convolution words are loaded singly instead,
 * and the capture ring is checked by position after the copy. Failure is reported through a
 * default result, so callers must look at its flag before using the rest. Switching the capture
 * tap on or off is the one operation here that writes to the mapping.
 */
#include "tallomir/windows/runtime_control_readers.hpp"

#include "platform/shared_file.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

namespace tallomir::windows {

namespace {

std::uint32_t* word(std::uint8_t* view, std::size_t offset) { return reinterpret_cast<std::uint32_t*>(view + offset); }

// Wants the exact version, so a file with a newer header is turned away as well.
bool hasCurrentHeader(const std::uint8_t* view) {
    std::uint32_t header[2];
    platform::sharedReadBytesAcquire(header, view, sizeof(header));
    return header[0] == kRuntimeMagic && header[1] == kRuntimeVersion;
}

// One attempt under a sequence word: false when the word was odd or changed across `copy`, which
// reads the shared words with acquire.
template <typename Copy>
bool copyUnderSequence(std::uint32_t* sequence, Copy&& copy) {
    const std::uint32_t before = platform::sharedLoad(sequence);
    // Odd means a write is in progress, so copying would be wasted.
    if (before & 1u) return false;
    copy();
    // On false, whatever the callback stored is void and must not be used.
    return platform::sharedLoad(sequence) == before;
}

RuntimeReportBlock* reportBlock(std::uint8_t* view) {
    return reinterpret_cast<RuntimeReportBlock*>(view + offsetof(RuntimeControlBlock, report));
}

}  // namespace

// ---- Report block --------------------------------------------------------------------------

RuntimeReport readRuntimeReport(std::uint8_t* view, std::uint64_t viewBytes) {
    RuntimeReport result;
    // The base tier contains the report block, so this length check covers the reads below. The
    // header is checked once, before the attempts.
    if (view == nullptr || viewBytes < kRuntimeBaseBytes || !hasCurrentHeader(view)) return result;
    RuntimeReportBlock* report = reportBlock(view);
    RuntimeReportBlock copy;
    for (int attempt = 0; attempt < kRuntimeReadAttempts; ++attempt) {
        // Yielding gives a writer the chance to finish. It still uses up an attempt, so a sequence
        // that stays odd cannot hold the caller here forever.
        if (platform::sharedLoad(&report->sequence) & 1u) {
            std::this_thread::yield();
            continue;
        }
        if (!copyUnderSequence(&report->sequence, [&] { platform::sharedReadBytesAcquire(&copy, report, sizeof(copy)); })) continue;
        // The writer raises the counter with each report, so 0 means none has been written and
        // trying again would not help.
        if (copy.counter == 0) return result;
        result.valid = true;
        result.reportCounter = copy.counter;
        result.reportSampleRate = copy.sampleRate;
        result.reportChannels = copy.channels;
        result.reportFrames = copy.frames;
        // Values 1, 2, 3, then 6..10, then 16..25.
        std::size_t out = 0;
        // Packs 18 of the 25 values. Positions 3 and 4, the peak holds, are left to
        // readRuntimeLevels, and 10 to 14, the noise reduction stage, are dropped. Output level
        // and equalizer thus land at 3 to 7, compressor and gate at 8 to 17.
        for (std::size_t index : {0u, 1u, 2u}) result.values[out++] = copy.values[index];
        for (std::size_t index = 5; index < 10; ++index) result.values[out++] = copy.values[index];
        for (std::size_t index = 15; index < 25; ++index) result.values[out++] = copy.values[index];
        return result;
    }
    return result;
}

// A file that cannot be opened or mapped gives the same invalid report as one without usable
// content.
RuntimeReport readRuntimeReportFile(const std::filesystem::path& path) {
    auto file = platform::openSharedFile(path, platform::MapAccess::ReadOnly);
    if (!file) return {};
    // Maps just the base tier, which is the least that readRuntimeReport accepts.
    auto view = file->map(platform::MapAccess::ReadOnly, kRuntimeBaseBytes);
    if (!view) return {};
    // The mapping is read-only; the reader only loads from it.
    return readRuntimeReport(view->data(), view->size());
}

// Lighter than readRuntimeReport: it fetches the counter and the left and right peak holds,
// already in dB, and does not look at the header.
RuntimeLevels readRuntimeLevels(std::uint8_t* view, std::uint64_t viewBytes) {
    RuntimeLevels result;
    if (view == nullptr || viewBytes < kRuntimeBaseBytes) return result;
    RuntimeReportBlock* report = reportBlock(view);
    for (int attempt = 0; attempt < kRuntimeReadAttempts; ++attempt) {
        std::uint32_t counter = 0;
        float levels[2] = {};
        if (!copyUnderSequence(&report->sequence, [&] {
                counter = platform::sharedReadAcquire(&report->counter);
                // Values 3 and 4 are adjacent, so one read takes both.
                platform::sharedReadBytesAcquire(levels, &report->values[3], sizeof(levels));
            }))
            continue;
        // The copy was consistent at this point, so a missing report or a non-finite level is
        // final and not worth another attempt.
        if (counter == 0 || !std::isfinite(levels[0]) || !std::isfinite(levels[1])) return result;
        return {true, counter, levels[0], levels[1]};
    }
    return result;
}

// ---- Control block fields ------------------------------------------------------------------

PitchSnapshot readPitchSnapshot(std::uint8_t* view, std::uint64_t viewBytes) {
    PitchSnapshot result;
    if (view == nullptr || viewBytes < kRuntimeBaseBytes) return result;
    std::uint32_t* sequence = word(view, offsetof(RuntimeControlBlock, sequence));
    constexpr std::size_t kPitch = offsetof(RuntimeControlBlock, pitch);
    for (int attempt = 0; attempt < kRuntimeReadAttempts; ++attempt) {
        PitchSnapshot copy;
        std::uint32_t generationAfter = 0;
        std::uint32_t header[2] = {};
        const bool consistent = copyUnderSequence(sequence, [&] {
            // Stops before the prepared generation. That word is acknowledged by a lone exchange
            // that leaves the sequence untouched, so it is loaded separately and may be newer than
            // the rest of the snapshot.
            platform::sharedReadBytesAcquire(&copy.command, view + kPitch, offsetof(PitchCommand, preparedGeneration));
            copy.command.preparedGeneration =
                platform::sharedLoad(word(view, kPitch + offsetof(PitchCommand, preparedGeneration)));
            platform::sharedReadBytesAcquire(&copy.sampleRate, view + offsetof(RuntimeControlBlock, sampleRate), 4);
            // Twelve bytes take in the format version and the fields right behind it, so the
            // snapshot must keep them in the same order and size as the control block.
            platform::sharedReadBytesAcquire(&copy.streamFormatVersion,
                                             view + offsetof(RuntimeControlBlock, streamFormatVersion), 12);
            // A second look at the generation, after the other fields. If it differs from the one
            // in the copied command, the attempt is thrown away even though the sequence matched.
            generationAfter = platform::sharedReadAcquire(word(view, kPitch + offsetof(PitchCommand, generation)));
            // Read inside the same bracket, so the header belongs to the same published state as
            // the command.
            platform::sharedReadBytesAcquire(header, view, sizeof(header));
        });
        if (!consistent || generationAfter != copy.command.generation) continue;
        // A consistent copy with the wrong header or command version will not improve by
        // repeating, so this returns at once.
        if (header[0] != kRuntimeMagic || header[1] != kRuntimeVersion || copy.command.version != 1) return result;
        copy.valid = true;
        return copy;
    }
    return result;
}

ToneTelemetrySnapshot readToneTelemetrySnapshot(std::uint8_t* view, std::uint64_t viewBytes) {
    ToneTelemetrySnapshot result;
    // The tone status block lies beyond the base tier, hence the larger minimum here.
    if (view == nullptr || viewBytes < kRuntimeTelemetryBytes) return result;
    std::uint32_t* sequence = word(view, offsetof(RuntimeControlBlock, sequence));
    auto* status = reinterpret_cast<ToneStatusBlock*>(view + offsetof(RuntimeControlBlock, toneStatus));
    for (int attempt = 0; attempt < kRuntimeReadAttempts; ++attempt) {
        // The settings and the tone status are published under different sequence words, so both
        // have to stay still across the copy to make one coherent snapshot.
        const std::uint32_t mainBefore = platform::sharedLoad(sequence);
        const std::uint32_t statusBefore = platform::sharedLoad(&status->sequence);
        // Combining the words tests both for odd at once: 8 and 5 give 13, which is odd, so the
        // attempt is skipped.
        if ((mainBefore | statusBefore) & 1u) continue;
        ToneTelemetrySnapshot copy;
        platform::sharedReadBytesAcquire(&copy.bassEffect, view + offsetof(RuntimeControlBlock, bassEffect),
                                         sizeof(copy.bassEffect));
        platform::sharedReadBytesAcquire(&copy.toneStatus, status, sizeof(copy.toneStatus));
        platform::sharedReadBytesAcquire(&copy.enabled, view + offsetof(RuntimeControlBlock, enabled), 4);
        platform::sharedReadBytesAcquire(&copy.sampleRate, view + offsetof(RuntimeControlBlock, sampleRate), 4);
        if (platform::sharedLoad(sequence) != mainBefore || platform::sharedLoad(&status->sequence) != statusBefore)
            continue;
        copy.valid = true;
        return copy;
    }
    return result;
}

// The words are loaded one after another without a sequence check, so they can come from slightly
// different moments.
ConvolutionAcknowledgements readConvolutionAcknowledgements(std::uint8_t* view, std::uint64_t viewBytes) {
    ConvolutionAcknowledgements result;
    if (view == nullptr || viewBytes < kRuntimeBaseBytes) return result;
    result.requestGeneration = platform::sharedLoad(word(view, offsetof(RuntimeControlBlock, irRequestGeneration)));
    result.acceptedGeneration = platform::sharedLoad(word(view, offsetof(RuntimeControlBlock, irAcceptedGeneration)));
    result.loadedGeneration = platform::sharedLoad(word(view, offsetof(RuntimeControlBlock, irLoadedGeneration)));
    result.failedGeneration = platform::sharedLoad(word(view, offsetof(RuntimeControlBlock, irFailedGeneration)));
    result.failureCode = platform::sharedLoad(word(view, offsetof(RuntimeControlBlock, irFailureCode)));
    // Without a request the other words have nothing to refer to, so even the values just loaded
    // are discarded.
    if (result.requestGeneration == 0) return ConvolutionAcknowledgements{};
    // Loaded is tested before failed and wins if both match. With request 7, loaded 6 and failed 7
    // the state is 3; with failed 5 it is 1, still pending. The accepted generation does not
    // affect the state.
    result.state = result.loadedGeneration == result.requestGeneration   ? 2
                   : result.failedGeneration == result.requestGeneration ? 3
                                                                         : 1;
    return result;
}

// ---- Capture tap ---------------------------------------------------------------------------

bool setCaptureTapEnabled(std::uint8_t* view, std::uint64_t viewBytes, bool enabled) {
    CaptureTapRegion* tap = captureTapRegion(view, viewBytes);
    if (tap == nullptr) return false;
    // writeCaptureTap checks this word on each call, so a change takes effect with its next block.
    platform::sharedStore(&tap->enabled, enabled ? 1u : 0u);
    return true;
}

// The destination may have been filled even when the copy turns out unusable, so rely on it only
// if complete is set.
CaptureTapSnapshot readCaptureTap(std::uint8_t* view, std::uint64_t viewBytes, float* destination, std::size_t count) {
    CaptureTapSnapshot result;
    CaptureTapRegion* tap = captureTapRegion(view, viewBytes);
    if (tap == nullptr) return result;
    // Set before the arguments are checked, so a call with a null destination or a count of 0 can
    // be used to ask whether the tap exists and to read its word.
    result.available = true;
    result.tapWord = platform::sharedLoad(&tap->tapWord);
    if (destination == nullptr || count == 0 || count > kCaptureRingSamples) return result;
    const std::uint64_t end = platform::sharedLoad(&tap->commitEnd);
    // Fewer samples than requested have been committed so far. The test also keeps the unsigned
    // subtraction below from wrapping.
    if (end < count) return result;
    const std::uint64_t start = end - count;
    // At most two spans: up to the ring's end, then from its start.
    const std::size_t first = static_cast<std::size_t>(start % kCaptureRingSamples);
    // If the start slot is 100 before the ring's end and 300 samples are wanted, the first read
    // takes 100 and the second 200 from slot 0. When everything fits, the second read has length
    // 0.
    const std::size_t untilEnd = std::min<std::size_t>(count, kCaptureRingSamples - first);
    platform::sharedReadBytesAcquire(destination, &tap->ring[first], untilEnd * sizeof(float));
    platform::sharedReadBytesAcquire(destination + untilEnd, &tap->ring[0], (count - untilEnd) * sizeof(float));
    // The oldest copied sample survives as long as the writer has reserved no more than one full
    // ring beyond it. With count equal to the ring size, any new reservation since the commit end
    // was loaded makes the copy incomplete, while smaller counts leave room for some.
    if (platform::sharedLoad(&tap->reserveEnd) - start <= kCaptureRingSamples) {
        result.complete = true;
        result.sampleRate = platform::sharedLoad(&tap->sampleRate);
        result.endPosition = end;
    }
    return result;
}

}  // namespace tallomir::windows
