// Real-time half of the binaural render node: the direct path within each call, the directional
// path in whole blocks one block late, and the spectrum kernels. Nothing here allocates, locks or
// makes a system call.
#include "dsp/binaural/binaural_render_node.hpp"

#include "dsp/quaternion.hpp"
#include "dsp/realtime_guard.hpp"
#include "platform/cpu_features.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace zemb {

namespace {

// 1 - cos(0.05 degrees): smaller turns keep a route's response.
constexpr double kChangeThreshold = 3.8077e-7;

// Works on four complex bins per round and hands the one to three left over to the scalar kernel,
// so n = 10 takes two vector rounds and two scalar bins. The target attribute compiles AVX2 code
// for this function alone, so it may run only after spectrumKernelUsesAvx2 has returned true.
// Loads and stores are unaligned, so the spectra need no special alignment.
__attribute__((target("avx2"))) void accumulateSpectrumProductAvx2(Complex32* dst, const Complex32* a,
                                                                   const Complex32* b, float gain, std::size_t n) {
    float* d = reinterpret_cast<float*>(dst);
    const float* x = reinterpret_cast<const float*>(a);
    const float* y = reinterpret_cast<const float*>(b);
    const __m256 g = _mm256_set1_ps(gain);
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256 av = _mm256_loadu_ps(x + 2 * k);  // re0 im0 re1 im1 ...
        const __m256 bv = _mm256_loadu_ps(y + 2 * k);
        const __m256 aRe = _mm256_moveldup_ps(av);         // re re
        const __m256 aIm = _mm256_movehdup_ps(av);         // im im
        const __m256 bSwap = _mm256_permute_ps(bv, 0xB1);  // im re
        // (aRe*bRe - aIm*bIm, aRe*bIm + aIm*bRe), each product rounded as in the scalar loop.
        const __m256 product = _mm256_addsub_ps(_mm256_mul_ps(aRe, bv), _mm256_mul_ps(aIm, bSwap));
        _mm256_storeu_ps(d + 2 * k, _mm256_add_ps(_mm256_loadu_ps(d + 2 * k), _mm256_mul_ps(g, product)));
    }
    if (k < n) accumulateSpectrumProductScalar(dst + k, a + k, b + k, gain, n - k);
}

// Each entry of a rotation matrix moved a share t of the way from p to c.
void blendRotation(const std::array<double, 9>& p, const std::array<double, 9>& c, double t,
                   std::array<double, 9>& out) {
    // The blend is entry by entry, so matrices between the two ends are not exact rotations:
    // halfway between two poses 90 degrees apart, a turned vector has about 0.71 of its length.
    // Small turns within one call keep this effect small.
    for (std::size_t i = 0; i < 9; ++i) out[i] = p[i] + t * (c[i] - p[i]);
}

}  // namespace

// The processor is asked on the first call only; later calls read the stored answer, so the choice
// of kernel cannot change while running.
bool spectrumKernelUsesAvx2() {
    static const bool avx2 = platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx2);
    return avx2;
}

// Treats each spectrum as interleaved real and imaginary floats and adds gain * a * b to dst,
// which must therefore hold valid values beforehand. With a = 1 + 2i, b = 3 + 4i and gain 1 a bin
// grows by -5 + 10i.
void accumulateSpectrumProductScalar(Complex32* dst, const Complex32* a, const Complex32* b, float gain,
                                     std::size_t n) {
    float* d = reinterpret_cast<float*>(dst);
    const float* x = reinterpret_cast<const float*>(a);
    const float* y = reinterpret_cast<const float*>(b);
    const auto one = [&](std::size_t k) {
        const float ar = x[2 * k], ai = x[2 * k + 1], br = y[2 * k], bi = y[2 * k + 1];
        d[2 * k] += gain * (ar * br - ai * bi);
        d[2 * k + 1] += gain * (ar * bi + ai * br);
    };
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        one(k);
        one(k + 1);
        one(k + 2);
        one(k + 3);
    }
    for (; k < n; ++k) one(k);
}

void accumulateSpectrumProduct(Complex32* dst, const Complex32* a, const Complex32* b, float gain, std::size_t n) {
    if (spectrumKernelUsesAvx2())
        accumulateSpectrumProductAvx2(dst, a, b, gain, n);
    else
        accumulateSpectrumProductScalar(dst, a, b, gain, n);
}

