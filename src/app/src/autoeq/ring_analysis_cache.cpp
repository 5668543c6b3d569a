#include "autoeq/ring_analysis_cache.hpp"

#include "autoeq/ringing_metrics.hpp"

#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <string>
#include <unordered_map>

namespace zemb {

namespace {
std::uint64_t nextGridId() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

// Grid, kind and every band's fields as bytes: equal keys give equal figures.
std::string keyOf(const GridAngles& grid, FigureKind kind, std::span<const EQBand> bands) {
    std::string key;
    key.reserve(12 + bands.size() * 16);
    const auto put = [&key](std::uint32_t v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(static_cast<std::uint32_t>(grid.id));
    put(static_cast<std::uint32_t>(grid.id >> 32));
    put(static_cast<std::uint32_t>(kind));
    for (const EQBand& b : bands) {
        put(static_cast<std::uint32_t>(b.type));
        put(std::bit_cast<std::uint32_t>(b.freqHz));
        put(std::bit_cast<std::uint32_t>(b.gainDb));
        put(std::bit_cast<std::uint32_t>(b.q));
    }
    return key;
}

// Forgotten whole when its keys pass this size: a fit revisits mostly what it measured last.
constexpr std::size_t kMostKeyBytes = std::size_t{4} << 20;

struct Remembered {
    std::unordered_map<std::string, RememberedFigures> figures;
    std::size_t keyBytes = 0;
};

Remembered& remembered() {
    thread_local Remembered r;
    return r;
}
}  // namespace

GridAngles makeGridAngles(std::vector<float> grid, double rate) {
    GridAngles g;
    g.rate = rate;
    g.angles.resize(grid.size());
    for (std::size_t i = 0; i < grid.size(); ++i) {
        g.angles[i] = biquadAngles(static_cast<double>(grid[i]), rate);
    }
    g.grid = std::move(grid);
    return g;
}

const GridAngles* checkRateAngles(double rate) {
    static const std::array<GridAngles, kRingCheckRates.size()> table = [] {
        std::array<GridAngles, kRingCheckRates.size()> t;
        for (std::size_t r = 0; r < t.size(); ++r) {
            t[r] = makeGridAngles(ringAnalysisGrid(kRingCheckRates[r]), kRingCheckRates[r]);
            t[r].id = nextGridId();
        }
        return t;
    }();
    for (const GridAngles& g : table) {
        if (g.rate == rate) {
            return &g;
        }
    }
    return nullptr;
}

const GridAngles& recentGridAngles(std::span<const float> grid, double rate) {
    constexpr std::size_t kKept = 6;
    thread_local std::array<GridAngles, kKept> kept;
    thread_local std::size_t next = 0;
    for (const GridAngles& g : kept) {
        if (g.id != 0 && g.rate == rate && g.grid.size() == grid.size() &&
            std::memcmp(g.grid.data(), grid.data(), grid.size_bytes()) == 0) {
            return g;
        }
    }
    GridAngles& slot = kept[next];
    next = (next + 1) % kKept;
    slot = makeGridAngles(std::vector<float>(grid.begin(), grid.end()), rate);
    slot.id = nextGridId();
    return slot;
}

std::optional<RememberedFigures> findFigures(const GridAngles& grid, FigureKind kind,
                                            std::span<const EQBand> bands) {
    if (grid.id == 0) {
        return std::nullopt;
    }
    const auto& figures = remembered().figures;
    const auto it = figures.find(keyOf(grid, kind, bands));
    return it == figures.end() ? std::nullopt : std::optional<RememberedFigures>(it->second);
}

void rememberFigures(const GridAngles& grid, FigureKind kind, std::span<const EQBand> bands,
                     const RememberedFigures& figures) {
    if (grid.id == 0) {
        return;
    }
    Remembered& r = remembered();
    std::string key = keyOf(grid, kind, bands);
    if (r.keyBytes + key.size() > kMostKeyBytes) {
        forgetRememberedFigures();
    }
    r.keyBytes += key.size();
    r.figures.insert_or_assign(std::move(key), figures);
}

void forgetRememberedFigures() {
    Remembered& r = remembered();
    r.figures = {};
    r.keyBytes = 0;
}

}  // namespace zemb
