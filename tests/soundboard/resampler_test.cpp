// The clip resampler's figures: unity gain at 0 Hz in every phase, the passband level of a
// 1 kHz tone, how far the images above the source's band are pushed down at 44.1 -> 48 kHz,
// what 96 -> 48 kHz keeps out, exact length and no delay; equal rates pass bits unchanged.
#include "soundboard/clip_decoder.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A mono tone as a stereo source at any rate, of a given length.
class ToneSource final : public audio_decode::SourceDecoder {
public:
    ToneSource(std::uint32_t rate, double frequency, std::uint64_t frames, double amplitude = 0.5)
        : rate_(rate), frequency_(frequency), frames_(frames), amplitude_(amplitude) {}
    std::uint32_t sampleRate() const override { return rate_; }
    std::uint64_t frameCount() const override { return frames_; }
    std::uint32_t read(float* out, std::uint32_t n) override {
        std::uint32_t k = 0;
        for (; k < n && next_ < frames_; ++k, ++next_) {
            const auto v = static_cast<float>(amplitude_ * std::sin(2 * std::numbers::pi * frequency_ * next_ / rate_));
            out[2 * k] = v;
            out[2 * k + 1] = -v;
        }
        return k;
    }

private:
    std::uint32_t rate_;
    double frequency_;
    std::uint64_t frames_;
    double amplitude_;
    std::uint64_t next_ = 0;
};

std::vector<float> resampleLeft(std::uint32_t from, std::uint32_t to, double frequency, std::uint64_t frames) {
    soundboard::Decoder decoder(std::make_unique<ToneSource>(from, frequency, frames), to);
    std::vector<float> left, block(2 * 1000);
    for (;;) {
        const std::uint32_t got = decoder.read(block.data(), 1000);
        for (std::uint32_t i = 0; i < got; ++i) left.push_back(block[2 * i]);
        if (got < 1000) break;
    }
    return left;
}

// Level in dB (re. full scale 1) of one frequency, over a Blackman-Harris-windowed stretch.
double levelDb(const std::vector<float>& x, std::size_t start, std::size_t length, double frequency, double rate) {
    double re = 0, im = 0, gain = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const double p = 2 * std::numbers::pi * i / (length - 1);
        const double w = 0.35875 - 0.48829 * std::cos(p) + 0.14128 * std::cos(2 * p) - 0.01168 * std::cos(3 * p);
        const double phase = 2 * std::numbers::pi * frequency * i / rate;
        re += w * x[start + i] * std::cos(phase);
        im -= w * x[start + i] * std::sin(phase);
        gain += w;
    }
    return 20 * std::log10(2 * std::hypot(re, im) / gain + 1e-30);
}

TEST(SincResampler, FilterTableHasUnityGainInEveryPhase) {
    soundboard::SincResampler up(44100, 48000);
    ASSERT_EQ(up.halfWidth(), 26);
    for (int p = 0; p <= 256; ++p) {
        double sum = 0;
        for (int j = 0; j < 52; ++j) sum += up.tableRow(p)[j];
        EXPECT_NEAR(sum, 1.0, 1e-4) << "phase " << p;
    }
    EXPECT_EQ(soundboard::SincResampler(96000, 48000).halfWidth(), 52);
    EXPECT_EQ(soundboard::SincResampler(48000, 48000).halfWidth(), 0);
}

TEST(SincResampler, PassbandAndStopbandAt44100To48000) {
    // 1 kHz keeps its level within 0.01 dB; 15 kHz within 0.05 dB.
    for (const auto& [frequency, tolerance] : {std::pair{1000.0, 0.01}, std::pair{15000.0, 0.05}}) {
        const auto out = resampleLeft(44100, 48000, frequency, 44100);
        EXPECT_NEAR(levelDb(out, 4000, 32768, frequency, 48000), 20 * std::log10(0.5), tolerance) << frequency;
    }
    // A 20 kHz tone sits in the transition band (the cutoff is 0.94 of 22.05 kHz) and loses a
    // little; its image at 44.1 - 20 = 24.1 kHz folds to 23.9 kHz at 48 kHz and stays far down.
    const auto out = resampleLeft(44100, 48000, 20000, 44100);
    EXPECT_NEAR(levelDb(out, 4000, 32768, 20000, 48000), 20 * std::log10(0.5), 3.0);
    EXPECT_LT(levelDb(out, 4000, 32768, 23900, 48000), -80.0);
}

TEST(SincResampler, DownsamplingSuppressesWhatTheTargetCannotHold) {
    const auto out = resampleLeft(96000, 48000, 30000, 96000);  // folds to 18 kHz if let through
    EXPECT_LT(levelDb(out, 4000, 32768, 18000, 48000), -80.0);
    const auto kept = resampleLeft(96000, 48000, 1000, 96000);
    EXPECT_NEAR(levelDb(kept, 4000, 32768, 1000, 48000), 20 * std::log10(0.5), 0.01);
}

