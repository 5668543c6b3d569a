// The native publication: the runtime control block built from a publication's inputs and
// written into the endpoint's mapped file under the sequence lock.
#include "audio_backend/convolution_preparation.hpp"
#include "audio_backend/runtime_publication.hpp"
#include "audio_backend/publication_blocks.hpp"
#include "audio_backend/windows_apo_backend.hpp"

#include "dsp/biquad_design.hpp"
#include "dsp/vibrolan/vibrolan_record.hpp"
#include "platform/clock.hpp"
#include "system_eq_presets/filter_cascade.hpp"
#include "tallomir/windows/runtime_control_writer.hpp"
#include "tallomir/windows/runtime_pitch_command.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace zemb {

namespace tw = tallomir::windows;

namespace {

// How often one publication prepares its convolution response for an endpoint whose rate moves.
constexpr int kRatePreparations = 3;

// NaN passes a clamp unchanged.
float clampValue(float value, float low, float high) {
    if (value < low) return low;
    if (value > high) return high;
    return value;
}

// -60 dB gives 0.001 and 24 dB about 15.85, so a finite input cannot yield a zero or runaway gain.
float decibelsToLinear(float decibels) { return std::pow(10.0f, clampValue(decibels, -60.0f, 24.0f) / 20.0f); }

// Designs a second-order Butterworth low-pass and high-pass at one frequency by the bilinear
// transform, with the tangent prewarping the corner. Both share a1 and a2. At a quarter of the
// rate k is 1, n about 0.293, a1 is 0 and a2 about 0.172.
void designCrossfeedPair(double frequency, double rate, tw::RuntimeDoubleSection& lowPass,
                         tw::RuntimeDoubleSection& highPass, double& largestRadius) {
    const double k = std::tan(M_PI * frequency / rate);
    const double n = 1.0 / (1.0 + std::sqrt(2.0) * k + k * k);
    const double a1 = 2.0 * (k * k - 1.0) * n;
    const double a2 = (1.0 - std::sqrt(2.0) * k + k * k) * n;
    lowPass = {k * k * n, 2.0 * k * k * n, k * k * n, a1, a2};
    highPass = {n, -2.0 * n, n, a1, a2};
    // The poles are a complex pair whose product is a2, so its root is their radius, about 0.414
    // in that case. The larger radius decays more slowly and is kept for the tail length.
    largestRadius = std::max(largestRadius, std::sqrt(a2));
}

}  // namespace

tw::CrossfeedRuntime makeCrossfeedRuntime(bool settingsValid, float amount, float lowHz, float highHz,
                                          std::uint32_t rate) {
    tw::CrossfeedRuntime block{};
    // Identity sections come first, so a filter that is bypassed below passes the signal
    // unchanged.
    for (auto& section : block.sections) section = {1.0, 0.0, 0.0, 0.0, 0.0};
    if (!settingsValid || rate < 8000 || rate > 768000) return block;
    block.amount = amount;
    block.lowHz = lowHz;
    block.highHz = highHz;
    block.active = 1;
    block.sampleRate = rate;
    // With no amount the edges do not matter and no filter is designed. buildControlBlock relies
    // on this when it passes 0 for an endpoint that is not stereo.
    if (amount == 0.0f) {
        block.lowBypass = 1;
        block.highBypass = 1;
        block.ready = 1;
        return block;
    }
    // At 48000 Hz this is 23760, so the 20000 Hz limit decides; at 32000 Hz it is 15840, and a
    // high edge of 16000 Hz is bypassed.
    const double nyquistEdge = 0.495 * rate;
    block.lowBypass = lowHz <= 20.0f ? 1 : 0;
    block.highBypass = (highHz >= 20000.0f || highHz >= nyquistEdge) ? 1 : 0;
    double radius = 0.0;
    if (!block.lowBypass) {
        // A low edge this close to Nyquist is not bypassed like the high one: ready stays 0, and
        // buildControlBlock then refuses the publication.
        if (lowHz >= nyquistEdge) return block;
        designCrossfeedPair(lowHz, rate, block.sections[0], block.sections[1], radius);
    }
    if (!block.highBypass) {
        designCrossfeedPair(highHz, rate, block.sections[2], block.sections[3], radius);
    }
    if (radius > 0.0 && radius < 1.0) {
        // Eight times the samples the slowest pole needs to decay to 1e-12. A radius of 0.5 needs
        // 39.86, which gives 319. The cap keeps a radius just below 1 from overflowing 32 bits.
        const double tail = std::ceil(8.0 * std::log(1e-12) / std::log(radius));
        block.tailSamples = static_cast<std::uint32_t>(std::min(tail, 4294967295.0));
    }
    block.ready = 1;
    return block;
}

