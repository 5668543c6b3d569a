// The runtime control file's mapping and the backend's readers and switches on it.
#include "audio_backend/runtime_mapping.hpp"
#include "audio_backend/publication_blocks.hpp"
#include "audio_backend/windows_apo_backend.hpp"

#include "dsp/vibrolan/vibrolan_record.hpp"
#include "platform/clock.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/runtime_control_file.hpp"
#include "tallomir/windows/runtime_control_readers.hpp"
#include "tallomir/windows/runtime_pitch_command.hpp"

#include <cmath>
#include <cstring>

namespace zemb {

namespace tw = tallomir::windows;

// A run counts as active once its frame count has risen between two readings, and for 1000 ms
// after the last rise. With 4800 frames at tick 1000 and 9600 at tick 1500 the answer turns true;
// an unchanged 9600 is still true at tick 2500 and false at 2501.
bool trackTelemetryActivity(TelemetryActivityTracker& tracker, std::uint64_t runId, std::uint64_t processedFrames,
                            std::uint64_t nowTick) {
    if (tracker.seen && tracker.runId == runId) {
        if (processedFrames > tracker.processedFrames) {
            tracker.advancing = true;
            tracker.lastAdvanceTick = nowTick;
        } else if (processedFrames < tracker.processedFrames) {
            tracker.advancing = false;
        }
        tracker.processedFrames = processedFrames;
    } else {
        // A first look or a new run id gives only a starting count. Until a later reading exceeds
        // it the answer is false, even if the previous run was active a moment ago.
        tracker.seen = true;
        tracker.runId = runId;
        tracker.processedFrames = processedFrames;
        tracker.advancing = false;
    }
    return tracker.advancing && nowTick >= tracker.lastAdvanceTick && nowTick - tracker.lastAdvanceTick <= 1000;
}

std::unique_ptr<RuntimeMapping> mapRuntimeControlFile(const std::string& endpointId) {
    auto mapping = std::make_unique<RuntimeMapping>();
    mapping->endpointId = endpointId;
    if (!queryDeviceMixFormat(endpointId, mapping->sampleRate, mapping->channels)) return nullptr;
    const std::filesystem::path path = tw::runtimeControlFilePath(endpointId);
    auto file = platform::openSharedFile(path, platform::MapAccess::ReadWrite);
    if (!file) return nullptr;
    // The result is not consulted: the layout below decides.
    (void)tw::ensureRuntimeControlFile(path, tw::kRuntimeFileBytes);
    // The size is read after the call above, so a file it has just grown is measured at its new
    // length. The eight bytes are the header mapped next.
    auto size = file->size();
    if (!size || *size < 8) return nullptr;
    // The header decides whether the file is usable at all.
    auto header = file->map(platform::MapAccess::ReadOnly, 8);
    if (!header) return nullptr;
    const tw::RuntimeLayout layout = tw::runtimeLayoutForMappedHeader(*size, header->data());
    if (!layout.valid) return nullptr;
    // The layout, not the file size, sets how much is mapped; the readers later get this length as
    // their bound.
    auto view = file->map(platform::MapAccess::ReadWrite, layout.mappedBytes);
    if (!view) return nullptr;
    // RuntimeMapping declares file before view, so destruction releases the view before the file.
    mapping->file = std::move(*file);
    mapping->view = std::move(*view);
    mapping->controlBytes = layout.controlBytes;
    mapping->hasCaptureTap = layout.hasCaptureTap;
    return mapping;
}

bool runtimeMappingCurrent(const RuntimeMapping& mapping) {
    if (!mapping.view.isMapped() || mapping.view.damaged()) return false;
    const auto size = mapping.file.size();
    if (!size || *size < mapping.view.size()) return false;
    // Compares the open file with whatever the path names now. A file recreated under the same
    // name has another identity, and writes to the old mapping would not reach it. An identity
    // that cannot be read counts as not current.
    const auto mapped = mapping.file.identity();
    const auto named = platform::fileIdentity(tw::runtimeControlFilePath(mapping.endpointId));
    return mapped && named && *mapped == *named;
}

// Reuses the direction's mapping while it is current. A failed replacement leaves the old one in
// its slot and returns nothing. A fresh record starts with an empty convolution cache and a zero
// publish tick, so the first publication through it gets an unshortened crossfade.
std::shared_ptr<RuntimeMapping> WindowsAPOBackend::openRuntimeMapping(EndpointDirection direction,
                                                                      const std::string& endpointId) {
    std::shared_ptr<RuntimeMapping>& slot =
        direction == EndpointDirection::Capture ? captureMapping_ : renderMapping_;
    {
        std::lock_guard guard(mappingSlotMutex_);
        if (slot && slot->endpointId == endpointId && runtimeMappingCurrent(*slot)) return slot;
    }
    // The file is opened outside the slot mutex, so readers looking up a mapping do not wait for
    // file work.
    std::shared_ptr<RuntimeMapping> fresh = mapRuntimeControlFile(endpointId);
    if (!fresh) return nullptr;
    // Declared outside the locked block so that the old mapping, if this was its last holder, is
    // released after the mutex.
    std::shared_ptr<RuntimeMapping> previous;
    {
        std::lock_guard guard(mappingSlotMutex_);
        previous = std::move(slot);
        slot = fresh;
    }
    // A reader that still holds the previous mapping keeps it mapped until it lets go.
    return fresh;
}

// Opens nothing and does not check whether the file was replaced: it returns what is already in
// the render slot. The shared pointer keeps the view mapped even if the slot changes during a
// read.
std::shared_ptr<RuntimeMapping> WindowsAPOBackend::renderMappingFor(const std::string& endpointId) const {
    std::lock_guard guard(mappingSlotMutex_);
    if (renderMapping_ && renderMapping_->endpointId == endpointId && renderMapping_->data()) return renderMapping_;
    return nullptr;
}

ProcessingTelemetry WindowsAPOBackend::queryProcessingTelemetry(const std::string& endpointId) {
    // Does not wait for a publication that holds the lock, so an empty result may mean busy rather
    // than idle. The lock is still needed: the tracker and the mapping's format are changed under
    // it.
    std::unique_lock lock(runtimeMutex_, std::try_to_lock);
    if (!lock.owns_lock()) return {};
    const std::shared_ptr<RuntimeMapping> mapping = renderMappingFor(endpointId);
    if (!mapping || mapping->controlBytes < tw::kRuntimeControlBytes) return {};
    const tw::ToneTelemetrySnapshot copy = tw::readToneTelemetrySnapshot(mapping->data(), mapping->mappedBytes());
    if (!copy.valid) return {};

    ProcessingTelemetry result;
    const tw::ToneStatusBlock& status = copy.toneStatus;
    result.telemetryValid = status.version == 1;
    result.active = copy.enabled != 0 && copy.bassEffect.settings.enabled != 0;
    std::memcpy(result.generatorSettings.data(), &copy.bassEffect.settings, result.generatorSettings.size());
    result.value1 = status.value1;
    result.value2 = status.value2;
    result.value3 = status.value3;
    const std::uint64_t fingerprint = vibrolanSettingsHash(copy.bassEffect, copy.enabled != 0);
    // Running means the generator reports on exactly the settings now in the file: its nonzero
    // fingerprint equals the hash computed here, and the rates in block, status, record and
    // mapping agree. After a settings change the old fingerprint no longer matches, so this stays
    // false until the new one is reported.
    result.running = copy.sampleRate == mapping->sampleRate && status.version == 1 &&
                     status.settingsFingerprint != 0 && status.settingsFingerprint == fingerprint &&
                     status.sampleRate == copy.sampleRate && status.channels == mapping->channels &&
                     recordSampleRate(copy.bassEffect) == static_cast<double>(copy.sampleRate) &&
                     copy.sampleRate != 0 && mapping->channels != 0 && std::isfinite(status.value1) &&
                     status.value1 >= 0.0f && std::isfinite(status.value2) && status.value2 >= 0.0f &&
                     std::isfinite(status.value3) && status.value3 >= 0.0f && status.value3 <= 1.0f;
    result.recentlyActive =
        trackTelemetryActivity(mapping->tracker, status.runId, status.processedFrames, platform::tickCount64());
    return result;
}

LivePitchStatus WindowsAPOBackend::queryLivePitchStatus(const std::string& endpointId) {
    const std::shared_ptr<RuntimeMapping> mapping = renderMappingFor(endpointId);
    if (!mapping) return {};
    std::uint32_t mixRate = 0;
    std::uint32_t mixChannels = 0;
    if (!queryDeviceMixFormat(endpointId, mixRate, mixChannels)) return {};
    const tw::PitchSnapshot snapshot = tw::readPitchSnapshot(mapping->data(), mapping->mappedBytes());
    if (!snapshot.valid) return {};
    const tw::PitchCommand& command = snapshot.command;
    LivePitchStatus status;
    const std::uint32_t rate = snapshot.sampleRate;
    // The block, its format stamp and the live mix format must agree, at 44100 or 48000 Hz with 1
    // to 8 channels; a 96000 Hz endpoint is unsupported whatever the command says.
    status.supported = snapshot.streamFormatVersion == command.version && snapshot.formatSampleRate == rate &&
                       snapshot.formatSampleRate == mixRate && snapshot.formatChannels == mixChannels &&
                       (rate == 44100 || rate == 48000) && mixChannels >= 1 && mixChannels <= 8;
    status.latencyMs = rate == 0 ? 0.0f : static_cast<float>(command.latencyFrames * 1000.0 / rate);
    status.enabled = command.enabled != 0;
    status.cents = command.cents;
    status.qualityMode = command.qualityMode;
    status.generation = command.generation;
    status.preparedGeneration = command.preparedGeneration;
    status.diagnostic = command.diagnostic;
    // Covers lowering only, from -600 up to but not including 0 cents, in quality mode 0. While
    // generation 5 is requested and 4 is prepared, the new pitch does not count as applied.
    status.applied = status.enabled && status.supported && command.qualityMode == 0 && command.diagnostic == 0 &&
                     std::isfinite(command.cents) && command.cents >= -600.0f && command.cents < 0.0f &&
                     tw::isAcceptedPitchLatency(command.latencyFrames, rate) && command.generation != 0 &&
                     command.preparedGeneration == command.generation;
    return status;
}

RuntimeReport WindowsAPOBackend::readRuntimeReport(const std::string& endpointId) {
    if (endpointId.empty()) return {};
    // Reads through the path instead of a mapping, so no publication has to come first.
    return tw::readRuntimeReportFile(tw::runtimeControlFilePath(endpointId));
}

RuntimeLevels WindowsAPOBackend::readRuntimeLevels(const std::string& endpointId) {
    const std::shared_ptr<RuntimeMapping> mapping = renderMappingFor(endpointId);
    if (!mapping) return {};
    return tw::readRuntimeLevels(mapping->data(), mapping->mappedBytes());
}

bool WindowsAPOBackend::setCaptureTapEnabled(const std::string& endpointId, bool enabled) {
    std::lock_guard lock(runtimeMutex_);
    const std::shared_ptr<RuntimeMapping> mapping = renderMappingFor(endpointId);
    if (!mapping || !mapping->hasCaptureTap) return false;
    return tw::setCaptureTapEnabled(mapping->data(), mapping->mappedBytes(), enabled);
}

CaptureTapSnapshot WindowsAPOBackend::readCaptureTap(const std::string& endpointId, float* destination,
                                                     std::size_t count) {
    std::lock_guard lock(runtimeMutex_);
    const std::shared_ptr<RuntimeMapping> mapping = renderMappingFor(endpointId);
    if (!mapping || !mapping->hasCaptureTap) return {};
    return tw::readCaptureTap(mapping->data(), mapping->mappedBytes(), destination, count);
}

ConvolutionLoadState WindowsAPOBackend::queryConvolutionLoadState(const std::string& endpointId) {
    std::lock_guard lock(runtimeMutex_);
    const std::shared_ptr<RuntimeMapping> mapping = renderMappingFor(endpointId);
    if (!mapping) return {};
    const auto* block = reinterpret_cast<const tw::RuntimeControlBlock*>(mapping->data());
    const std::uint32_t convolutionEnabled =
        platform::sharedRef(const_cast<std::uint32_t*>(&block->convolutionEnabled)).load();
    const tw::ConvolutionAcknowledgements words =
        tw::readConvolutionAcknowledgements(mapping->data(), mapping->mappedBytes());
    // With convolution off or nothing requested, acknowledgements left from earlier requests must
    // not show up as a state.
    if (convolutionEnabled == 0 || words.requestGeneration == 0) return {};
    ConvolutionLoadState state;
    state.requestGeneration = words.requestGeneration;
    state.acceptedGeneration = words.acceptedGeneration;
    state.loadedGeneration = words.loadedGeneration;
    state.failedGeneration = words.failedGeneration;
    state.failureCode = words.failureCode;
    // The loaded generation is tested before the failed one. For request 7, loaded 7 gives state
    // 2, failed 7 gives 3, and an older acknowledgement such as loaded 6 gives 1, still pending.
    if (words.loadedGeneration == words.requestGeneration) {
        state.state = 2;
        const ConvolutionCache& cache = mapping->convolution;
        // The cache describes the loaded response only if its rate and digest match the block's.
        // Otherwise state 2 is still reported, with the details left at their defaults.
        if (cache.valid && cache.sampleRate == block->irSampleRate &&
            std::memcmp(cache.digest.data(), block->irDigest.data(), 32) == 0) {
            state.irSampleRate = cache.sampleRate;
            state.irLatencyFrames = cache.removePreLatency ? 0 : cache.latencyFrames;
            state.removePreLatency = cache.removePreLatency;
            state.normalize = cache.normalize;
        }
    } else if (words.failedGeneration == words.requestGeneration) {
        state.state = 3;
    } else {
        state.state = 1;
    }
    return state;
}

}  // namespace zemb
