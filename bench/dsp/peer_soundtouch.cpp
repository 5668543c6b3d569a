/*
 * Feeds interleaved audio to SoundTouch and takes back at most as many frames as went in. The
 * constructor sets rate, channels and pitch before any audio arrives; surplus output waits in the
 * library's own queue for the next process call. Builds without the library get stubs that return
 * no frames.
 */
#include "peer_soundtouch.hpp"

#if ZEMB_BENCH_SOUNDTOUCH
#include <SoundTouch.h>
#endif

namespace zemb::bench {

#if ZEMB_BENCH_SOUNDTOUCH
struct SoundTouchPitchShifter::Impl {
    soundtouch::SoundTouch shifter;
};

bool SoundTouchPitchShifter::available() { return true; }

SoundTouchPitchShifter::SoundTouchPitchShifter(std::uint32_t sampleRate, std::uint32_t channels, double cents,
                                               Setup setup)
    : impl_(std::make_unique<Impl>()) {
    auto& s = impl_->shifter;
    s.setSampleRate(sampleRate);
    s.setChannels(channels);
    // 100 cents make a semitone, so -300 becomes -3.
    s.setPitchSemiTones(cents / 100.0);
    if (setup == Setup::Defaults) return;
    s.setSetting(SETTING_USE_AA_FILTER, 0);
    s.setSetting(SETTING_USE_QUICKSEEK, channels > 2 ? 1 : 0);
}

SoundTouchPitchShifter::~SoundTouchPitchShifter() = default;

std::uint32_t SoundTouchPitchShifter::process(const float* in, float* out, std::uint32_t frames) {
    // Early calls can return fewer frames than were put in.
    impl_->shifter.putSamples(in, frames);
    return impl_->shifter.receiveSamples(out, frames);
}
#else
struct SoundTouchPitchShifter::Impl {};
bool SoundTouchPitchShifter::available() { return false; }
SoundTouchPitchShifter::SoundTouchPitchShifter(std::uint32_t, std::uint32_t, double, Setup) {}
SoundTouchPitchShifter::~SoundTouchPitchShifter() = default;
std::uint32_t SoundTouchPitchShifter::process(const float*, float*, std::uint32_t) { return 0; }
#endif

}  // namespace zemb::bench
