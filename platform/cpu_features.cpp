#include "platform/cpu_features.hpp"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace platform {

namespace {

VectorLevel detectProcessorLevel() {
#if defined(__x86_64__) || defined(__i386__)
    // The compiler's query checks CPUID and that the operating system saves the vector state.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2")) return VectorLevel::Avx512;
    if (__builtin_cpu_supports("avx2")) return VectorLevel::Avx2;
#endif
    return VectorLevel::Scalar;
}

VectorLevel chosenLevel() {
    const VectorLevel processor = processorVectorLevel();
    const char* setting = std::getenv("ZEMB_SIMD");
    if (!setting) return processor;
    for (VectorLevel level : {VectorLevel::Scalar, VectorLevel::Avx2, VectorLevel::Avx512})
        if (std::strcmp(setting, vectorLevelName(level)) == 0) return level < processor ? level : processor;
    return processor;
}

}  // namespace

VectorLevel processorVectorLevel() {
    static const VectorLevel level = detectProcessorLevel();
    return level;
}

VectorLevel vectorLevel() {
    static const VectorLevel level = chosenLevel();
    return level;
}

const char* vectorLevelName(VectorLevel level) {
    switch (level) {
        case VectorLevel::Avx2: return "avx2";
        case VectorLevel::Avx512: return "avx512";
        case VectorLevel::Scalar: break;
    }
    return "scalar";
}

bool isProcessorFeaturePresent(std::uint32_t feature) {
    if (feature == kProcessorFeatureAvx2) return vectorLevel() >= VectorLevel::Avx2;
    if (feature == kProcessorFeatureAvx512f) return vectorLevel() >= VectorLevel::Avx512;
    return false;
}

}  // namespace platform
