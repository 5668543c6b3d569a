#include "platform/cpu_features.hpp"

namespace platform {

bool isProcessorFeaturePresent(std::uint32_t feature) {
#if defined(__x86_64__) || defined(__i386__)
    if (feature == kProcessorFeatureAvx2) {
        // The compiler's query checks CPUID and that the OS saves the YMM state.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }
    if (feature == kProcessorFeatureAvx512f) {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0;
    }
#else
    (void)feature;
#endif
    return false;
}

}  // namespace platform
