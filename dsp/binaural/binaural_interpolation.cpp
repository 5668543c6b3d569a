// Response pair for any direction from the node's table: nearest directions blended with
// inverse-angle weights; time-aligned copies are blended so that arrivals do not smear, and the
// blended arrival time is restored afterwards. No allocation: the neighbour list is fixed.
#include "dsp/binaural/binaural_render_node.hpp"

#include "dsp/fractional_delay.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

namespace {

// Builds the head-response spectra for one direction from a table of measured directions.
// alignResponses runs once, after the raw table and onsets are filled, and must precede
// interpolateResponse, which ranks the table by cosine, weights the nearest entries, blends them
// in the time domain and transforms each ear. The blend and transform buffers belong to the node,
// so calls cannot overlap. The room of 16 must not fall below the neighbour limit that prepare
// accepts.
constexpr std::size_t kNeighbourRoom = 16;

// Rounding can push the dot product of two unit vectors just past 1, where acos would give NaN;
// hence the clamp.
double angleDegrees(double cosine) { return std::acos(std::clamp(cosine, -1.0, 1.0)) * 180.0 / 3.141592653589793; }

}  // namespace

void BinauralRenderNode::alignResponses() {
    const std::size_t L = responseLength_;
    for (std::uint32_t t = 0; t < responseCount_; ++t)
        for (std::size_t ear = 0; ear < 2; ++ear) {
            const float* raw = rawResponses_.data() + (2 * std::size_t{t} + ear) * L;
            float* aligned = alignedResponses_.data() + (2 * std::size_t{t} + ear) * L;
            if (alignmentFrames_ >= 0) {
                // An onset of 12 with alignment at 8 gives a shift of 4; the blend is later moved
                // back with the opposite sign.
                const float shift = static_cast<float>(tableOnsets_[t][ear]) - alignmentFrames_;
                fractionalDelay(raw, static_cast<std::int64_t>(L), shift, aligned);
            } else {
                std::copy_n(raw, L, aligned);
            }
        }
}

void BinauralRenderNode::interpolateResponse(const std::array<double, 3>& d,
                                             std::array<std::vector<Complex32>, 2>& target) {
    const std::uint32_t K = std::min(responseCount_, maxNeighbours_);
    std::array<double, kNeighbourRoom> cosines{};
    std::array<std::uint32_t, kNeighbourRoom> indices{};
    std::uint32_t count = 0;
    for (std::uint32_t j = 0; j < responseCount_; ++j) {
        const auto& t = tableDirections_[j];
        const double c = d[0] * t[0] + d[1] * t[1] + d[2] * t[2];
        // A full list admits only a strictly larger cosine and drops its last entry first. With K
        // = 2 and cosines 0.9 and 0.5, a new 0.7 replaces the 0.5.
        if (count == K) {
            if (!(c > cosines[K - 1])) continue;
            --count;
        }
        // Equal cosines keep table order, so the result does not depend on chance.
        std::uint32_t at = 0;
        while (at < count && cosines[at] >= c) ++at;
        for (std::uint32_t k = count; k > at; --k) {
            cosines[k] = cosines[k - 1];
            indices[k] = indices[k - 1];
        }
        cosines[at] = c;
        indices[at] = j;
        ++count;
    }

    std::array<double, kNeighbourRoom> weights{};
    bool snap = snapAngleDegrees_ > angleDegrees(cosines[0]);
    if (!snap) {
        double sum = 0;
        for (std::uint32_t k = 0; k < count; ++k) {
            // With exponent 1, angles of 10 and 30 degrees weigh 0.1 and 0.033, which normalise to
            // 0.75 and 0.25.
            weights[k] = 1.0 / std::pow(std::max(angleDegrees(cosines[k]), minAngleDegrees_), weightExponent_);
            sum += weights[k];
        }
        // A zero angle without a snap or minimum angle weighs infinitely: that entry alone.
        snap = !std::isfinite(sum) || !(sum > 0);
        for (std::uint32_t k = 0; k < count; ++k) weights[k] /= sum;
    }

    const std::size_t L = responseLength_;
    const bool aligned = alignmentFrames_ >= 0;
    for (std::size_t ear = 0; ear < 2; ++ear) {
        std::fill(transformInput_.begin(), transformInput_.end(), 0.0f);
        if (snap) {
            // The snapped response comes from the raw table, so it has no arrival time to restore.
            std::copy_n(rawResponses_.data() + (2 * std::size_t{indices[0]} + ear) * L, L, transformInput_.begin());
        } else {
            std::fill(blendBuffer_.begin(), blendBuffer_.end(), 0.0f);
            const std::vector<float>& table = aligned ? alignedResponses_ : rawResponses_;
            double onset = 0;
            for (std::uint32_t k = 0; k < count; ++k) {
                const float w = static_cast<float>(weights[k]);
                const float* response = table.data() + (2 * std::size_t{indices[k]} + ear) * L;
                for (std::size_t i = 0; i < L; ++i) blendBuffer_[i] += w * response[i];
                // Weights 0.75 and 0.25 with onsets 10 and 14 blend to an onset of 11.
                onset += weights[k] * tableOnsets_[indices[k]][ear];
            }
            if (aligned)
                fractionalDelay(blendBuffer_.data(), static_cast<std::int64_t>(L),
                                alignmentFrames_ - static_cast<float>(onset), transformInput_.data());
            else
                std::copy_n(blendBuffer_.begin(), L, transformInput_.begin());
        }
        fft_.forward(transformInput_, target[ear]);
    }
}

}  // namespace zemb
