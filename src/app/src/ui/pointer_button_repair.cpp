#include "ui/pointer_button_repair.hpp"

namespace zemb {

namespace {

// The windowing library's mask bits of left, right and middle, in the UI library's order.
constexpr std::uint32_t kDeviceBits[PointerButtonRepair::kButtons] = {1u << 0, 1u << 2, 1u << 1};

}  // namespace

void PointerButtonRepair::apply(bool (&held)[kButtons], std::uint32_t deviceMask) const {
    if (!armed_) return;
    for (int b = 0; b < kButtons; ++b) {
        if (held[b] && (deviceMask & kDeviceBits[b]) == 0) held[b] = false;
    }
}

PointerButtonRepair& pointerButtonRepair() {
    static PointerButtonRepair repair;
    return repair;
}

}  // namespace zemb
