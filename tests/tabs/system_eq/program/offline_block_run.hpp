#pragma once
// The block published in an endpoint's runtime file, and its filters run offline as the engine's
// own tests run them. Kept in a file of its own: the runtime block's headers and the program's
// settings headers name a bass-effect record alike, so no file includes both.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace zemb::test {

struct PublishedBlock {
    std::uint32_t sequence = 0;
    std::uint32_t enabled = 0;
    std::uint32_t bandCount = 0;
    std::uint32_t transitionMs = 0;
    std::uint32_t reportCounter = 0;  // the object's reports so far: it processes while this grows
    std::uint32_t convolutionEnabled = 0;
    bool convolutionLoaded = false;  // the object has loaded the response the block asks for
};

std::optional<PublishedBlock> readPublishedBlock(const std::filesystem::path& runtimeFile);
// Interleaved stereo through the published block's preamp and sections, then its convolution
// response and mix when it has one on, from silence.
std::vector<float> offlineRunOfPublishedBlock(const std::filesystem::path& runtimeFile, const std::vector<float>& input);
double largestSampleDifference(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace zemb::test
