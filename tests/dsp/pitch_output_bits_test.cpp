// The real-time pitch stage's output, bit for bit: the search and the interpolator may be
// arranged for speed in any way, but every sample must stay exactly what the one-at-a-time
// arithmetic gives. The fingerprints were taken from that arithmetic.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "dsp/pitch/pitch_shifter.hpp"
#include "output_fingerprint.hpp"
#include "pitch_signal_support.hpp"

namespace zemb {
namespace {

// Two sines with noise on top (a fixed generator), so the overlap search meets both clear and
// ambiguous correlations; channel c is scaled and delayed differently.
std::vector<float> mixedSignal(std::uint32_t rate, std::size_t frames, std::uint32_t channels) {
    auto v = pitchtest::sineFrames(440.0, rate, frames, channels, 0.3);
    const auto w = pitchtest::sineFrames(1234.5, rate, frames, channels, 0.2, 100);
    std::uint32_t state = 12345u;
    for (std::size_t i = 0; i < v.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        v[i] += w[i] + 0.1f * (float(state >> 8) / float(1u << 24) - 0.5f);
    }
    return v;
}

using testing_support::fingerprint;

struct BitsCase {
    std::uint32_t rate, channels;
    float cents;
    std::uint64_t expected;
};

class PitchOutputBits : public testing::TestWithParam<BitsCase> {};

TEST_P(PitchOutputBits, OutputMatchesTheReferenceArithmeticBitForBit) {
    const auto [rate, channels, cents, expected] = GetParam();
    PitchShifter holder;
    ASSERT_TRUE(holder.configure(rate, channels, cents));
    auto frames = mixedSignal(rate, 2 * std::size_t(rate), channels);
    const std::size_t total = frames.size() / channels;
    for (std::size_t done = 0; done < total; done += 480)
        holder.process(frames.data() + done * channels, std::uint32_t(std::min<std::size_t>(480, total - done)),
                       channels);
    EXPECT_EQ(fingerprint(frames), expected) << std::hex << fingerprint(frames);
}

// Stereo uses the full overlap search, more channels the quick one; mono and -600 cents take
// the interpolator's other paths and the strongest stretch; six channels sum four to a register
// and two singly, eight take the widest registers.
INSTANTIATE_TEST_SUITE_P(Chains, PitchOutputBits,
                         testing::Values(BitsCase{48000, 2, -300.0f, 0x7b698b1669e94560ull}, BitsCase{48000, 8, -300.0f, 0xac4157ec2df87fb1ull},
                                         BitsCase{48000, 6, -300.0f, 0xd1cbdfc443b676a0ull},
                                         BitsCase{44100, 1, -600.0f, 0xad5414f57fc05a81ull}, BitsCase{44100, 3, -150.0f, 0x7639b13d4da17844ull}));

}  // namespace
}  // namespace zemb
