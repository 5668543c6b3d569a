/*
 * Turns an equaliser band into a second-order filter section and evaluates such sections at a
 * frequency. The design step divides every coefficient by a0, which is why the evaluators take the
 * denominator's first term as 1. They put a point of the unit circle into the section's
 * polynomials, either for the magnitude alone or for the complex value. The complex form is split
 * so that the sines and cosines of one frequency can be computed once and used for many sections.
 */
#include "dsp/biquad_design.hpp"

#include <cmath>

#include "dsp/math_constants.hpp"

namespace zemb {

BiquadCoefficients designBandBiquad(const EQBand& band, double sampleRate) {
    const double gainDb = band.gainDb;
    const double q = band.q;
    // Dividing by 40 instead of 20 makes A the square root of the linear gain, because the peaking
    // and shelf formulas apply it twice. At 12 dB A is about 1.995 and the peak gain A * A about
    // 3.98.
    const double A = std::pow(10.0, gainDb / 40.0);
    // Angle per sample: 12000 Hz at a rate of 48000 gives pi / 2, hence c = 0 and s = 1.
    const double w0 = static_cast<double>(band.freqHz) * kTwoPi / sampleRate;
    const double c = std::cos(w0);
    const double s = std::sin(w0);
    const double alpha = s / (2.0 * q);

    BiquadCoefficients r{};
    switch (static_cast<unsigned>(band.type)) {
        case 0: {  // peaking
            // A multiplies alpha above and divides it below, so at 0 dB numerator and denominator
            // coincide and the section passes its input unchanged.
            const double a0 = 1.0 + alpha / A;
            r.b0 = (1.0 + alpha * A) / a0;
            r.b1 = -2.0 * c / a0;
            r.b2 = (1.0 - alpha * A) / a0;
            r.a1 = -2.0 * c / a0;
            r.a2 = (1.0 - alpha / A) / a0;
            break;
        }
        case 1: {  // low shelf; Q sets the transition through alpha
            // The resulting gain is A * A at zero frequency and 1 at half the sample rate.
            const double S = 2.0 * std::sqrt(A) * alpha;
            const double a0 = (A + 1.0) + (A - 1.0) * c + S;
            r.b0 = A * ((A + 1.0) - (A - 1.0) * c + S) / a0;
            r.b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c) / a0;
            r.b2 = A * ((A + 1.0) - (A - 1.0) * c - S) / a0;
            r.a1 = -2.0 * ((A - 1.0) + (A + 1.0) * c) / a0;
            r.a2 = ((A + 1.0) + (A - 1.0) * c - S) / a0;
            break;
        }
        case 2: {  // high shelf
            // Mirror image of the low shelf with the sign of c reversed: gain 1 at zero frequency,
            // A * A at half the rate.
            const double S = 2.0 * std::sqrt(A) * alpha;
            const double a0 = (A + 1.0) - (A - 1.0) * c + S;
            r.b0 = A * ((A + 1.0) + (A - 1.0) * c + S) / a0;
            r.b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c) / a0;
            r.b2 = A * ((A + 1.0) + (A - 1.0) * c - S) / a0;
            r.a1 = 2.0 * ((A - 1.0) - (A + 1.0) * c) / a0;
            r.a2 = ((A + 1.0) - (A - 1.0) * c - S) / a0;
            break;
        }
        case 3: {  // low pass
            const double a0 = 1.0 + alpha;
            // b1 is twice b0 and b2 equals b0, which puts a double zero at half the sample rate
            // and leaves gain 1 at zero frequency.
            r.b0 = ((1.0 - c) / 2.0) / a0;
            r.b1 = (1.0 - c) / a0;
            r.b2 = ((1.0 - c) / 2.0) / a0;
            r.a1 = -2.0 * c / a0;
            r.a2 = (1.0 - alpha) / a0;
            break;
        }
        case 4: {  // high pass
            const double a0 = 1.0 + alpha;
            // The alternating signs put the double zero at zero frequency instead.
            r.b0 = ((1.0 + c) / 2.0) / a0;
            r.b1 = -(1.0 + c) / a0;
            r.b2 = ((1.0 + c) / 2.0) / a0;
            r.a1 = -2.0 * c / a0;
            r.a2 = (1.0 - alpha) / a0;
            break;
        }
        case 5: {  // notch
            const double a0 = 1.0 + alpha;
            // The numerator's zeros lie on the unit circle at w0, so that frequency is removed
            // completely.
            r.b0 = 1.0 / a0;
            r.b1 = -2.0 * c / a0;
            r.b2 = 1.0 / a0;
            r.a1 = -2.0 * c / a0;
            r.a2 = (1.0 - alpha) / a0;
            break;
        }
        case 6: {  // all-pass: b2 is exactly 1 (a0 cancels)
            const double a0 = 1.0 + alpha;
            // The numerator is the denominator with its coefficients reversed, which makes the
            // magnitude 1 everywhere and changes only the phase.
            r.b0 = (1.0 - alpha) / a0;
            r.b1 = -2.0 * c / a0;
            r.b2 = 1.0;
            r.a1 = -2.0 * c / a0;
            r.a2 = (1.0 - alpha) / a0;
            break;
        }
        case 7: {  // band pass with a 0 dB peak
            const double a0 = 1.0 + alpha;
            r.b0 = alpha / a0;
            r.b1 = 0.0;
            r.b2 = -alpha / a0;
            r.a1 = -2.0 * c / a0;
            r.a2 = (1.0 - alpha) / a0;
            break;
        }
        default: break;  // unknown type: silence
    }
    return r;
}

