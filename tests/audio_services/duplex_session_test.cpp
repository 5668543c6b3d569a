/*
 * Tests the duplex session from single samples up to whole streams. The sample tests write and
 * read one value in a byte buffer; the session tests use the sandbox endpoints, where a wave file
 * is what a capture endpoint plays and a sink file shows what a render endpoint received. A stream
 * asks the render callback for samples and hands captured packets to Captured, whose lock lets the
 * test's thread wait for enough of them. Sources are set before a stream opens, and sinks are read
 * once playing has ended.
 */
#include "audio_services/duplex_session.hpp"
#include "audio_services/sample_format.hpp"
#include "audio_machine.hpp"

#include <cmath>
#include <condition_variable>
#include <mutex>

namespace zemb::audioio {
namespace {

using namespace std::chrono_literals;
using platform::com::WAVEFORMATEX;

// Mono, so the block size is the bytes of one sample: 3 for 24 bits. The average byte rate stays
// 0.
WAVEFORMATEX integerFormat(std::uint16_t bits) {
    return {platform::com::WAVE_FORMAT_PCM, 1, 48000, 0, static_cast<std::uint16_t>(bits / 8), bits, 0};
}

TEST(DuplexSampleFormat, WritesAndReadsEveryWidth) {
    struct Case { std::uint16_t bits; float x; std::int64_t stored; };
    // Input past ±1 is held at the end of the width's range, and NaN is stored as silence. The
    // 32-bit ends lie inside the integer range: 1.5 gives 2147483391 and -1.5 gives -2147483647.
    const Case cases[] = {
        {16, 1.5f, 32767},        {16, -1.5f, -32768},      {24, 1.5f, 8388607},
        {24, -1.5f, -8388608},    {32, 1.5f, 2147483391},   {32, -1.5f, -2147483647},
        {16, std::nanf(""), 0},
    };
    for (const auto& c : cases) {
        std::uint8_t buffer[8] = {};
        const auto format = integerFormat(c.bits);
        // Index 1, not 0, shows that the offset follows the width: a 24-bit sample starts at byte
        // 3.
        writeSample(buffer, 1, c.x, format);
        std::int64_t stored = 0;
        const std::uint8_t* p = buffer + c.bits / 8;
        // Samples are little-endian, so the bytes are gathered from the highest one down.
        for (int b = c.bits / 8 - 1; b >= 0; --b) stored = (stored << 8) | p[b];
        const std::int64_t sign = std::int64_t{1} << (c.bits - 1);
        // Extends the sign by hand: 24-bit 0x800000 gathers as 8388608, has its top bit set, and
        // less 16777216 becomes -8388608.
        if (stored & sign) stored -= sign << 1;
        EXPECT_EQ(stored, c.stored) << c.bits << " " << c.x;
        // Reading divides by 2^(bits-1), so a stored 32767 comes back as 32767/32768, just under
        // 1.
        EXPECT_NEAR(readSample(buffer, 1, format), static_cast<float>(c.stored) / static_cast<float>(sign), 1e-6f);
    }
    // Float samples are clamped as well, though the format could hold 1.5.
    WAVEFORMATEX floating{platform::com::WAVE_FORMAT_IEEE_FLOAT, 1, 48000, 0, 4, 32, 0};
    float sample = 0.0f;
    writeSample(reinterpret_cast<std::uint8_t*>(&sample), 0, 1.5f, floating);
    EXPECT_EQ(sample, 1.0f);
    // A 24-bit sample with the top bit set is negative; an unsupported width reads and writes nothing.
    const std::uint8_t negative[3] = {0x00, 0x00, 0x80};
    EXPECT_EQ(readSample(negative, 0, integerFormat(24)), -1.0f);
    std::uint8_t untouched[2] = {7, 7};
    writeSample(untouched, 0, 0.5f, integerFormat(8));
    EXPECT_EQ(untouched[0], 7);
    EXPECT_EQ(readSample(untouched, 0, integerFormat(8)), 0.0f);
}

class DuplexSessionTest : public AudioMachineTest {
protected:
    // Captured mono samples, with a wait for enough of them.
    struct Captured {
        // Guards samples, which the capture callback appends to while the test's thread waits or
        // reads.
        std::mutex mutex;
        std::condition_variable grew;
        std::vector<float> samples;
        // The callback keeps a pointer to this object, so Captured must outlive the stream. The
        // tests declare it first, which destroys the stream before it.
        CaptureCallback callback() {
            return [this](std::span<const float> packet) {
                std::lock_guard lock(mutex);
                samples.insert(samples.end(), packet.begin(), packet.end());
                grew.notify_all();
            };
        }
        // Counts the samples since the start, not those since the call, and gives false after 20 s
        // so that a dead stream fails the test instead of hanging it.
        bool waitFor(std::size_t count) {
            std::unique_lock lock(mutex);
            return grew.wait_for(lock, 20s, [&] { return samples.size() >= count; });
        }
    };
    // A render callback playing a 1 kHz sine of amplitude 0.5.
    static RenderCallback tone() {
        // The phase lives in the callback and carries over from block to block, so the sine has no
        // jump at block edges. The step is fixed for 48000 Hz; at 44100 Hz the pitch would fall to
        // 918.75 Hz with the same amplitude, which is what the tests measure.
        return [phase = 0.0](std::span<float> block) mutable {
            for (float& v : block) {
                v = 0.5f * static_cast<float>(std::sin(phase));
                phase += 2.0 * M_PI * 1000.0 / 48000.0;
            }
        };
    }
    static float peakOf(const platform::SinkContents& sink, std::uint32_t channel) {
        float peak = 0.0f;
        // Samples are interleaved: channel 1 of 2 is at indexes 1, 3, 5. An empty sink gives a
        // peak of 0.
        for (std::size_t i = channel; i < sink.samples.size(); i += sink.channels)
            peak = std::max(peak, std::fabs(sink.samples[i]));
        return peak;
    }
};

TEST_F(DuplexSessionTest, ListsAndProbesTheEndpoints) {
    startEngine(false);
    auto session = makeDuplexSession();
    const auto devices = session->listDevices();
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0].id, renderId());
    EXPECT_FALSE(devices[0].isInput);
    EXPECT_EQ(devices[0].name, sandbox_->endpoints()[0].friendlyName);
    EXPECT_EQ(devices[2].id, captureId());
    EXPECT_TRUE(devices[3].isInput);