void appendBandSection(double sampleRate, const EQBand& band, tw::RuntimeSection* sections, std::uint32_t& count) {
    if (!band.enabled || count >= tw::kMaxRuntimeSections) return;
    // A filter kind this build does not know (a damaged or newer document) would design an
    // all-zero section and silence the endpoint: it is left out like a switched-off band.
    if (static_cast<unsigned>(band.type) > static_cast<unsigned>(EQFilterType::BandPass)) return;
    // At 48000 Hz anything above 23760 Hz is pulled down to it. A NaN frequency fails both
    // comparisons and is caught by the finite check before the design.
    float frequency = band.freqHz;
    if (frequency > 0.495 * sampleRate) frequency = static_cast<float>(0.495 * sampleRate);
    if (frequency < 1.0f) frequency = 1.0f;
    EQBand designed = band;
    designed.freqHz = frequency;
    designed.gainDb = clampValue(band.gainDb, -60.0f, 24.0f);
    designed.q = clampValue(band.q, 0.05f, 100.0f);
    if (!std::isfinite(designed.freqHz) || !std::isfinite(designed.gainDb) || !std::isfinite(designed.q)) return;
    const BiquadCoefficients c = designBandBiquad(designed, sampleRate);
    const double values[5] = {c.b0, c.b1, c.b2, c.a1, c.a2};
    // One non-finite coefficient drops the whole band, and count rises only after a section is
    // stored, so the list has no gaps.
    for (double v : values) {
        if (!std::isfinite(v)) return;
    }
    sections[count] = {static_cast<float>(c.b0), static_cast<float>(c.b1), static_cast<float>(c.b2),
                       static_cast<float>(c.a1), static_cast<float>(c.a2)};
    ++count;
}