double biquadMagnitude(const BiquadCoefficients& c, double frequencyHz, double sampleRate) {
    const double w = frequencyHz * kTwoPi / sampleRate;
    const double cw = std::cos(w);
    const double sw = std::sin(w);
    const double c2w = std::cos(2.0 * w);
    const double s2w = std::sin(2.0 * w);
    const double nr = c.b0 + c.b1 * cw + c.b2 * c2w;
    // The imaginary parts here and in di have their sign reversed compared with the complex
    // response; the magnitude is the same for the conjugate.
    const double ni = c.b1 * sw + c.b2 * s2w;
    const double dr = 1.0 + c.a1 * cw + c.a2 * c2w;
    const double di = c.a1 * sw + c.a2 * s2w;
    // The tiny term keeps the quotient finite where the denominator vanishes.
    return std::sqrt((nr * nr + ni * ni) / (dr * dr + di * di + 1e-30));
}

BiquadAngles biquadAngles(double frequencyHz, double sampleRate) {
    const double w = frequencyHz * kTwoPi / sampleRate;
    return {std::cos(w), std::sin(w), std::cos(2.0 * w), std::sin(2.0 * w)};
}

BiquadResponse biquadComplexResponse(const BiquadCoefficients& c, double frequencyHz, double sampleRate) {
    return biquadComplexResponse(c, biquadAngles(frequencyHz, sampleRate));
}

BiquadResponse biquadComplexResponse(const BiquadCoefficients& c, const BiquadAngles& angles) {
    const double cw = angles.cosW;
    const double sw = angles.sinW;
    const double c2w = angles.cos2W;
    const double s2w = angles.sin2W;
    const double nr = c.b0 + c.b1 * cw + c.b2 * c2w;
    // Negative because z^-1 is cos w - i sin w on the unit circle.
    const double ni = -(c.b1 * sw + c.b2 * s2w);
    const double dr = 1.0 + c.a1 * cw + c.a2 * c2w;
    const double di = -(c.a1 * sw + c.a2 * s2w);
    const double nan = std::nan("");

    // Scaled complex division, so large or small denominators do not overflow.
    if (std::isnan(dr) || std::isnan(di)) {
        return {nan, nan};
    }
    // Dividing by the larger part keeps the ratio r at or below 1 in size. For 1 / (3 + 4i) the
    // second form applies: r = 0.75, d = 6.25, giving 0.12 - 0.16i.
    if (std::fabs(di) < std::fabs(dr)) {
        const double r = di / dr;
        const double d = dr + r * di;
        if (std::isnan(d) || d == 0.0) {
            return {nan, nan};
        }
        return {(nr + ni * r) / d, (ni - nr * r) / d};
    }
    // Reached with di zero only when dr is zero too, so these divisions give infinities or NaN.
    if (di == 0.0) {
        return {nr / dr, ni / dr};
    }
    const double r = dr / di;
    const double d = di + r * dr;
    // Two infinite parts make r, and so d, NaN.
    if (std::isnan(d) || d == 0.0) {
        return {nan, nan};
    }
    return {(nr * r + ni) / d, (ni * r - nr) / d};
}

}  // namespace zemb
