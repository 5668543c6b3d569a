#include "graph/graph_capture_curve.hpp"

#include <bit>

namespace zemb {

namespace {

// Stored ids depend on these exact constants: the start value is not the usual FNV-1a basis.
constexpr std::uint64_t kHashStart = 1469598103934665603ull;
constexpr std::uint64_t kHashPrime = 1099511628211ull;

void foldWord(std::uint64_t& h, std::uint32_t word) {
    for (int i = 0; i < 4; ++i) {
        h ^= (word >> (8 * i)) & 0xFFu;
        h *= kHashPrime;
    }
}

void foldFloat(std::uint64_t& h, float value) { foldWord(h, std::bit_cast<std::uint32_t>(value)); }

}  // namespace

std::string graphCaptureId(const GraphCaptureCurve& curve) {
    if (!curve.id.empty()) return curve.id;
    std::uint64_t h = kHashStart;
    for (const char c : curve.name) foldWord(h, static_cast<unsigned char>(c));
    for (const float f : curve.frequencies) foldFloat(h, f);
    for (const float v : curve.levels) foldFloat(h, v);
    foldFloat(h, curve.offsetDb);
    foldFloat(h, curve.tiltDbPerOctave);
    return "capture:" + std::to_string(h);
}

}  // namespace zemb
