#pragma once
// Processor feature queries (stands in for IsProcessorFeaturePresent).
#include <cstdint>

namespace platform {

// Feature numbers as the Windows call numbers them.
inline constexpr std::uint32_t kProcessorFeatureAvx2 = 40;     // PF_AVX2_INSTRUCTIONS_AVAILABLE
inline constexpr std::uint32_t kProcessorFeatureAvx512f = 41;  // PF_AVX512F_INSTRUCTIONS_AVAILABLE

// True when the processor and the operating system support the feature.
// Unknown feature numbers report false.
bool isProcessorFeaturePresent(std::uint32_t feature);

}  // namespace platform