    const auto format = session->probeFormat({renderId(), captureId(), -1, 0});
    ASSERT_TRUE(format);
    EXPECT_EQ(format->outputSampleRate, 48000u);
    EXPECT_EQ(format->outputChannels, 2u);
    EXPECT_EQ(format->inputChannels, 2u);
    EXPECT_EQ(format->rawCaptureUnavailable, 1u);
    // An empty or unknown id gives no format; no default device takes its place.
    EXPECT_FALSE(session->probeFormat({"", captureId(), -1, 0}));
    EXPECT_FALSE(session->probeFormat({renderId(), "{0.0.1.00000000}.{nothing}", -1, 0}));
}

TEST_F(DuplexSessionTest, StreamPlaysOnTheChosenChannelAndRecordsTheChosenOne) {
    // The test only waits for samples, so the engine must run its periods by itself.
    startEngine(true);
    // The capture endpoint plays a source whose second channel carries a steady 0.25.
    std::vector<float> source(4800 * 2);
    // The first channel stays at 0, so a recorded 0.25 can only come from the second.
    for (std::size_t f = 0; f < 4800; ++f) source[2 * f + 1] = 0.25f;
    setSource(captureId(), {2, 48000, source});

    Captured captured;
    auto stream = makeDuplexSession()->openStream({renderId(), captureId(), 1, 1}, tone(), captured.callback());
    ASSERT_TRUE(captured.waitFor(9600));
    EXPECT_TRUE(stream->isRunning());
    EXPECT_EQ(stream->format().inputSampleRate, 48000u);
    stream->stop();
    // A second stop must do no harm, and a requested stop leaves no error text.
    stream->stop();
    EXPECT_FALSE(stream->isRunning());
    EXPECT_TRUE(stream->lastError().empty());
    {
        std::lock_guard lock(captured.mutex);
        EXPECT_NEAR(captured.samples.back(), 0.25f, 1e-6f);
    }
    const auto sink = sinkOf(renderId());
    EXPECT_EQ(peakOf(sink, 0), 0.0f);
    EXPECT_NEAR(peakOf(sink, 1), 0.5f, 0.01f);
}

