#include "platform/cpu_features.hpp"

#include <gtest/gtest.h>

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

TEST(CpuFeatures, VectorExtensionsAgreeWithTheKernel) {
#if defined(__x86_64__)
    EXPECT_EQ(platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx2), kernelListsFlag("avx2"));
    EXPECT_EQ(platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx512f), kernelListsFlag("avx512f"));
#else
    EXPECT_FALSE(platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx2));
    EXPECT_FALSE(platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx512f));
#endif
    EXPECT_FALSE(platform::isProcessorFeaturePresent(9999));
}

}  // namespace
