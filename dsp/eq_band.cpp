#include "dsp/eq_band.hpp"

#include <array>

namespace zemb {

namespace {
// Indexed by the type's value; parsing tries them in this order.
constexpr std::array<std::string_view, 8> kTypeCodes = {"PK", "LS", "HS", "LP", "HP", "NO", "AP", "BP"};
}  // namespace

EQFilterType parseFilterTypeCode(std::string_view code) {
    if (code.size() != 2) {
        return EQFilterType::Peaking;
    }
    for (std::size_t i = 0; i < kTypeCodes.size(); ++i) {
        if (code == kTypeCodes[i]) {
            return static_cast<EQFilterType>(i);
        }
    }
    return EQFilterType::Peaking;
}

std::string_view filterTypeCode(EQFilterType type) {
    const auto index = static_cast<std::size_t>(type);
    return index < kTypeCodes.size() ? kTypeCodes[index] : kTypeCodes[0];
}

}  // namespace zemb