// A real gain scales real and imaginary parts alike, so the loop runs over 2n plain floats.
void accumulateScaledSpectrum(Complex32* dst, const Complex32* src, float gain, std::size_t n) {
    float* d = reinterpret_cast<float*>(dst);
    const float* s = reinterpret_cast<const float*>(src);
    for (std::size_t i = 0; i < 2 * n; ++i) d[i] += gain * s[i];
}

// The outputs are cleared before the remaining checks, so a call rejected after that point leaves
// silence rather than old samples. Because the clearing also comes before the inputs are read, the
// outputs must not share memory with the inputs.
void BinauralRenderNode::process(BinauralRenderHolder& holder, const float* const* inputs, std::uint32_t channelCount,
                                 float* left, float* right, std::uint32_t frames, const double* headOrientation) {
    if (!left || !right || frames == 0) return;
    std::fill_n(left, frames, 0.0f);
    std::fill_n(right, frames, 0.0f);
    // The channel count must match exactly, since the sources index the input array by their own
    // channel numbers, and a call may not be longer than one block.
    if (!holder || !inputs || channelCount != holder->channelCount_ || frames > holder->blockFrames_) return;
    const RealtimeFloatGuard guard;
    holder->processFrames(inputs, left, right, frames, headOrientation);
}

void BinauralRenderNode::processFrames(const float* const* inputs, float* left, float* right, std::uint32_t frames,
                                       const double* headOrientation) {
    // Keeps the pose the last call ended on, so that renderDirect can start its blend there; it
    // has to happen before the new pose is stored.
    previousRotation_ = currentRotation_;
    RotationMatrix r;
    if (headOrientation)
        r = quaternionToMatrix({headOrientation[0], headOrientation[1], headOrientation[2], headOrientation[3]});
    // Without a valid rotation the scene is rendered unturned, through the identity matrix.
    currentRotation_ = r.valid ? r.m : Matrix3{1, 0, 0, 0, 1, 0, 0, 0, 1};

    if (directActive_) renderDirect(inputs, left, right, frames);
    if (directionalActive_) {
        // Input and output share fillIndex_: a sample stored at index 5 of one block is heard at
        // index 5 of the next, exactly blockFrames_ later. Calls of different lengths work because
        // a block may fill up in the middle of a call.
        for (std::uint32_t n = 0; n < frames; ++n) {
            for (auto& source : sources_) {
                const float* in = inputs[source.channel];
                // A null channel pointer counts as silence, and the slot is still written so that
                // no sample of an earlier block remains in it.
                source.inputBlock[fillIndex_] = in ? in[n] : 0.0f;
            }
            left[n] += earOutput_[0][fillIndex_];
            right[n] += earOutput_[1][fillIndex_];
            // The block is rendered only after its last output sample has been read, because
            // rendering overwrites earOutput_.
            if (++fillIndex_ == blockFrames_) {
                renderDirectionalBlock();
                fillIndex_ = 0;
            }
        }
    }
}

