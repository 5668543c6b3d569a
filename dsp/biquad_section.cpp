#include "dsp/biquad_section.hpp"

#include "dsp/realtime_guard.hpp"

namespace zemb {

void processStereoCascade(std::span<StereoBiquadSection> sections, float* interleaved, std::size_t frames) {
    const RealtimeFloatGuard guard;
    StereoBiquadSection* const first = sections.data();
    const std::size_t count = sections.size();
    for (std::size_t f = 0; f < frames; ++f) {
        float* frame = interleaved + 2 * f;
#if defined(__SSE2__)
        __m128d x = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(frame))));
        for (std::size_t s = 0; s < count; ++s) x = first[s].step(x);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(frame), _mm_castps_si128(_mm_cvtpd_ps(x)));
#else
        double left = frame[0], right = frame[1];
        for (std::size_t s = 0; s < count; ++s) first[s].process(left, right);
        frame[0] = static_cast<float>(left);
        frame[1] = static_cast<float>(right);
#endif
    }
    for (auto& section : sections) section.clearNonFiniteState();
}

}  // namespace zemb
