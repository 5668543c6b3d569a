#pragma once
// What the ringing measures keep between calls, so that a fit which checks thousands of band sets
// does the band-independent work once: the angles of every point of an analysis grid (cos and sin,
// the same for every band), and per thread the figures of band lists already measured on such a
// grid. A list is found only when every band matches bit for bit, so a hit gives exactly what
// measuring it again would give.

#include "dsp/biquad_design.hpp"
#include "dsp/eq_band.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zemb {

// The angles of a grid at one rate. A grid with an id of 0 has no remembered figures.
struct GridAngles {
    std::uint64_t id = 0;
    double rate = 0.0;
    std::vector<float> grid;
    std::vector<BiquadAngles> angles;
};

GridAngles makeGridAngles(std::vector<float> grid, double rate);
// The analysis grid of one of the rates the fit checks, made once per process; null for another rate.
const GridAngles* checkRateAngles(double rate);
// The angles of a fitting grid, kept per thread for the last few grids asked for; valid until this
// thread's next call.
const GridAngles& recentGridAngles(std::span<const float> grid, double rate);

// Figures of one band list on one grid: group delay and bump, or the impulse tail.
struct RememberedFigures {
    double first = 0.0;
    double second = 0.0;
};

enum class FigureKind : std::uint32_t { Phase, Tail };

// This thread's figure of the bands (in their order) on the grid, if it has one; never for id 0.
std::optional<RememberedFigures> findFigures(const GridAngles& grid, FigureKind kind, std::span<const EQBand> bands);
void rememberFigures(const GridAngles& grid, FigureKind kind, std::span<const EQBand> bands,
                     const RememberedFigures& figures);
// Frees this thread's remembered figures.
void forgetRememberedFigures();

// Forgets this thread's remembered figures when it leaves its scope, so a fit keeps none of them
// after it returns.
struct ForgetFiguresOnExit {
    ForgetFiguresOnExit() = default;
    ForgetFiguresOnExit(const ForgetFiguresOnExit&) = delete;
    ForgetFiguresOnExit& operator=(const ForgetFiguresOnExit&) = delete;
    ~ForgetFiguresOnExit() { forgetRememberedFigures(); }
};

}  // namespace zemb
