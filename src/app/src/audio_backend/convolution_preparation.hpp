#pragma once
// The convolution response a publication names: the chosen source decoded, brought to the
// endpoint's rate, sealed as an "EQIR0001" file named after its content in the machine data
// folder's "convolution" folder, and the runtime block's convolution fields filled from it.
// The direction's mapping caches the last response, so an unchanged source is not prepared again.
#include "audio_backend/runtime_mapping.hpp"
#include "system_eq_presets/convolution_settings.hpp"
#include "tallomir/windows/runtime_control_block.hpp"

#include <array>
#include <cstdint>
#include <filesystem>

namespace zemb {

// <machine data folder>/convolution/<64 lowercase hex digits>.eqir
std::filesystem::path convolutionResponsePath(const std::array<std::uint8_t, 32>& digest);

// Makes `cache` describe the response of `settings` at `sampleRate`, reusing it when the source,
// the rate, the flags and the written file are unchanged. False when the source cannot be found,
// decoded or prepared, or the response file cannot be written.
bool prepareConvolutionResponse(const ConvolutionSettings& settings, std::uint32_t sampleRate,
                                ConvolutionCache& cache);

// Fills the block's convolution fields from the prepared response. The request generation stays
// the file's when the file already names this response, else takes a value the object has not
// seen in the file's four generation words.
void fillConvolutionFields(const ConvolutionSettings& settings, const ConvolutionCache& cache,
                           std::uint32_t sampleRate, const tallomir::windows::RuntimeControlBlock& inFile,
                           tallomir::windows::RuntimeControlBlock& block);

}  // namespace zemb
