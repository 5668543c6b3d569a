// Hostile runtime files: random and mutated images of every size around the tiers, read by the
// object's copy and the main program's readers. Each image is a buffer of exactly its size, so
// a read past the mapping is caught by the address sanitizer. A copy is taken only from a
// "TREQ" 50 image whose sequence is even and new, and every taken copy is clamped.
#include "tallomir/windows/runtime_control_object.hpp"
#include "tallomir/windows/runtime_control_readers.hpp"
#include "tallomir/windows/runtime_control_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace tallomir::windows;

namespace {

constexpr std::uint64_t kSizes[] = {0,     7,     8,     13503, 13504, 13703, 13704, 14831, 14832, 14895,
                                    14896, 14903, 14904, 14911, 14912, 16384, 278559, 278560, 300000};

std::vector<std::uint8_t> hostileImage(std::mt19937_64& random, std::uint64_t size) {
    std::vector<std::uint8_t> image(size);
    const bool mutateValid = random() % 2 == 0 && size >= kRuntimeBaseBytes;
    if (mutateValid) {
        const RuntimeControlBlock block = initRuntimeControlBlock();
        std::memcpy(image.data(), &block, std::min<std::uint64_t>(size, sizeof(block)));
        const int flips = 1 + static_cast<int>(random() % 64);
        for (int i = 0; i < flips; ++i) image[random() % size] = static_cast<std::uint8_t>(random());
        // Often keep a usable header, so that the copy itself is exercised.
        if (random() % 4 != 0) {
            const std::uint32_t header[3] = {kRuntimeMagic, random() % 8 == 0 ? 51u : kRuntimeVersion,
                                             static_cast<std::uint32_t>(random() % 16)};
            std::memcpy(image.data(), header, sizeof(header));
        }
    } else {
        for (auto& byte : image) byte = static_cast<std::uint8_t>(random());
    }
    return image;
}

}  // namespace

TEST(RuntimeFuzz, HostileFilesAreNeverReadPastTheirEndNorAdoptedUnclamped) {
    std::mt19937_64 random(20261214);
    auto scratch = std::make_unique<RuntimeControlBlock>();
    std::vector<float> tap(1024);
    int adopted = 0;
    for (int round = 0; round < 600; ++round) {
        const std::uint64_t size = kSizes[random() % std::size(kSizes)];
        auto image = hostileImage(random, size);
        std::uint8_t* base = image.empty() ? nullptr : image.data();
        const ObjectRuntimeView view = objectRuntimeView(base, size);

        std::uint32_t header[3] = {};
        if (size >= 12) std::memcpy(header, base, sizeof(header));
        std::uint32_t last = 1;
        const RuntimeCopyOutcome outcome = copyNewerRuntimePayload(view, last, *scratch);
        if (outcome == RuntimeCopyOutcome::Copied) {
            ++adopted;
            EXPECT_EQ(header[0], kRuntimeMagic);
            EXPECT_EQ(header[1], kRuntimeVersion);
            EXPECT_EQ(header[2] % 2, 0u);
            EXPECT_EQ(last, header[2]);
            EXPECT_LE(scratch->bandCount, 128u);
            EXPECT_LE(scratch->leftBandCount, 128u);
            EXPECT_LE(scratch->rightBandCount, 128u);
            EXPECT_LE(scratch->transitionMs, 250u);
            EXPECT_LE(scratch->stageCount, 8u);
            EXPECT_TRUE(std::isfinite(scratch->preampLinear));
        } else {
            EXPECT_EQ(last, 1u);
        }

        // The main program's readers and the object's writers on the same bytes.
        if (base != nullptr) {
            (void)readRuntimeReport(base, size);
            (void)readRuntimeLevels(base, size);
            (void)readPitchSnapshot(base, size);
            (void)readToneTelemetrySnapshot(base, size);
            (void)readConvolutionAcknowledgements(base, size);
            (void)readCaptureTap(base, size, tap.data(), tap.size());
            RuntimeReportWriter writer;
            BlockMeters meters;
            meters.frames = 16;
            meters.channels = 2;
            writer.write(view, meters);
            (void)writeToneStatus(view, 77, ToneStatusValues{});
            (void)acknowledgeConvolutionAccepted(view, header[2]);
            const float samples[4] = {};
            writeCaptureTap(view, samples, 2, 2, 48000);
        }
    }
    EXPECT_GT(adopted, 50);
}
