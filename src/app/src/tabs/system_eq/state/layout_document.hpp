#pragma once
// The System EQ page's layout.json: panel sizes at interface scale 1, the remembered endpoint
// and profile, the two switches, the preset sort order and the noise filter slope.
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace zemb {

struct SystemEqLayout {
    float sidebarW = 780.0f;
    float profileColW = 390.0f;
    float correctionH = 260.0f;
    float bottomH = 0.0f;  // 0: automatic
    std::string selectedDeviceId;
    std::string selectedDeviceName;
    std::string selectedProfileId;
    bool eqEnabled = true;
    bool correctionEnabled = true;
    std::int32_t presetSort = 0;
    std::int32_t noiseFilterSlope = 48;
};

// Applies the document's keys over `layout` (sizes multiplied by `scale`, rounded, when it is
// not 1). False, with `layout` unchanged, for a document that is no object or names another
// layoutVersion than 1.
bool applyLayoutDocument(const nlohmann::json& document, float scale, SystemEqLayout& layout);
// The document with layoutVersion 1 and the sizes divided by `scale`.
nlohmann::json layoutDocument(const SystemEqLayout& layout, float scale);

}  // namespace zemb