void BinauralRenderNode::renderDirect(const float* const* inputs, float* left, float* right, std::uint32_t frames) {
    // D is how many past samples the decoder filters reach back. Each history holds those D
    // samples first and the new frames after them.
    const std::uint32_t D = decoderLength_ - 1;
    if (encoderAActive_)
        encoderA_.process(inputs, channelCount_, ambisonicBlock_[0].data(), ambisonicBlock_[1].data(), frames);
    if (encoderBActive_)
        encoderB_.process(inputs, channelCount_, ambisonicBlock_[2].data(), ambisonicBlock_[3].data(), frames);

    Matrix3 m;
    for (std::uint32_t n = 0; n < frames; ++n) {
        // The share runs from 1/frames to 1, so four frames use 0.25, 0.5, 0.75 and 1. The last
        // frame lands on the current pose, where the next call takes over without a jump.
        blendRotation(previousRotation_, currentRotation_, static_cast<double>(n + 1) / frames, m);
        decoderHistory_[0][D + n] = ambisonicBlock_[0][n];
        const double v[3] = {ambisonicBlock_[1][n], ambisonicBlock_[2][n], ambisonicBlock_[3][n]};
        // Uses the columns of m, that is its transpose, to turn the three directional channels
        // into the head's frame. Channel 0 carries no direction and is copied unturned above.
        for (std::size_t k = 0; k < 3; ++k)
            decoderHistory_[k + 1][D + n] = static_cast<float>(m[k] * v[0] + m[3 + k] * v[1] + m[6 + k] * v[2]);
    }
    for (std::size_t c = 0; c < 4; ++c) {
        const float* history = decoderHistory_[c].data() + D;
        for (std::size_t ear = 0; ear < 2; ++ear) {
            float* out = ear == 0 ? left : right;
            const std::vector<float>& filter = decoderFilters_[c][ear];
            // Convolution with the taps in the outer loop, so a zero tap skips a whole pass over
            // the frames. With three taps D is 2, and frame 0 with tap 2 reads history index 0,
            // the oldest sample kept.
            for (std::uint32_t j = 0; j <= D; ++j) {
                const float tap = filter[j];
                if (tap == 0.0f) continue;
                const float* h = history - j;
                for (std::uint32_t n = 0; n < frames; ++n) out[n] += tap * h[n];
            }
        }
    }
    // Moves the newest D samples to the front for the next call. The two ranges overlap when
    // frames is less than D, which needs memmove rather than memcpy.
    if (D > 0)
        for (auto& history : decoderHistory_) std::memmove(history.data(), history.data() + frames, D * sizeof(float));
}

