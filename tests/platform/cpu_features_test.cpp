#include "platform/cpu_features.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The kernel's own list of the processor's flags (first processor).
bool kernelListsFlag(const std::string& flag) {
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        for (std::string word; words >> word;)
            if (word == flag) return true;
        return false;
    }
    return false;
}

// The level ZEMB_SIMD asks for, or the widest when it asks for none it knows.
platform::VectorLevel requestedLevel() {
    const char* setting = std::getenv("ZEMB_SIMD");
    const std::string asked = setting ? setting : "";
    if (asked == "scalar") return platform::VectorLevel::Scalar;
    if (asked == "avx2") return platform::VectorLevel::Avx2;
    return platform::VectorLevel::Avx512;
}

TEST(CpuFeatures, VectorExtensionsAgreeWithTheKernelAndTheSetting) {
    using platform::VectorLevel;
#if defined(__x86_64__)
    const bool avx2 = kernelListsFlag("avx2"), avx512 = avx2 && kernelListsFlag("avx512f");
#else
    const bool avx2 = false, avx512 = false;
#endif
    const VectorLevel processor = avx512 ? VectorLevel::Avx512 : avx2 ? VectorLevel::Avx2 : VectorLevel::Scalar;
    EXPECT_EQ(platform::processorVectorLevel(), processor);
    // The setting lowers the level, and never raises it above what the processor has.
    const VectorLevel chosen = std::min(requestedLevel(), processor);
    EXPECT_EQ(platform::vectorLevel(), chosen) << platform::vectorLevelName(platform::vectorLevel());
    EXPECT_EQ(platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx2), chosen >= VectorLevel::Avx2);
    EXPECT_EQ(platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx512f), chosen >= VectorLevel::Avx512);
    EXPECT_FALSE(platform::isProcessorFeaturePresent(9999));
    EXPECT_STREQ(platform::vectorLevelName(VectorLevel::Scalar), "scalar");
    EXPECT_STREQ(platform::vectorLevelName(VectorLevel::Avx2), "avx2");
    EXPECT_STREQ(platform::vectorLevelName(VectorLevel::Avx512), "avx512");
}

}  // namespace
