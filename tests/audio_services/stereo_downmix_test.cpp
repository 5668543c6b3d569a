/*
 * Checks the weights and channel orders of the stereo downmix. A table sends single frames, mostly
 * with one channel set to 1, through either the plain or the Vorbis-order function, so each output
 * directly shows that channel's weight. A second test covers zero channels and blocks of several
 * frames.
 */
#include "audio_services/stereo_downmix.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zemb {
namespace {

// `frame` holds one sample per channel, and its size is passed as the channel count; `vorbis`
// picks the function.
struct DownmixCase {
    const char* name;
    bool vorbis;
    std::vector<float> frame;
    float left, right;
};

TEST(StereoDownmix, OneFrameTable) {
    // Weights are scaled so that full-scale channels cannot exceed 1. With three channels a side
    // sums 1 + 0.7071, so the front gets 0.5858 and the centre 0.4142. Vorbis order puts the
    // centre second, so the same {0, 0, 1} then lands on the right.
    const DownmixCase cases[] = {
        {"mono duplicates", false, {0.5f}, 0.5f, 0.5f},
        {"stereo copies", false, {0.25f, -0.75f}, 0.25f, -0.75f},
        {"3 ch centre", false, {0, 0, 1}, 0.41421356f, 0.41421356f},
        {"5.1 centre", false, {0, 0, 1, 0, 0, 0}, 0.29289322f, 0.29289322f},
        {"5.1 LFE is dropped", false, {0, 0, 0, 1, 0, 0}, 0.0f, 0.0f},
        {"5.1 surround left", false, {0, 0, 0, 0, 1, 0}, 0.29289322f, 0.0f},
        {"8 ch ignores the rest", false, {1, 0, 0, 0, 0, 0, 1, 1}, 0.41421356f, 0.0f},
        {"vorbis 3 L C R", true, {0, 0, 1}, 0.0f, 0.58578644f},
        {"vorbis 4 RL", true, {0, 0, 1, 0}, 0.41421356f, 0.0f},
        {"vorbis 5.1 centre", true, {0, 1, 0, 0, 0, 0}, 0.29289322f, 0.29289322f},
        {"vorbis 5.1 LFE dropped", true, {0, 0, 0, 0, 0, 1}, 0.0f, 0.0f},
        {"vorbis 7 rear centre", true, {0, 0, 0, 0, 0, 1, 0}, 0.14644661f, 0.14644661f},
        {"vorbis 8 RR", true, {0, 0, 0, 0, 0, 0, 1, 0}, 0.0f, 0.14644661f},
        {"vorbis 2 is plain", true, {0.1f, 0.2f}, 0.1f, 0.2f},
    };
    for (const auto& c : cases) {
        // No case expects -9, so an output left unwritten fails.
        float out[2] = {-9, -9};
        (c.vorbis ? downmixVorbisOrderToStereo : downmixToStereo)(c.frame.data(), c.frame.size(), 1, out);
        EXPECT_NEAR(out[0], c.left, 1e-6f) << c.name;
        EXPECT_NEAR(out[1], c.right, 1e-6f) << c.name;
    }
}

TEST(StereoDownmix, ZeroChannelsZeroFillAndBlocks) {
    std::vector<float> out(6, 5.0f);
    // With no channels the input is never read and may be null, but all three output frames must
    // still be zeroed.
    downmixToStereo(nullptr, 0, 3, out.data());
    for (float v : out) EXPECT_EQ(v, 0.0f);
    const std::vector<float> in{1, 2, 3, 4, 5, 6};
    downmixToStereo(in.data(), 2, 3, out.data());
    EXPECT_EQ(out, in);
}

}  // namespace
}  // namespace zemb
