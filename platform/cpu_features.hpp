#pragma once
// Processor feature queries (stands in for IsProcessorFeaturePresent).
#include <cstdint>

namespace platform {

// Feature numbers as the Windows call numbers them.
inline constexpr std::uint32_t kProcessorFeatureAvx2 = 40;     // PF_AVX2_INSTRUCTIONS_AVAILABLE
inline constexpr std::uint32_t kProcessorFeatureAvx512f = 41;  // PF_AVX512F_INSTRUCTIONS_AVAILABLE

// The widest vector extensions the program's kernels may choose, in order.
enum class VectorLevel { Scalar, Avx2, Avx512 };

// What the processor and the operating system support, lowered by the environment variable
// ZEMB_SIMD ("scalar", "avx2" or "avx512"), which forces every kernel that chooses at run time
// onto one path. The variable is read once; a level above the processor's is held to what the
// processor has, so a path it lacks is never chosen. Unset or another value: the processor's own.
VectorLevel vectorLevel();

// The level the processor itself offers, whatever ZEMB_SIMD says.
VectorLevel processorVectorLevel();

// Name of a level as ZEMB_SIMD spells it.
const char* vectorLevelName(VectorLevel level);

// True when the processor and the operating system support the feature and ZEMB_SIMD allows it.
// Unknown feature numbers report false.
bool isProcessorFeaturePresent(std::uint32_t feature);

}  // namespace platform