// Renders one block by overlap-save convolution: transform the inputs, refresh the responses of
// the routes that turned most, sum paths into routes and routes into ears, then transform back.
// When something changed, old and new versions are both rendered and crossfaded.
void BinauralRenderNode::renderDirectionalBlock() {
    const std::uint32_t B = blockFrames_, N = fftSize_;
    const std::size_t K = binCount_;
    for (auto& s : sources_) {
        // The window slides by one block and takes the new samples at its end, so each transform
        // covers N samples of which only the last B are new.
        std::memmove(s.window.data(), s.window.data() + B, std::size_t{N - B} * sizeof(float));
        std::copy(s.inputBlock.begin(), s.inputBlock.end(), s.window.begin() + (N - B));
        // The ring advances before the transform is stored, so ringPosition is the newest spectrum
        // and older blocks lie behind it.
        s.ringPosition = (s.ringPosition + 1) % s.ringLength;
        fft_.forward(s.window, std::span<Complex32>(s.spectra.data() + std::size_t{s.ringPosition} * K, K));
    }

    updateCandidates_.clear();  // capacity reserved for every route
    const auto& R = currentRotation_;
    for (std::uint32_t i = 0; i < routes_.size(); ++i) {
        DirectionalRoute& route = routes_[i];
        route.switchPending = false;
        const Vector3& base = route.baseDirection;
        route.headDirection =
            weightedVectorSum({R[0], R[1], R[2]}, {R[3], R[4], R[5]}, {R[6], R[7], R[8]}, base[0], base[1], base[2]);
        const auto& a = route.appliedDirection;
        const auto& h = route.headDirection;
        // For unit vectors this is one minus the cosine of the angle between the direction in use
        // and the wanted one. Measuring from the applied direction lets slow turns add up until
        // they pass the threshold.
        route.change = 1.0 - (a[0] * h[0] + a[1] * h[1] + a[2] * h[2]);
        if (route.change > kChangeThreshold) updateCandidates_.push_back(i);
    }
    // Bounds the interpolation work per block to a third of the routes, rounded up, but at least
    // 8: 30 routes allow 10 updates, 12 routes allow 8. A route left out keeps its applied
    // direction and is compared again next block.
    const std::size_t budget = std::max<std::size_t>(8, (routes_.size() + 2) / 3);
    // Brings the largest changes to the front without a full sort. With no more candidates than
    // the budget, all are taken.
    if (updateCandidates_.size() > budget)
        std::nth_element(updateCandidates_.begin(), updateCandidates_.begin() + budget, updateCandidates_.end(),
                         [this](std::uint32_t x, std::uint32_t y) { return routes_[x].change > routes_[y].change; });
    const std::size_t updates = std::min(budget, updateCandidates_.size());
    for (std::size_t u = 0; u < updates; ++u) {
        DirectionalRoute& route = routes_[updateCandidates_[u]];
        // The new response goes into the idle slot, because the active one is still needed for the
        // old side of the crossfade.
        interpolateResponse(route.headDirection, route.slotSpectra[1 - route.activeSlot]);
        route.appliedDirection = route.headDirection;
        route.switchPending = true;
    }
    lastBlockUpdates_ = static_cast<std::uint32_t>(updates);

    bool crossfade = updates > 0;
    // Written as a negated equality so that a NaN gain also counts as a change.
    for (std::uint32_t c = 0; c < channelCount_ && !crossfade; ++c)
        crossfade = !(currentGains_[c] == previousGains_[c]);

    for (std::size_t ear = 0; ear < 2; ++ear) {
        std::fill(earSpectraCurrent_[ear].begin(), earSpectraCurrent_[ear].end(), Complex32{});
        if (crossfade) std::fill(earSpectraPrevious_[ear].begin(), earSpectraPrevious_[ear].end(), Complex32{});
    }
    for (auto& route : routes_) {
        std::fill(route.accumulatorCurrent.begin(), route.accumulatorCurrent.end(), Complex32{});
        if (crossfade) std::fill(route.accumulatorPrevious.begin(), route.accumulatorPrevious.end(), Complex32{});
    }

    for (const auto& path : paths_) {
        std::fill(pathSpectrum_.begin(), pathSpectrum_.end(), Complex32{});
        const DirectionalSource& s = sources_[path.sourceIndex];
        for (const auto& part : path.partitions) {
            // Adding ringLength first keeps the unsigned subtraction from wrapping: length 8,
            // position 2 and offset 5 give slot 5.
            const std::uint32_t slot = (s.ringLength + s.ringPosition - part.blockOffset) % s.ringLength;
            accumulateSpectrumProduct(pathSpectrum_.data(), s.spectra.data() + std::size_t{slot} * K,
                                      part.spectrum.data(), 1.0f, K);
        }
        DirectionalRoute& route = routes_[path.routeIndex];
        // Gains are applied after the partitions are summed, so the costly products are done once
        // even when both old and new gains are needed.
        accumulateScaledSpectrum(route.accumulatorCurrent.data(), pathSpectrum_.data(), currentGains_[path.channel], K);
        if (crossfade)
            accumulateScaledSpectrum(route.accumulatorPrevious.data(), pathSpectrum_.data(),
                                     previousGains_[path.channel], K);
    }

    for (auto& route : routes_) {
        // The current spectra use the refreshed slot and the previous ones the slot still marked
        // active; the switch is recorded only after both ears are done.
        const std::uint32_t newSlot = route.switchPending ? 1 - route.activeSlot : route.activeSlot;
        for (std::size_t ear = 0; ear < 2; ++ear) {
            accumulateSpectrumProduct(earSpectraCurrent_[ear].data(), route.accumulatorCurrent.data(),
                                      route.slotSpectra[newSlot][ear].data(), 1.0f, K);
            if (crossfade)
                accumulateSpectrumProduct(earSpectraPrevious_[ear].data(), route.accumulatorPrevious.data(),
                                          route.slotSpectra[route.activeSlot][ear].data(), 1.0f, K);
        }
        route.activeSlot = newSlot;
    }

    const float step = 1.0f / static_cast<float>(B);
    for (std::size_t ear = 0; ear < 2; ++ear) {
        fft_.inverse(earSpectraCurrent_[ear], currentTimeBlock_);
        float* out = earOutput_[ear].data();
        // The first N - B samples of the inverse transform contain circular wrap-around, so only
        // the last B are used.
        const float* c = currentTimeBlock_.data() + (N - B);
        if (crossfade) {
            fft_.inverse(earSpectraPrevious_[ear], previousTimeBlock_);
            const float* p = previousTimeBlock_.data() + (N - B);
            // The weight of the new version rises from 1/B to 1, so with B = 4 it is 0.25, 0.5,
            // 0.75, 1. The block ends wholly on the new state, from which the next one starts.
            for (std::uint32_t k = 0; k < B; ++k) out[k] = p[k] + (static_cast<float>(k + 1) * step) * (c[k] - p[k]);
        } else {
            std::copy_n(c, B, out);
        }
    }
    // Stored last, since the previous accumulators above need the old gains.
    std::copy(currentGains_.begin(), currentGains_.end(), previousGains_.begin());
}

}  // namespace zemb
