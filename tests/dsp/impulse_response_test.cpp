#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "dsp/impulse_response.hpp"
#include "platform/crypto.hpp"

namespace zemb {
namespace {

using Status = ImpulseResponseStatus;

ImpulseResponse stereoResponse(std::uint32_t frames = 5) {
    ImpulseResponse r;
    r.sampleRate = 48000;
    r.channelCount = 2;
    r.frameCount = frames;
    r.peakFrame = 1;
    for (std::uint32_t f = 0; f < frames; ++f) {
        r.samples.push_back(f == 1 ? -0.9f : 0.1f * float(f));
        r.samples.push_back(0.05f * float(f));
    }
    r.preLatencyRemoved = true;
    r.normalized = false;
    return r;
}

void putWord(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Re-computes the trailer so that a deliberately bad header or size reaches its own check.
void reseal(std::vector<std::uint8_t>& bytes) {
    bytes.resize(bytes.size() - 32);
    const auto digest = platform::sha256(std::span<const std::uint8_t>(bytes));
    bytes.insert(bytes.end(), digest.begin(), digest.end());
}

void expectRefused(const ImpulseResponseResult& result, Status status, const char* name) {
    EXPECT_EQ(result.status, status) << name;
    EXPECT_TRUE(result.response.samples.empty()) << name;  // nothing kept
    EXPECT_EQ(result.response.frameCount, 0u) << name;
}

TEST(ImpulseResponseFile, SealedFileReadsBackWithItsIdentity) {
    const ImpulseResponse r = stereoResponse();
    const auto body = writeImpulseResponseFile(r);
    ASSERT_EQ(body.size(), 36u + 4 * 10);
    EXPECT_EQ(std::memcmp(body.data(), "EQIR0001", 8), 0);
    EXPECT_EQ(body[8], 1);
    EXPECT_EQ(body[28], 1);  // flags: pre-latency removed only
    EXPECT_EQ(body[32], 0);
    const auto file = sealImpulseResponseFile(r);
    ASSERT_EQ(file.size(), 68u + 4 * 10);

    const auto read = readImpulseResponseFile(file);
    ASSERT_EQ(read.status, Status::Ok);
    EXPECT_EQ(read.response.sampleRate, r.sampleRate);
    EXPECT_EQ(read.response.channelCount, r.channelCount);
    EXPECT_EQ(read.response.frameCount, r.frameCount);
    EXPECT_EQ(read.response.peakFrame, r.peakFrame);
    EXPECT_EQ(read.response.samples, r.samples);
    EXPECT_TRUE(read.response.preLatencyRemoved);
    EXPECT_FALSE(read.response.normalized);
    EXPECT_TRUE(std::equal(read.identity.begin(), read.identity.end(), file.end() - 32));

    // The resampler reports the identity of the body that sealing would write.
    const auto same = resampleImpulseResponse(r, 48000, false, false);
    ASSERT_EQ(same.status, Status::Ok);
    ImpulseResponse expected = r;
    expected.preLatencyRemoved = false;
    const auto resealed = sealImpulseResponseFile(same.response);
    EXPECT_TRUE(std::equal(same.identity.begin(), same.identity.end(), resealed.end() - 32));
    EXPECT_EQ(same.response.samples, r.samples);
}

TEST(ImpulseResponseFile, WritersRefuseWhatCannotBeStored) {
    ImpulseResponse r = stereoResponse();
    r.samples[3] = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(writeImpulseResponseFile(r).empty());
    EXPECT_TRUE(sealImpulseResponseFile(r).empty());
    r = stereoResponse();
    r.samples.pop_back();
    EXPECT_FALSE(isValidImpulseResponse(r));
    EXPECT_TRUE(sealImpulseResponseFile(r).empty());
    r = stereoResponse();
    r.sampleRate = 0;
    EXPECT_TRUE(writeImpulseResponseFile(r).empty());
    // A peak beyond the last frame would seal into a file that reads back as a bad shape.
    r = stereoResponse();
    r.peakFrame = r.frameCount;
    EXPECT_TRUE(sealImpulseResponseFile(r).empty());
    expectRefused(resampleImpulseResponse(r, 96000, false, false), Status::OutOfMemory, "peak past the end");
    r.peakFrame = r.frameCount - 1;
    EXPECT_EQ(readImpulseResponseFile(sealImpulseResponseFile(r)).status, Status::Ok);
}

TEST(ImpulseResponseFile, EveryCorruptionIsRefusedWithItsStatus) {
    const auto good = sealImpulseResponseFile(stereoResponse());
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        Status status;
    };
    const std::vector<Case> cases = {
        {"shorter than header and trailer", [](auto& b) { b.resize(67); }, Status::Truncated},
        {"empty", [](auto& b) { b.clear(); }, Status::Truncated},
        {"flipped sample bit", [](auto& b) { b[40] ^= 0x10; }, Status::DigestMismatch},
        {"flipped magic bit", [](auto& b) { b[0] ^= 0x01; }, Status::DigestMismatch},
        {"flipped trailer bit", [](auto& b) { b.back() ^= 0x80; }, Status::DigestMismatch},
        {"magic",
         [](auto& b) {
             b[7] = '2';
             reseal(b);
         },
         Status::BadHeader},
        {"version",
         [](auto& b) {
             putWord(b, 8, 2);
             reseal(b);
         },
         Status::BadHeader},
        {"flags 4",
         [](auto& b) {
             putWord(b, 28, 4);
             reseal(b);
         },
         Status::BadHeader},
        {"flags 2 without the repeated word",
         [](auto& b) {
             putWord(b, 28, 2);
             putWord(b, 32, 0);
             reseal(b);
         },
         Status::BadHeader},
        {"repeated word without flag",
         [](auto& b) {
             putWord(b, 32, 1);
             reseal(b);
         },
         Status::BadHeader},
        {"rate 0",
         [](auto& b) {
             putWord(b, 12, 0);
             reseal(b);
         },
         Status::MissingSampleRate},
        {"no channels",
         [](auto& b) {
             putWord(b, 16, 0);
             reseal(b);
         },
         Status::InvalidShape},
        {"no frames",
         [](auto& b) {
             putWord(b, 20, 0);
             reseal(b);
         },
         Status::InvalidShape},
        {"peak at frame count",
         [](auto& b) {
             putWord(b, 24, 5);
             reseal(b);
         },
         Status::InvalidShape},
        {"counts beyond 2^62",
         [](auto& b) {
             putWord(b, 16, 0xFFFFFFFFu);
             putWord(b, 20, 0xFFFFFFFFu);
             reseal(b);
         },
         Status::TooLarge},
        {"counts larger than the file",
         [](auto& b) {
             putWord(b, 20, 1000000);
             reseal(b);
         },
         Status::Truncated},
        {"four missing bytes",
         [](auto& b) {
             b.erase(b.end() - 36, b.end() - 32);
             reseal(b);
         },
         Status::Truncated},
        {"four extra bytes",
         [](auto& b) {
             b.insert(b.end() - 32, 4, 0);
             reseal(b);
         },
         Status::TrailingBytes},
        {"NaN sample",
         [](auto& b) {
             putWord(b, 44, 0x7FC00000u);
             reseal(b);
         },
         Status::NonFiniteSample},
        {"infinite sample",
         [](auto& b) {
             putWord(b, 72, 0xFF800000u);
             reseal(b);
         },
         Status::NonFiniteSample},
    };
    for (const auto& c : cases) {
        auto bytes = good;
        c.damage(bytes);
        expectRefused(readImpulseResponseFile(bytes), c.status, c.name);
    }
}

TEST(ImpulseResponseFile, SmallestImagesAndFlagCombinations) {
    // A 68-byte image has no room for samples.
    std::vector<std::uint8_t> header(68, 0);
    std::memcpy(header.data(), "EQIR0001", 8);
    putWord(header, 8, 1);
    putWord(header, 12, 48000);
    putWord(header, 16, 1);
    putWord(header, 20, 1);
    reseal(header);
    EXPECT_EQ(readImpulseResponseFile(header).status, Status::Truncated);
    putWord(header, 16, 0);
    reseal(header);
    EXPECT_EQ(readImpulseResponseFile(header).status, Status::InvalidShape);

    ImpulseResponse one{44100, 1, 1, 0, {0.5f}, true, true};
    const auto file = sealImpulseResponseFile(one);
    ASSERT_EQ(file.size(), 72u);
    const auto read = readImpulseResponseFile(file);
    ASSERT_EQ(read.status, Status::Ok);  // flags 3 with the repeated word 1
    EXPECT_TRUE(read.response.preLatencyRemoved);
    EXPECT_TRUE(read.response.normalized);
}

TEST(ImpulseResponseResample, LengthFollowsTheRateRatio) {
    ImpulseResponse r{44100, 1, 44100, 100, std::vector<float>(44100, 0.25f), false, false};
    const auto up = resampleImpulseResponse(r, 48000, false, false);
    ASSERT_EQ(up.status, Status::Ok);
    EXPECT_EQ(up.response.frameCount, 48000u);
    EXPECT_EQ(up.response.sampleRate, 48000u);
    EXPECT_EQ(up.response.peakFrame, 109u);  // llround(100 * 48000 / 44100)
    EXPECT_EQ(up.response.samples.front(), 0.25f);
    EXPECT_EQ(up.response.samples.back(), 0.25f);
}

TEST(ImpulseResponseResample, InterpolatesBetweenNeighbours) {
    ImpulseResponse r{24000, 2, 3, 2, {0.0f, 1.0f, 1.0f, 0.0f, -1.0f, 2.0f}, false, false};
    const auto up = resampleImpulseResponse(r, 48000, false, false);
    ASSERT_EQ(up.status, Status::Ok);
    ASSERT_EQ(up.response.frameCount, 5u);
    const std::vector<float> expected{0.0f, 1.0f, 0.5f, 0.5f, 1.0f, 0.0f, 0.0f, 1.0f, -1.0f, 2.0f};
    EXPECT_EQ(up.response.samples, expected);
}

TEST(ImpulseResponseResample, TrimmingToThePeakAndSingleFrames) {
    ImpulseResponse r{48000, 1, 4, 3, {0.1f, 0.2f, 0.3f, 0.9f}, false, false};
    const auto trimmed = resampleImpulseResponse(r, 96000, true, false);
    ASSERT_EQ(trimmed.status, Status::Ok);
    EXPECT_EQ(trimmed.response.frameCount, 1u);
    EXPECT_EQ(trimmed.response.samples, std::vector<float>{0.9f});
    EXPECT_EQ(trimmed.response.peakFrame, 0u);
    EXPECT_TRUE(trimmed.response.preLatencyRemoved);

    ImpulseResponse single{48000, 2, 1, 0, {0.3f, -0.3f}, false, false};
    const auto one = resampleImpulseResponse(single, 8000, false, false);
    ASSERT_EQ(one.status, Status::Ok);
    EXPECT_EQ(one.response.frameCount, 1u);
}

TEST(ImpulseResponseResample, NormalisingScalesEnergyToTheChannelCount) {
    ImpulseResponse r{48000, 2, 2, 0, {3.0f, 0.0f, 0.0f, 4.0f}, false, false};
    const auto n = resampleImpulseResponse(r, 48000, false, true);
    ASSERT_EQ(n.status, Status::Ok);
    double energy = 0;
    for (float s : n.response.samples) energy += double(s) * s;
    EXPECT_NEAR(energy, 2.0, 1e-6);
    EXPECT_TRUE(n.response.normalized);

    ImpulseResponse silent{48000, 1, 3, 0, {0.0f, 0.0f, 0.0f}, false, false};
    const auto quiet = resampleImpulseResponse(silent, 48000, false, true);
    ASSERT_EQ(quiet.status, Status::Ok);
    EXPECT_EQ(quiet.response.samples, silent.samples);

    ImpulseResponse huge{48000, 1, 2, 0, {1e30f, 0.0f}, false, false};
    expectRefused(resampleImpulseResponse(huge, 48000, false, true), Status::NonFiniteSample, "overflowing energy");

    // (1 + 2^-12)^2 needs 24 mantissa bits; summed in double the unit sample comes back exact.
    ImpulseResponse fine{48000, 1, 1, 0, {1.0f + 1.0f / 4096.0f}, false, false};
    const auto exact = resampleImpulseResponse(fine, 48000, false, true);
    ASSERT_EQ(exact.status, Status::Ok);
    EXPECT_EQ(1.0f, exact.response.samples[0]);
}

TEST(ImpulseResponseResample, RefusesBadInputBeforeAllocating) {
    ImpulseResponse r = stereoResponse();
    expectRefused(resampleImpulseResponse(r, 0, false, false), Status::MissingSampleRate, "target rate 0");
    ImpulseResponse noRate = r;
    noRate.sampleRate = 0;
    expectRefused(resampleImpulseResponse(noRate, 48000, false, false), Status::MissingSampleRate, "source rate 0");
    ImpulseResponse badShape = r;
    badShape.samples.pop_back();
    expectRefused(resampleImpulseResponse(badShape, 48000, false, false), Status::InvalidShape, "shape");
    ImpulseResponse nan = r;
    nan.samples[0] = std::numeric_limits<float>::quiet_NaN();
    expectRefused(resampleImpulseResponse(nan, 48000, false, false), Status::NonFiniteSample, "NaN");
    // 2 frames at 1 Hz to 4294967295 Hz: more frames than a file can count.
    ImpulseResponse slow{1, 1, 2, 0, {1.0f, 0.5f}, false, false};
    expectRefused(resampleImpulseResponse(slow, 0xFFFFFFFFu, false, false), Status::TooLarge, "too long");
    // Within the frame limit but terabytes of samples: refused before any of it is allocated.
    ImpulseResponse wide{1, 256, 2, 0, std::vector<float>(512, 0.5f), false, false};
    expectRefused(resampleImpulseResponse(wide, 0x80000000u, false, false), Status::OutOfMemory, "terabytes");
    // The cap counts bytes: one sample over it is refused.
    const std::uint32_t capFrames = kMaxResampledImpulseResponseBytes / sizeof(float);
    expectRefused(resampleImpulseResponse(slow, capFrames, false, false), Status::OutOfMemory, "one over the cap");
}

// The file sealed as its samples are made holds the very bytes the whole response sealed at once
// would, across pieces, channels, trimming and normalising; a refusal is the same refusal, and a
// sink that stops taking pieces ends it.
TEST(ImpulseResponseResample, SealingWhileResamplingGivesTheBytesOfSealingTheWhole) {
    ImpulseResponse room{44100, 3, 70001, 5000, {}, false, false};
    for (std::uint32_t i = 0; i < 3 * 70001u; ++i)
        room.samples.push_back(std::sin(0.001f * float(i)) / float(1 + i % 97));
    room.samples[3 * 5000 + 1] = 1.5f;
    ImpulseResponse huge{48000, 1, 2, 0, {1e30f, 0.0f}, false, false};
    const ImpulseResponse single = stereoResponse(1);
    ImpulseResponse peakPast = stereoResponse();
    peakPast.peakFrame = 5;
    struct Case {
        const char* name;
        const ImpulseResponse& response;
        std::uint32_t rate;
        bool trim;
        bool normalize;
    };
    const Case cases[] = {
        {"up, several pieces", room, 96000, false, false},
        {"down, trimmed, normalised", room, 22050, true, true},
        {"same rate, normalised", room, 44100, false, true},
        {"one frame", single, 8000, false, false},
        {"overflowing energy", huge, 48000, false, true},
        {"peak past the end", peakPast, 96000, false, false},
        {"target rate 0", room, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImpulseResponseResult whole = resampleImpulseResponse(c.response, c.rate, c.trim, c.normalize);
        std::vector<std::uint8_t> streamed;
        std::size_t pieces = 0;
        const ImpulseResponseResult sealed =
            streamSealedImpulseResponse(c.response, c.rate, c.trim, c.normalize, [&](std::span<const std::uint8_t> b) {
                streamed.insert(streamed.end(), b.begin(), b.end());
                ++pieces;
                return true;
            });
        ASSERT_EQ(sealed.status, whole.status);
        if (whole.status != Status::Ok) continue;
        EXPECT_EQ(streamed, sealImpulseResponseFile(whole.response));
        EXPECT_EQ(sealed.identity, whole.identity);
        EXPECT_TRUE(sealed.response.samples.empty());
        EXPECT_EQ(sealed.response.frameCount, whole.response.frameCount);
        EXPECT_EQ(sealed.response.peakFrame, whole.response.peakFrame);
        EXPECT_GT(pieces, 2u);
    }
    std::size_t taken = 0;
    const auto stopped = streamSealedImpulseResponse(room, 48000, false, false,
                                                     [&](std::span<const std::uint8_t>) { return ++taken < 2; });
    EXPECT_EQ(stopped.status, Status::Truncated);
    EXPECT_EQ(taken, 2u);
}

}  // namespace
}  // namespace zemb