TEST(SincResampler, LengthProgressAndNoDelay) {
    soundboard::Decoder decoder(std::make_unique<ToneSource>(44100, 1000, 44100), 48000);
    std::vector<float> block(2 * 4096);
    std::uint64_t total = 0;
    bool firstChecked = false;
    for (;;) {
        const std::uint32_t got = decoder.read(block.data(), 4096);
        if (!firstChecked) {
            // Output frame i lies at input time i / 48000: no delay.
            for (int i = 1000; i < 2000; ++i)
                ASSERT_NEAR(block[2 * i], 0.5 * std::sin(2 * std::numbers::pi * 1000 * i / 48000.0), 1e-3) << i;
            firstChecked = true;
        }
        total += got;
        if (got < 4096) break;
    }
    EXPECT_NEAR(static_cast<double>(total), 48000.0, 1.0);
    EXPECT_FLOAT_EQ(decoder.progress(), 1.0f);
}

TEST(SincResampler, EqualRatesPassTheSourceBitForBit) {
    ToneSource reference(48000, 440, 5000);
    std::vector<float> expected(2 * 5000);
    ASSERT_EQ(reference.read(expected.data(), 5000), 5000u);
    soundboard::Decoder decoder(std::make_unique<ToneSource>(48000, 440, 5000), 48000);
    std::vector<float> out(2 * 5000);
    EXPECT_EQ(decoder.read(out.data(), 2500), 2500u);
    EXPECT_FLOAT_EQ(decoder.progress(), 0.5f);
    EXPECT_EQ(decoder.read(out.data() + 5000, 2500), 2500u);
    EXPECT_EQ(out, expected);
}

TEST(ClipDecoderFactory, RefusesWhatCannotPlay) {
    const auto none = soundboard::openDecoderWith([](const std::filesystem::path&) {
        return std::unique_ptr<audio_decode::SourceDecoder>();
    });
    EXPECT_EQ(none("a.wav", 48000), nullptr);
    const auto silentRate = soundboard::openDecoderWith([](const std::filesystem::path&) {
        return std::unique_ptr<audio_decode::SourceDecoder>(std::make_unique<ToneSource>(0, 1, 1));
    });
    EXPECT_EQ(silentRate("a.wav", 48000), nullptr);
    EXPECT_EQ(soundboard::openDecoderWith({})("a.wav", 48000), nullptr);
    const auto fine = soundboard::openDecoderWith([](const std::filesystem::path&) {
        return std::unique_ptr<audio_decode::SourceDecoder>(std::make_unique<ToneSource>(44100, 1, 1));
    });
    EXPECT_EQ(fine("a.wav", 0), nullptr);
    EXPECT_NE(fine("a.wav", 48000), nullptr);
    // A header may claim any rate; above the WAVE reader's highest, the filter table would grow
    // with the claim (about 4.7 GB for 2^32 - 1 frames per second).
    const auto rated = [](std::uint32_t rate) {
        return soundboard::openDecoderWith([rate](const std::filesystem::path&) {
            return std::unique_ptr<audio_decode::SourceDecoder>(std::make_unique<ToneSource>(rate, 1, 1));
        });
    };
    EXPECT_NE(rated(768000)("a.wav", 8000), nullptr);
    ASSERT_EQ(rated(768001)("a.wav", 48000), nullptr);  // (the next claim must not be tried when this fails)
    EXPECT_EQ(rated(0xFFFFFFFFu)("a.wav", 8000), nullptr);
}

// A float WAVE may hold infinities and NaNs; the player gets silence in their place, never a
// sample that poisons the mix.
TEST(ClipDecoderFactory, NonFiniteSamplesBecomeSilence) {
    for (const std::uint32_t rate : {48000u, 44100u}) {
        soundboard::Decoder decoder(std::make_unique<ToneSource>(rate, 1000, 4800, INFINITY), 48000);
        std::vector<float> out(2 * 1024);
        std::uint32_t total = 0;
        for (std::uint32_t got; (got = decoder.read(out.data(), 1024)) > 0; total += got)
            for (std::uint32_t i = 0; i < 2 * got; ++i) ASSERT_TRUE(std::isfinite(out[i])) << rate << " " << total + i / 2;
        EXPECT_GT(total, 0u);
    }
}

TEST(SoundFileNames, ExtensionsAPadTakes) {
    for (const char* yes : {"Song.MP3", "a.Opus", "x.wav", "y.flac", "z.m4a", "q.aac", "r.ogg", "s.oga", "t.wma"})
        EXPECT_TRUE(soundboard::isSupportedSoundFile(yes)) << yes;
    for (const char* no : {"mp3", ".mp3", "clip.mp4", "dir/.wav"})
        EXPECT_FALSE(soundboard::isSupportedSoundFile(no)) << no;
    EXPECT_TRUE(audio_decode::isSupportedSourceExtension("A.WAV"));
    EXPECT_FALSE(audio_decode::isSupportedSourceExtension(".wav"));
    EXPECT_FALSE(audio_decode::isSupportedSourceExtension("b.flac"));
}

}  // namespace
