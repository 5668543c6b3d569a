/*
 * Wraps Rubber Band's real-time stretcher so that it takes and returns interleaved audio, with the
 * time ratio fixed at 1 and only the pitch changed. The constructor picks the engine options and
 * allocates one input and one output buffer per channel; process splits the channels, runs the
 * stretcher and interleaves what it can retrieve. Builds without the library get stubs that report
 * it as unavailable and return no frames.
 */
#include "peer_rubberband.hpp"

#include <cmath>
#include <vector>

#if ZEMB_BENCH_RUBBERBAND
#include <rubberband/RubberBandStretcher.h>
#endif

namespace zemb::bench {

#if ZEMB_BENCH_RUBBERBAND
struct RubberBandPitchShifter::Impl {
    static RubberBand::RubberBandStretcher::Options options(Engine engine) {
        using S = RubberBand::RubberBandStretcher;
        // OptionThreadingNever keeps the work on the calling thread, where a per-thread CPU clock
        // can see it.
        if (engine == Engine::R3) return S::OptionProcessRealTime | S::OptionEngineFiner | S::OptionThreadingNever;
        if (engine == Engine::R3Short)
            return S::OptionProcessRealTime | S::OptionEngineFiner | S::OptionThreadingNever | S::OptionWindowShort;
        return S::OptionProcessRealTime | S::OptionEngineFaster | S::OptionThreadingNever | S::OptionPitchHighSpeed;
    }
    // Cents become a frequency ratio: -300 gives 2^(-0.25), about 0.841.
    Impl(std::uint32_t rate, std::uint32_t count, double cents, Engine engine)
        : stretcher(rate, count, options(engine), 1.0, std::exp2(cents / 1200.0)), channels(count) {}
    RubberBand::RubberBandStretcher stretcher;
    std::uint32_t channels;
    std::vector<std::vector<float>> in, out;
    std::vector<const float*> inPointers;
    std::vector<float*> outPointers;
};

bool RubberBandPitchShifter::available() { return true; }

RubberBandPitchShifter::RubberBandPitchShifter(std::uint32_t sampleRate, std::uint32_t channels, double cents,
                                               std::uint32_t maxBlock, Engine engine)
    : impl_(std::make_unique<Impl>(sampleRate, channels, cents, engine)) {
    impl_->stretcher.setMaxProcessSize(maxBlock);
    impl_->in.assign(channels, std::vector<float>(maxBlock));
    impl_->out.assign(channels, std::vector<float>(maxBlock));
    for (std::uint32_t c = 0; c < channels; ++c) {
        // These pointers stay valid because the channel buffers are never resized after this
        // point.
        impl_->inPointers.push_back(impl_->in[c].data());
        impl_->outPointers.push_back(impl_->out[c].data());
    }
}

RubberBandPitchShifter::~RubberBandPitchShifter() = default;

// frames must not exceed the constructor's maxBlock, the length of each channel buffer.
std::uint32_t RubberBandPitchShifter::process(const float* in, float* out, std::uint32_t frames) {
    const std::uint32_t C = impl_->channels;
    for (std::uint32_t i = 0; i < frames; ++i)
        for (std::uint32_t c = 0; c < C; ++c) impl_->in[c][i] = in[i * C + c];
    impl_->stretcher.process(impl_->inPointers.data(), frames, false);
    // The count can be negative at the end of a stream, hence the clamp to 0. Frames beyond the
    // request stay in the stretcher for a later call, so with 600 ready and 480 asked for, 120
    // wait.
    const int ready = impl_->stretcher.available();
    const auto n = static_cast<std::uint32_t>(impl_->stretcher.retrieve(
        impl_->outPointers.data(), static_cast<std::size_t>(ready > 0 ? std::min<int>(ready, int(frames)) : 0)));
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t c = 0; c < C; ++c) out[i * C + c] = impl_->out[c][i];
    return n;
}
#else
struct RubberBandPitchShifter::Impl {};
bool RubberBandPitchShifter::available() { return false; }
RubberBandPitchShifter::RubberBandPitchShifter(std::uint32_t, std::uint32_t, double, std::uint32_t, Engine) {}
RubberBandPitchShifter::~RubberBandPitchShifter() = default;
std::uint32_t RubberBandPitchShifter::process(const float*, float*, std::uint32_t) { return 0; }
#endif

}  // namespace zemb::bench
