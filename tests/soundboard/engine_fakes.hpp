#pragma once
// Fakes around the player engine: clips of a constant level and known length at any rate, feed
// transports and a hear-back sink that record what they are given.

#include "soundboard/player_engine.hpp"

#include <map>
#include <string>
#include <vector>

namespace zemb::test {

// A source of `frames` frames of a constant `level` at `rate`; it never allocates while read.
class LevelSource final : public audio_decode::SourceDecoder {
public:
    LevelSource(std::uint32_t rate, std::uint64_t frames, float level) : rate_(rate), frames_(frames), level_(level) {}
    std::uint32_t sampleRate() const override { return rate_; }
    std::uint64_t frameCount() const override { return frames_; }
    std::uint32_t read(float* out, std::uint32_t n) override {
        const auto k = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, frames_ - done_));
        for (std::uint32_t i = 0; i < 2 * k; ++i) out[i] = level_;
        done_ += k;
        return k;
    }

private:
    std::uint32_t rate_;
    std::uint64_t frames_;
    float level_;
    std::uint64_t done_ = 0;
};

// Clips by name: "<seconds>s@<level>" plays at the target rate for that long; "bad" fails.
inline soundboard::DecoderFactory levelClips() {
    return [](const std::filesystem::path& clip, std::uint32_t rate) -> std::unique_ptr<soundboard::Decoder> {
        const std::string name = clip.string();
        if (name == "bad" || rate == 0) return nullptr;
        const double seconds = std::stod(name.substr(0, name.find('s')));
        const float level = std::stof(name.substr(name.find('@') + 1));
        return std::make_unique<soundboard::Decoder>(
            std::make_unique<LevelSource>(rate, static_cast<std::uint64_t>(seconds * rate), level), rate);
    };
}

class RecordingTransport final : public soundboard::SoundboardTransport {
public:
    explicit RecordingTransport(soundboard::SoundboardRateSet rates) : rates_(rates) {}
    bool isMuted() const override { return muted; }
    soundboard::SoundboardRateSet targetRates() override { return rates_; }
    void start(std::uint64_t epoch, std::uint64_t, const std::uint32_t*) override {
        ++starts;
        lastEpoch = epoch;
        running = true;
    }
    void writeFrames(std::uint32_t stream, const float* frames, std::uint32_t count) override {
        written[stream] += count;
        for (std::uint32_t i = 0; i < 2 * count; ++i) peak = std::max(peak, std::abs(frames[i]));
        if (count > 0) last = frames[2 * count - 2];
    }
    void stop() override {
        ++stops;
        running = false;
    }

    bool muted = false;
    bool running = false;
    int starts = 0, stops = 0;
    std::uint64_t lastEpoch = 0;
    std::map<std::uint32_t, std::uint64_t> written;
    float peak = 0.0f, last = 0.0f;

private:
    soundboard::SoundboardRateSet rates_;
};

class RecordingSink final : public soundboard::HearBackSink {
public:
    std::uint32_t sampleRate() const override { return rate; }
    void start() override { running = true; }
    void write(const float* frames, std::uint32_t count) override {
        written += count;
        for (std::uint32_t i = 0; i < 2 * count; ++i) peak = std::max(peak, std::abs(frames[i]));
    }
    void stop() override { running = false; }

    std::uint32_t rate = 48000;
    bool running = false;
    std::uint64_t written = 0;
    float peak = 0.0f;
};

}  // namespace zemb::test