TEST_F(DuplexSessionTest, OneAndEightChannelEndpoints) {
    startEngine(true);
    const std::string mono = addRenderEndpoint("{6c1e3f2a-0b5d-4e7a-9a10-5a0d000000c1}", 44100, 1);
    const std::string eight = addRenderEndpoint("{6c1e3f2a-0b5d-4e7a-9a10-5a0d000000c8}", 48000, 8);
    struct Case { std::string id; std::int32_t channel; std::uint32_t loud; };
    // Channel 20 of 8 falls back to the last one, 7, and -1 plays on every channel. With -1, loud
    // serves only the check of the channel count.
    for (const Case& c : {Case{mono, -1, 0}, Case{eight, 20, 7}, Case{eight, -1, 3}}) {
        Captured captured;
        auto stream = makeDuplexSession()->openStream({c.id, captureId(), c.channel, -1}, tone(), captured.callback());
        ASSERT_TRUE(captured.waitFor(4800)) << c.id;
        stream->stop();
        const auto sink = sinkOf(c.id);
        // Without this, a sink with too few channels would skip the loud one in the loop below and
        // still pass.
        ASSERT_GT(sink.channels, c.loud);
        for (std::uint32_t ch = 0; ch < sink.channels; ++ch) {
            const bool expected = c.channel < 0 || ch == c.loud;
            EXPECT_EQ(peakOf(sink, ch) > 0.4f, expected) << c.id << " channel " << ch;
        }
    }
}

TEST_F(DuplexSessionTest, PlayAndRecordPlaysTheSignalBetweenSilencesAndRecordsPastIt) {
    startEngine(true);
    // The played and recorded levels differ, so 0.75 in the sink and 0.125 in the recording show
    // that each came from its own side.
    std::vector<float> signal(4800, 0.75f);
    std::vector<float> source(4800, 0.125f);
    setSource(captureId(), {1, 48000, source});
    std::atomic<bool> cancel{false};
    const auto result = makeDuplexSession()->playAndRecord({renderId(), captureId(), 0, 0}, signal, cancel);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.error.empty());
    // 0.5 s + 0.1 s + 0.5 s played, and at least 0.5 s recorded after that (less the period or two
    // the last captured packets may still have been on their way when the output ran empty).
    EXPECT_GE(result.recording.size(), 48000u + 4800u + 24000u - 960u);
    EXPECT_NEAR(result.recording.back(), 0.125f, 1e-6f);
    const auto sink = sinkOf(renderId());
    EXPECT_NEAR(peakOf(sink, 0), 0.75f, 1e-6f);
    EXPECT_EQ(peakOf(sink, 1), 0.0f);
}

TEST_F(DuplexSessionTest, FailuresAreReportedAsTheirTexts) {
    auto session = makeDuplexSession();
    std::atomic<bool> cancel{false};
    const std::vector<float> signal(480, 0.5f);
    // Both ids are looked up before any stream is made, so these texts come back even though no
    // engine runs yet.
    EXPECT_EQ(session->playAndRecord({"", captureId(), -1, 0}, signal, cancel).error, "output device not found");
    EXPECT_EQ(session->playAndRecord({renderId(), "{0.0.1.00000000}.{none}", -1, 0}, signal, cancel).error,
              "input device not found");
    // Without the audio engine the shared-mode streams cannot be made.
    const auto noEngine = session->playAndRecord({renderId(), captureId(), -1, 0}, signal, cancel);
    EXPECT_FALSE(noEngine.ok);
    EXPECT_FALSE(noEngine.error.empty());

    startEngine(false);
    // Cancelled before the call, so nothing is recorded; the format is filled in all the same.
    cancel.store(true);
    const auto cancelled = session->playAndRecord({renderId(), captureId(), -1, 0}, signal, cancel);
    EXPECT_FALSE(cancelled.ok);
    EXPECT_EQ(cancelled.error, "stopped");
    EXPECT_TRUE(cancelled.recording.empty());
    EXPECT_EQ(cancelled.format.outputSampleRate, 48000u);

    // A failed open still returns a stream object: it can be stopped, holds the error text and
    // keeps a format of zeros.
    auto stream = session->openStream({"", captureId(), -1, 0}, nullptr, nullptr);
    stream->stop();
    EXPECT_FALSE(stream->isRunning());
    EXPECT_EQ(stream->lastError(), "output device not found");
    EXPECT_EQ(stream->format().outputSampleRate, 0u);
}

}  // namespace
}  // namespace zemb::audioio