tw::RuntimeSection sectionFromCoefficients(const BiquadCoefficients& c) {
    const tw::RuntimeSection section{static_cast<float>(c.b0), static_cast<float>(c.b1), static_cast<float>(c.b2),
                                     static_cast<float>(c.a1), static_cast<float>(c.a2)};
    // Checks the narrowed floats, which are what gets stored. A bad section becomes an identity
    // instead of being left out, so a cascade keeps its other sections.
    for (float v : {section.b0, section.b1, section.b2, section.a1, section.a2}) {
        if (!std::isfinite(v)) return {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    }
    return section;
}

void appendCutoffCascade(EQFilterType filterType, float cutoffHz, int characteristic, int slopeIndex,
                         double sampleRate, std::array<tw::RuntimeSection, 4>& sections, std::uint32_t& count) {
    // Starts over at 0, unlike appendBandSection, which adds to the sections already there.
    count = 0;
    const FilterCascade cascade = designFilterCascade(filterType, cutoffHz, characteristic, slopeIndex, sampleRate);
    for (std::uint32_t i = 0; i < cascade.count && i < 4; ++i) {
        const tw::RuntimeSection section = sectionFromCoefficients(cascade.sections[i]);
        // An all-zero section would silence the signal, so the cascade ends there and count covers
        // only the sections before it.
        if (section.b0 == 0.0f && section.b1 == 0.0f && section.b2 == 0.0f && section.a1 == 0.0f &&
            section.a2 == 0.0f) {
            break;
        }
        sections[count++] = section;
    }
}

std::uint32_t transitionMilliseconds(bool enabled, float settingMs, std::uint64_t lastPublishTick,
                                     std::uint64_t nowTick) {
    if (!enabled) return 0;
    double t = std::clamp(static_cast<double>(settingMs), 1.0, 250.0);
    if (!std::isfinite(settingMs)) t = settingMs;
    if (lastPublishTick != 0 && nowTick > lastPublishTick) {
        const double spacing = static_cast<double>(nowTick - lastPublishTick);
        // With a 100 ms setting, publications 30 ms apart get 15 ms, 80 ms apart get 25 and 4 ms
        // apart get 3; at 200 ms apart the setting stands. The outer min keeps a shorter setting,
        // such as 2 ms, from being raised to 3.
        if (spacing < t) t = std::min(t, std::clamp(spacing * 0.5, 3.0, 25.0));
    }
    if (!std::isfinite(t)) return 0;
    // Halves round away from zero: a spacing of 25 ms gives 12.5 and so 13.
    return static_cast<std::uint32_t>(std::lround(t));
}

// The crossfade time is left to publishNativeRuntime. The checks are spread along the way, so
// after a false return the block is only partly built and must not be published.
bool buildControlBlock(const RuntimePublication& publication, EndpointDirection direction, std::uint32_t rate,
                       std::uint32_t channels, std::uint64_t controlBytes, const std::uint8_t* view,
                       std::uint64_t viewBytes, ConvolutionCache* convolution, tw::RuntimeControlBlock& block) {
    block = tw::initRuntimeControlBlock();
    block.enabled = publication.enabled ? 1 : 0;
    block.sampleRate = rate;
    const bool renderEffects = direction == EndpointDirection::Render && publication.hasEffects;

    // Crossfeed: only a stereo endpoint mixes its channels.
    float amount = renderEffects ? publication.crossfeedAmount : 0.0f;
    // Inputs and publications without effects count as valid with amount 0, so their crossfeed
    // comes out ready without any filter.
    const bool valid = renderEffects ? publication.crossfeedValid : true;
    block.crossfeed = makeCrossfeedRuntime(valid, channels == 2 ? amount : 0.0f,
                                           renderEffects ? publication.crossfeedLowHz : 20.0f,
                                           renderEffects ? publication.crossfeedHighHz : 500.0f, rate);
    // Applies with crossfeed off too: an endpoint rate outside 8000 to 768000 Hz, or invalid
    // crossfeed settings on an output, refuses the whole publication.
    if (block.crossfeed.ready == 0) return false;
    if (amount > 0.0f && controlBytes < tw::kRuntimeCrossfeedBytes) return false;

    if (renderEffects && publication.swapChannels && channels == 2) {
        block.channelSwapPresent = 1;
        block.swapChannels = 1;
        if (controlBytes < tw::kRuntimeControlBytes) return false;
    } else {
        block.channelSwapPresent = 1;
        block.swapChannels = 0;
    }

    if (renderEffects) {
        VibrolanSettings settings{};
        std::memcpy(&settings, publication.bassEffectSettings.data(), sizeof(settings));
        VibrolanRuntimeRecord record = idleVibrolanRecord();
        if (settings.enabled != 0) {
            // A record this rate cannot carry (a carrier above its Nyquist) leaves the effect idle;
            // the equalizer and the other effects are published all the same.
            if (prepareVibrolanRecord(settings, rate, record) != SidebandPreparationStatus{})
                record = idleVibrolanRecord();
            if (controlBytes < tw::kRuntimeBassEffectBytes) return false;
        }
        block.bassEffect = record;
    }

    // Gains, stage order, pitch and convolution are filled whatever publication.enabled says; the
    // equalizer sections and the dynamics further down wait for it.
    float postGain = 1.0f;
    if (publication.preset) {
        block.preampLinear = decibelsToLinear(publication.preset->preamp);
        postGain = decibelsToLinear(publication.preset->postAmpDb);
    }
    block.outputGainPresent = 1;
    // A NaN setting passes the clamp and would reach the output gain; here it becomes unity.
    block.postGainLinear = (std::isfinite(postGain) && postGain > 0.0f) ? postGain : 1.0f;
    // 0 dB gives exactly 1, so a smaller file still takes a publication that asks for no output
    // gain.
    if (controlBytes < tw::kRuntimeOutputGainBytes && block.postGainLinear != 1.0f) return false;

    block.stageCount = 0;
    if (publication.preset) {
        for (std::int32_t stage : publication.preset->stageOrder) {
            if (block.stageCount == 8) break;
            block.stageOrder[block.stageCount++] = static_cast<std::uint32_t>(stage);
        }
    }

    if (publication.hasProfile) {
        const tw::PitchCommand built =
            tw::makePitchCommand(rate, channels, publication.pitchSemitones, publication.pitchCents, 0,
                                 publication.pitchQualityMode);
        // The file's present block supplies the pitch command and response generation that may be
        // reused, so it has to be read before the new block is written over it.
        const tw::RuntimeControlBlock inFile = tw::copyRuntimeControlBlockFromView(view, viewBytes);
        block.pitch = tw::reusePitchCommand(built, inFile.pitch, inFile.formatSampleRate, inFile.formatChannels, rate,
                                            channels);
        block.pitchCents = block.pitch.cents;
        if (publication.convolution.enabled && !publication.convolution.sourcePath.empty()) {
            if (!convolution || !prepareConvolutionResponse(publication.convolution, rate, *convolution)) return false;
            fillConvolutionFields(publication.convolution, *convolution, rate, inFile, block);
        }
    }

    // queryLivePitchStatus compares this stamp with the pitch command's version and the live mix
    // format; a mismatch reads as unsupported.
    block.streamFormatVersion = 1;
    block.formatSampleRate = rate;
    block.formatChannels = channels;
    block.reserved13480 = 0;

    // A disabled publication keeps the section counts and dynamics as initRuntimeControlBlock left
    // them.
    if (publication.enabled) {
        if (publication.correctionEnabled && publication.correction) {
            const ChannelCorrection& correction = *publication.correction;
            block.correctionPreampLinear = decibelsToLinear(correction.preamp);
            for (const EQBand& band : correction.leftBands) {
                appendBandSection(rate, band, block.leftSections.data(), block.leftBandCount);
            }
            for (const EQBand& band : correction.rightBands) {
                appendBandSection(rate, band, block.rightSections.data(), block.rightBandCount);
            }
        }
        if (publication.preset) {
            const Preset& preset = *publication.preset;
            if (preset.humRemoval.enabled) {
                block.humRemovalEnabled = 1;
                block.humMainsHz = clampValue(preset.humRemoval.mainsHz, 40.0f, 70.0f);
            }
            if (preset.compressor.enabled) {
                const CompressorSettings& c = preset.compressor;
                block.compressorEnabled = 1;
                block.compressorThresholdDb = clampValue(c.thresholdDb, -90.0f, 24.0f);
                // A ratio below 1 would expand instead of compress, so 1 is the floor.
                block.compressorRatio = clampValue(c.ratio, 1.0f, 40.0f);
                block.compressorAttackMs = clampValue(c.attackMs, 0.05f, 500.0f);
                block.compressorReleaseMs = clampValue(c.releaseMs, 1.0f, 5000.0f);
                block.compressorKneeDb = clampValue(c.kneeDb, 0.0f, 48.0f);
                block.compressorMakeupLinear = decibelsToLinear(c.makeupDb);
                block.compressorMix = clampValue(c.mix, 0.0f, 1.0f);
            }
            if (preset.gate.enabled) {
                const GateSettings& g = preset.gate;
                block.gateEnabled = 1;
                block.gateThresholdDb = clampValue(g.thresholdDb, -100.0f, 12.0f);
                // The range is capped at 0 dB, so a closed gate can lower the signal but not raise
                // it.
                block.gateRangeDb = clampValue(g.rangeDb, -100.0f, 0.0f);
                block.gateAttackMs = clampValue(g.attackMs, 0.05f, 500.0f);
                block.gateHoldMs = clampValue(g.holdMs, 0.0f, 2000.0f);
                block.gateReleaseMs = clampValue(g.releaseMs, 1.0f, 5000.0f);
                block.gateHysteresisDb = clampValue(g.hysteresisDb, 0.0f, 24.0f);
            }
            for (const EQBand& band : preset.bands) {
                appendBandSection(rate, band, block.mainSections.data(), block.bandCount);
            }
        }
    }
    return true;
}

// Each attempt has two phases: prepare the convolution response, if one is wanted, under
// convolutionMutex_, then build and write the block under runtimeMutex_. True means the file holds
// the wanted block, whether it was written now or was there already.
bool WindowsAPOBackend::publishNativeRuntime(const std::string& endpointId, const RuntimePublication& publication,
                                             EndpointDirection direction) {
    try {
        const bool withConvolution = publication.hasProfile && publication.convolution.enabled &&
                                     !publication.convolution.sourcePath.empty();
        // The endpoint's rate may change while a response is prepared for it: the response is then
        // prepared again for the new rate, a few times at most.
        for (int preparation = 0; preparation < kRatePreparations; ++preparation) {
            // A convolution response is decoded, resampled and written before the runtime lock is
            // taken: that can take seconds, and the lock's other holders must not wait that long.
            std::optional<ConvolutionCache> prepared;
            if (withConvolution) {
                std::uint32_t rate = 0;
                std::uint32_t channels = 0;
                if (!queryDeviceMixFormat(endpointId, rate, channels)) return false;
                // Guards the member cache until the end of this block. The second phase uses the
                // copy taken below, and this lock is gone before runtimeMutex_ is taken, so the
                // two are not nested.
                std::lock_guard preparationLock(convolutionMutex_);
                if (!prepareConvolutionResponse(publication.convolution, rate, preparedConvolution_)) return false;
                prepared = preparedConvolution_;
            }

            std::lock_guard lock(runtimeMutex_);
            const std::shared_ptr<RuntimeMapping> mapping = openRuntimeMapping(direction, endpointId);
            if (!mapping) return false;
            // Asked again because preparation may have taken long enough for the endpoint's format
            // to change.
            std::uint32_t rate = 0;
            std::uint32_t channels = 0;
            if (!queryDeviceMixFormat(endpointId, rate, channels)) return false;
            // queryProcessingTelemetry checks the generator's status against these values under
            // the same lock.
            mapping->sampleRate = rate;
            mapping->channels = channels;
            // The rate changed meanwhile: preparing here would hold the lock, so it is done again first.
            if (prepared && prepared->sampleRate != rate) continue;
            // Under the lock the prepared response is only checked (its files' sizes and times).
            if (prepared) mapping->convolution = *prepared;

            tw::RuntimeControlBlock block;
            if (!buildControlBlock(publication, direction, rate, channels, mapping->controlBytes, mapping->data(),
                                   mapping->mappedBytes(), &mapping->convolution, block)) {
                return false;
            }
            const std::uint64_t now = platform::tickCount64();
            block.transitionMs = transitionMilliseconds(runtimeTransitionEnabled(), runtimeTransitionMs(),
                                                        mapping->lastPublishTick, now);
            // Nothing is written and lastPublishTick stays, so the next crossfade is measured from
            // the last real write.
            if (tw::controlBlockUnchanged(mapping->data(), block, mapping->controlBytes)) {
                return true;
            }
            if (tw::publishControlBlock(mapping->data(), mapping->mappedBytes(), block,
                                        tw::PitchAcknowledgementWrite::Copy) == 0) {
                return false;
            }
            // Shortened under the view while it was written: the block went nowhere.
            if (mapping->view.damaged()) return false;
            // Set only after a complete write, so a failed attempt does not shorten the next
            // crossfade.
            mapping->lastPublishTick = now;
            return true;
        }
        // Reached only with a convolution, when the rate had changed again after each preparation.
        return false;
    } catch (...) {
        // An exception, such as a failed allocation, ends as false; the lock guards have released
        // their mutexes by then.
        return false;
    }
}

}  // namespace zemb
