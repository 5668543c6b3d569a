#include "graph/band_type_ring_menu.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zemb {

namespace {

constexpr std::array<EQFilterType, 7> kTypes = {EQFilterType::Peaking, EQFilterType::LowShelf, EQFilterType::HighShelf,
                                                EQFilterType::LowPass, EQFilterType::HighPass, EQFilterType::Notch,
                                                EQFilterType::BandPass};
constexpr std::array<const char*, 7> kLabels = {"PK", "LS", "HS", "LP", "HP", "NO", "BP"};

float smoothstep(float t) { return t * t * (3.0f - 2.0f * t); }

}  // namespace

std::span<const EQFilterType> bandTypeRingTypes() { return kTypes; }

std::span<const char* const> bandTypeRingLabels() { return kLabels; }

RingMenuSpec bandTypeRingSpec(const EQBand& band, float centerX, float centerY) {
    RingMenuSpec ring;
    ring.centerX = centerX;
    ring.centerY = centerY;
    ring.currentType = static_cast<std::int32_t>(band.type);
    ring.sliceTypes = kTypes;
    ring.sliceLabels = kLabels;
    return ring;
}

float ringInnerRadius(const RingMenuSpec& ring) { return ring.innerRadius > 4.0f ? ring.innerRadius : 4.0f; }

float ringOuterRadius(const RingMenuSpec& ring) {
    const float inner = ringInnerRadius(ring);
    return ring.outerRadius > inner + 8.0f ? ring.outerRadius : inner + 8.0f;
}

RingMenuResult ringMenuHitTest(const RingMenuSpec& ring, bool clicked, float pointerX, float pointerY) {
    RingMenuResult result;
    const auto n = static_cast<std::int32_t>(ring.sliceTypes.size());
    if (n <= 0) return result;
    constexpr float kPi = std::numbers::pi_v<float>;
    const float seg = 2.0f * kPi / static_cast<float>(n);
    const float dx = pointerX - ring.centerX;
    const float dy = pointerY - ring.centerY;
    const float dist = std::sqrt(dx * dx + dy * dy);
    if (!(ringInnerRadius(ring) <= dist && dist <= ringOuterRadius(ring))) return result;
    result.pointerInRing = true;
    float a = std::atan2(dy, dx) + kPi / 2.0f + seg / 2.0f;
    if (a < 0.0f) a += 2.0f * kPi;
    if (a >= 2.0f * kPi) a -= 2.0f * kPi;
    const std::int32_t slot = std::clamp(static_cast<std::int32_t>(a / seg), 0, n - 1);
    result.hoveredSlot = slot;
    if (clicked) result.chosenSlot = slot;
    return result;
}

std::int32_t ringMenuOpenBand(std::int32_t openBandIndex, std::int32_t hoveredBand, bool allowOpen, bool shiftDown,
                              std::size_t bandCount) {
    if (allowOpen && shiftDown) {
        if (hoveredBand >= 0) openBandIndex = hoveredBand;
    } else {
        openBandIndex = -1;
    }
    if (openBandIndex < 0 || static_cast<std::size_t>(openBandIndex) >= bandCount) return -1;
    return openBandIndex;
}

void applyRingMenuChoice(const RingMenuResult& result, std::span<EQBand> bands, std::int32_t& openBandIndex) {
    if (result.chosenSlot < 0 || static_cast<std::size_t>(result.chosenSlot) >= kTypes.size() || openBandIndex < 0 ||
        static_cast<std::size_t>(openBandIndex) >= bands.size()) {
        return;
    }
    bands[static_cast<std::size_t>(openBandIndex)].type = kTypes[static_cast<std::size_t>(result.chosenSlot)];
    openBandIndex = -1;
}

std::vector<float> filterShapeSamples(EQFilterType type, std::int32_t count) {
    std::vector<float> out;
    if (count <= 0) return out;
    out.reserve(static_cast<std::size_t>(count));
    auto shelf = [](float x) { return (1.0f - smoothstep(std::clamp((x - 0.3f) / 0.4f, 0.0f, 1.0f))) * 0.65f; };
    auto edge = [](float x) {
        const float t = std::clamp((x - 0.65f) / 0.35f, 0.0f, 1.0f);
        return -(t * t * t);
    };
    for (std::int32_t i = 0; i < count; ++i) {
        const float u = count == 1 ? 0.5f : static_cast<float>(i) / static_cast<float>(count - 1);
        const float r = std::fabs(u - 0.5f) / 0.22f;
        const float bell = std::max(1.0f - r * r, 0.0f);
        float s = 0.0f;
        switch (type) {
            case EQFilterType::Peaking: s = bell * bell * 0.65f; break;
            case EQFilterType::LowShelf: s = shelf(u); break;
            case EQFilterType::HighShelf: s = shelf(1.0f - u); break;
            case EQFilterType::LowPass: s = edge(u); break;
            case EQFilterType::HighPass: s = edge(1.0f - u); break;
            case EQFilterType::Notch: s = -(bell * bell); break;
            case EQFilterType::BandPass: s = edge(std::max(u, 1.0f - u)); break;
            default: s = 0.0f; break;
        }
        out.push_back(s);
    }
    return out;
}

std::uint32_t scaleAlpha(std::uint32_t color, float factor) {
    const float alpha = static_cast<float>(color >> 24) * factor;
    const auto a = static_cast<std::uint32_t>(std::isnan(alpha) ? 0.0f : std::clamp(alpha, 0.0f, 255.0f));
    return (color & 0x00FFFFFFu) | (a << 24);
}

}  // namespace zemb
