#include "ui/font_roles.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

namespace zemb {

namespace {

constexpr const char* kRoleNames[kFontRoleCount] = {
    "body",   "small",      "header",    "large",          "tab",     "sectionHeader", "listItem", "listMeta",
    "button", "graphLabel", "graphAxis", "graphAxisTitle", "control", "windowTitle"};

std::atomic<float> gInterfaceScale{1.0f};

int readChannel(const nlohmann::json& object, const char* key, int current) {
    double v = readJsonNumber(object, key, current);
    if (!std::isfinite(v)) return current;
    return static_cast<int>(std::clamp(v, 0.0, 255.0));
}

}  // namespace

bool FontSpec::operator==(const FontSpec& other) const {
    return family == other.family && path == other.path && sizePt == other.sizePt && bold == other.bold &&
           italic == other.italic && std::memcmp(color, other.color, 4) == 0;
}

uint32_t FontSpec::packedColor() const {
    return uint32_t(color[0]) | uint32_t(color[1]) << 8 | uint32_t(color[2]) << 16 | uint32_t(color[3]) << 24;
}

void FontSpec::setPackedColor(uint32_t packed) {
    for (int i = 0; i < 4; ++i) color[i] = uint8_t(packed >> (8 * i));
}

const char* fontRoleName(int role) {
    if (role < 0 || role >= kFontRoleCount) return nullptr;
    return kRoleNames[role];
}

double readJsonNumber(const nlohmann::json& object, const char* key, double current) {
    if (!object.is_object()) return current;
    auto it = object.find(key);
    if (it == object.end()) return current;
    if (it->is_number()) return it->get<double>();
    if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
    return current;
}

bool readJsonBool(const nlohmann::json& object, const char* key, bool current) {
    if (!object.is_object()) return current;
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return current;
    return it->get<bool>();
}

std::string readJsonString(const nlohmann::json& object, const char* key, const std::string& current) {
    if (!object.is_object()) return current;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return current;
    return it->get<std::string>();
}

void readFontSpec(const nlohmann::json& value, FontSpec& fontSpec) {
    if (!value.is_object()) return;
    fontSpec.family = readJsonString(value, "family", fontSpec.family);
    fontSpec.path = readJsonString(value, "path", fontSpec.path);
    fontSpec.file = readJsonString(value, "file", fontSpec.file);
    double size = readJsonNumber(value, "sizePt", fontSpec.sizePt);
    if (std::isfinite(size)) fontSpec.sizePt = roundHalfAway(static_cast<float>(std::clamp(size, 6.0, 36.0)));
    fontSpec.bold = readJsonBool(value, "bold", fontSpec.bold);
    fontSpec.italic = readJsonBool(value, "italic", fontSpec.italic);
    if (auto it = value.find("color"); it != value.end())
        fontSpec.setPackedColor(readThemeColor(*it, fontSpec.packedColor()));
}

nlohmann::json writeFontSpec(const FontSpec& fontSpec) {
    return nlohmann::json{{"family", fontSpec.family},
                          {"path", fontSpec.path},
                          {"file", fontSpec.file},
                          {"sizePt", fontSpec.sizePt},
                          {"bold", fontSpec.bold},
                          {"italic", fontSpec.italic},
                          {"color", writeThemeColor(fontSpec.packedColor())}};
}

uint32_t readThemeColor(const nlohmann::json& value, uint32_t fallback) {
    if (!value.is_object()) return fallback;
    int r = readChannel(value, "r", int(fallback & 0xff));
    int g = readChannel(value, "g", int(fallback >> 8 & 0xff));
    int b = readChannel(value, "b", int(fallback >> 16 & 0xff));
    int a = readChannel(value, "a", int(fallback >> 24 & 0xff));
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

nlohmann::json writeThemeColor(uint32_t color) {
    return nlohmann::json{{"r", color & 0xff}, {"g", color >> 8 & 0xff}, {"b", color >> 16 & 0xff}, {"a", color >> 24}};
}

float roundHalfAway(float value) { return std::round(value); }

float scalePxBy(float value, float scale) {
    if (value == 0.0f) return 0.0f;
    float r = std::round(value * scale);
    if (value > 0.0f && r < 1.0f) return 1.0f;
    if (value < 0.0f && r > -1.0f) return -1.0f;
    return r;
}

float scaleThicknessBy(float value, float scale) {
    if (!(value > 0.0f) || !std::isfinite(value)) return 0.0f;
    float v = value <= 1.0f ? std::floor(value * scale + 0.01f) : std::round(value * scale);
    if (!(v >= 1.0f)) return 1.0f;
    return std::trunc(v);
}

float clampInterfaceScale(float value) {
    if (!std::isfinite(value) || value <= 0.0f) return 1.0f;
    return std::clamp(value, 0.75f, 2.0f);
}

float interfaceScale() { return gInterfaceScale.load(std::memory_order_relaxed); }

void setInterfaceScale(float scale) { gInterfaceScale.store(scale, std::memory_order_relaxed); }

float scalePx(float pixels) { return scalePxBy(pixels, interfaceScale()); }

namespace widgets {

float clampBorderWidth(float width) {
    const float scale = interfaceScale();
    const float upper = std::isnan(scale) ? 1.0f : std::max(1.0f, std::round(4.0f * scale));
    return std::clamp(std::round(width), 1.0f, upper);
}

}  // namespace widgets

}  // namespace zemb
