#pragma once
// The pieces of a native publication, each testable on its own: the crossfeed block, the band
// and cutoff sections, the crossfade time and the whole control block.
#include "audio_backend/audio_backend.hpp"
#include "audio_backend/runtime_mapping.hpp"
#include "audio_backend/runtime_publication.hpp"

#include "dsp/biquad_design.hpp"
#include "dsp/eq_band.hpp"
#include "tallomir/windows/runtime_control_block.hpp"

#include <array>
#include <cstdint>

namespace zemb {

// The crossfeed runtime of settings (`settingsValid` from their own check) at a sample rate; not
// ready for invalid settings, a rate outside 8000..768000 Hz or a low edge the rate cannot carry.
tallomir::windows::CrossfeedRuntime makeCrossfeedRuntime(bool settingsValid, float amount, float lowHz, float highHz,
                                                         std::uint32_t rate);

// Appends at most one section for an enabled band, its frequency, gain and Q limited first.
void appendBandSection(double sampleRate, const EQBand& band, tallomir::windows::RuntimeSection* sections,
                       std::uint32_t& count);
// Five f32 of a designed section; the identity when any is not finite.
tallomir::windows::RuntimeSection sectionFromCoefficients(const BiquadCoefficients& coefficients);
// Up to four sections of a band limit of the convolution.
void appendCutoffCascade(EQFilterType filterType, float cutoffHz, int characteristic, int slopeIndex,
                         double sampleRate, std::array<tallomir::windows::RuntimeSection, 4>& sections,
                         std::uint32_t& count);

// The crossfade of a publication: the setting within 1..250 ms, shortened to half the spacing of
// quick successive publications (3..25 ms); 0 when transitions are off.
std::uint32_t transitionMilliseconds(bool enabled, float settingMs, std::uint64_t lastPublishTick,
                                     std::uint64_t nowTick);

// The block of a publication at the endpoint's format into a file whose control block holds
// `controlBytes`; `view` is the mapped file (its pitch command and response generation are
// reused). `convolution` is the direction's response cache (none: a convolution cannot be
// published). False when the file's tier cannot carry what is asked or an effect cannot be
// prepared.
bool buildControlBlock(const RuntimePublication& publication, EndpointDirection direction, std::uint32_t rate,
                       std::uint32_t channels, std::uint64_t controlBytes, const std::uint8_t* view,
                       std::uint64_t viewBytes, ConvolutionCache* convolution,
                       tallomir::windows::RuntimeControlBlock& block);

// ---- Endpoint formats ----------------------------------------------------------------------

// The format the audio engine mixes the endpoint's shared-mode streams in; the outs are written
// only on success (both above 0).
bool queryDeviceMixFormat(const std::string& endpointId, std::uint32_t& sampleRate, std::uint32_t& channels);
// Whether a process id names the audio engine process ("audiodg.exe").
bool isAudioEngineProcess(std::uint64_t processId);

}  // namespace zemb
