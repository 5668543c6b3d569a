/*
 * Converts input correction presets to and from JSON, builds the runtime preset from them and
 * compares two chains. Reading lays a document over a base preset: absent members keep the base
 * value, and a member of the wrong type throws the JSON library's type error. Only the starting
 * chain reader catches that and falls back to defaults. Stage numbers are kept loosely when read
 * and are filtered and completed when the runtime preset is made.
 */
#include "tabs/input_correction/input_correction_preset.hpp"

#include <algorithm>
#include <cmath>

#include "storage/input_correction_library.hpp"
#include "system_eq_presets/settings_equality.hpp"

namespace zemb {

namespace {

using json = nlohmann::json;

// Declared ahead because the band reader uses it before its definition.
std::int64_t saturatedInteger(double value);

// Numeric members take any JSON number and also a boolean as 1 or 0.
double readWide(const json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (!value.is_number())
        throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
    return value.get<double>();
}

float readNumber(const json& value) { return static_cast<float>(readWide(value)); }

// Stricter than the numeric reader: 1 or 0 is refused where a boolean is expected.
bool readBoolean(const json& value) {
    if (!value.is_boolean())
        throw json::type_error::create(302, std::string("type must be boolean, but is ") + value.type_name(), &value);
    return value.get<bool>();
}

std::string readText(const json& value) {
    if (!value.is_string())
        throw json::type_error::create(302, std::string("type must be string, but is ") + value.type_name(), &value);
    return value.get<std::string>();
}

const json& requireObject(const json& value) {
    if (!value.is_object())
        throw json::type_error::create(302, std::string("type must be object, but is ") + value.type_name(), &value);
    return value;
}

// An absent key leaves `field` as it was, which is how base values survive. A key holding null is
// present, so the readers here throw on it.
template <typename T, typename Read>
void readMember(const json& object, const char* key, T& field, Read read) {
    if (const auto it = object.find(key); it != object.end()) field = read(*it);
}

// Starts from the defaults of EQBand, not from the base preset's band at the same position, so a
// partial band never mixes with an older one.
EQBand readInputBand(const json& value) {
    const json& object = requireObject(value);
    EQBand band;
    double type = 0.0;
    readMember(object, "type", type, readWide);
    // Converting a double straight to a byte is undefined outside the byte's range, hence the
    // 64-bit step. A type of 2.7 becomes 2, and 257 keeps its low byte, 1.
    band.type = static_cast<EQFilterType>(static_cast<std::uint8_t>(saturatedInteger(type)));
    readMember(object, "freq", band.freqHz, readNumber);
    readMember(object, "gain", band.gainDb, readNumber);
    readMember(object, "q", band.q, readNumber);
    readMember(object, "enabled", band.enabled, readBoolean);
    return band;
}

// The type is stored as its number, the form readInputBand takes back.
json writeInputBand(const EQBand& band) {
    return {{"type", static_cast<std::int32_t>(band.type)},
            {"freq", static_cast<double>(band.freqHz)},
            {"gain", static_cast<double>(band.gainDb)},
            {"q", static_cast<double>(band.q)},
            {"enabled", band.enabled}};
}

// Changes `c` in place, so a partial object overrides just the members it names. A throw midway
// leaves the earlier members changed; the caller passes its own working copy, which is then
// discarded.
void readInputCompressor(const json& value, InputCompressorSettings& c) {
    const json& object = requireObject(value);
    readMember(object, "enabled", c.enabled, readBoolean);
    readMember(object, "thresholdDb", c.thresholdDb, readNumber);
    readMember(object, "ratio", c.ratio, readNumber);
    readMember(object, "attackMs", c.attackMs, readNumber);
    readMember(object, "releaseMs", c.releaseMs, readNumber);
    readMember(object, "kneeDb", c.kneeDb, readNumber);
    readMember(object, "makeupDb", c.makeupDb, readNumber);
    readMember(object, "mix", c.mix, readNumber);
}

json writeInputCompressor(const InputCompressorSettings& c) {
    return {{"enabled", c.enabled},
            {"thresholdDb", static_cast<double>(c.thresholdDb)},
            {"ratio", static_cast<double>(c.ratio)},
            {"attackMs", static_cast<double>(c.attackMs)},
            {"releaseMs", static_cast<double>(c.releaseMs)},
            {"kneeDb", static_cast<double>(c.kneeDb)},
            {"makeupDb", static_cast<double>(c.makeupDb)},
            {"mix", static_cast<double>(c.mix)}};
}

void readInputGate(const json& value, InputGateSettings& g) {
    const json& object = requireObject(value);
    readMember(object, "enabled", g.enabled, readBoolean);
    readMember(object, "thresholdDb", g.thresholdDb, readNumber);
    readMember(object, "rangeDb", g.rangeDb, readNumber);
    readMember(object, "attackMs", g.attackMs, readNumber);
    readMember(object, "holdMs", g.holdMs, readNumber);
    readMember(object, "releaseMs", g.releaseMs, readNumber);
    readMember(object, "hysteresisDb", g.hysteresisDb, readNumber);
}

json writeInputGate(const InputGateSettings& g) {
    return {{"enabled", g.enabled},
            {"thresholdDb", static_cast<double>(g.thresholdDb)},
            {"rangeDb", static_cast<double>(g.rangeDb)},
            {"attackMs", static_cast<double>(g.attackMs)},
            {"holdMs", static_cast<double>(g.holdMs)},
            {"releaseMs", static_cast<double>(g.releaseMs)},
            {"hysteresisDb", static_cast<double>(g.hysteresisDb)}};
}

void readHumRemoval(const json& value, HumRemovalSettings& h) {
    const json& object = requireObject(value);
    readMember(object, "enabled", h.enabled, readBoolean);
    readMember(object, "mainsHz", h.mainsHz, readNumber);
}

json writeHumRemoval(const HumRemovalSettings& h) {
    return {{"enabled", h.enabled}, {"mainsHz", static_cast<double>(h.mainsHz)}};
}

// Whole numbers from a document saturate instead of leaving the conversion undefined.
std::int64_t saturatedInteger(double value) {
    // A clamp lets NaN through, because every comparison with it is false, so it is handled first.
    if (std::isnan(value)) return 0;
    // The bounds lie just inside the 64-bit range of about 9.22e18, so the cast is defined even
    // for infinities; 1e30 gives 9e18.
    return static_cast<std::int64_t>(std::clamp(value, -9.0e18, 9.0e18));
}

}  // namespace

// The base for a starting chain: a document that says nothing about the compressor or the gate
// gets both switched on.
InputCorrectionPreset startingChainDefaults() {
    InputCorrectionPreset chain;
    chain.compressor.enabled = true;
    chain.gate.enabled = true;
    chain.stageOrder = {InputStageBands, InputStageCompressor, InputStageGate};
    return chain;
}

// Works on a copy of `base`, so a throw leaves the base untouched. Nested settings merge member by
// member, while the two lists, bands and stageOrder, are replaced whole when present.
InputCorrectionPreset readInputCorrectionPreset(const json& object, const InputCorrectionPreset& base) {
    requireObject(object);
    InputCorrectionPreset preset = base;
    readMember(object, "id", preset.id, readText);
    readMember(object, "name", preset.name, readText);
    readMember(object, "preampDb", preset.preampDb, readNumber);
    readMember(object, "postAmpDb", preset.postAmpDb, readNumber);
    readMember(object, "eqEnabled", preset.eqEnabled, readBoolean);
    readMember(object, "fxEnabled", preset.fxEnabled, readBoolean);
    if (const auto bands = object.find("bands"); bands != object.end()) {
        if (!bands->is_array())
            throw json::type_error::create(302, std::string("type must be array, but is ") + bands->type_name(),
                                           &*bands);
        // An empty array therefore means no bands, whereas an absent key keeps those of the base.
        preset.bands.clear();
        for (const json& band : *bands) preset.bands.push_back(readInputBand(band));
    }
    if (const auto it = object.find("compressor"); it != object.end()) readInputCompressor(*it, preset.compressor);
    if (const auto it = object.find("gate"); it != object.end()) readInputGate(*it, preset.gate);
    if (const auto it = object.find("humRemoval"); it != object.end()) readHumRemoval(*it, preset.humRemoval);
    if (const auto order = object.find("stageOrder"); order != object.end()) {
        if (!order->is_array())
            throw json::type_error::create(302, std::string("type must be array, but is ") + order->type_name(),
                                           &*order);
        preset.stageOrder.clear();
        for (const json& stage : *order) {
            // Booleans are refused here, unlike in the numeric members.
            if (!stage.is_number())
                throw json::type_error::create(302, std::string("type must be number, but is ") + stage.type_name(),
                                               &stage);
            // Saturate huge numbers instead of leaving the conversion undefined.
            const double value = std::clamp(stage.get<double>(), -2147483648.0, 2147483647.0);
            // The clamp above makes the cast defined; the fraction is cut off, so 2.9 becomes 2.
            const auto number = static_cast<std::int32_t>(value);
            // The test follows the cut, so 1.9 is left out as well. Other unknown numbers and
            // duplicates stay in the list; makeInputRuntimePreset skips them.
            if (number != 1) preset.stageOrder.push_back(number);
        }
    }
    readMember(object, "deviceId", preset.deviceId, readText);
    readMember(object, "deviceName", preset.deviceName, readText);
    bool noDevice = preset.noDevice;
    readMember(object, "noDevice", noDevice, readBoolean);
    // A device id wins over the flag. With noDevice true in the base and a document that only
    // names a deviceId, the result is false. This has to follow the reading of deviceId.
    preset.noDevice = noDevice && preset.deviceId.empty();
    if (const auto it = object.find("indicatorColorA"); it != object.end())
        preset.indicatorColorA = static_cast<std::uint32_t>(saturatedInteger(readWide(*it)));
    if (const auto it = object.find("indicatorColorB"); it != object.end())
        preset.indicatorColorB = static_cast<std::uint32_t>(saturatedInteger(readWide(*it)));
    return preset;
}

// Writes each member it knows even at its default value, so the result does not depend on the base
// it is later read over.
json writeInputCorrectionPreset(const InputCorrectionPreset& preset) {
    json bands = json::array();
    for (const EQBand& band : preset.bands) bands.push_back(writeInputBand(band));
    json order = json::array();
    for (const std::int32_t stage : preset.stageOrder) order.push_back(stage);
    return {{"id", preset.id},
            {"name", preset.name},
            {"preampDb", static_cast<double>(preset.preampDb)},
            {"postAmpDb", static_cast<double>(preset.postAmpDb)},
            {"eqEnabled", preset.eqEnabled},
            {"fxEnabled", preset.fxEnabled},
            {"bands", std::move(bands)},
            {"compressor", writeInputCompressor(preset.compressor)},
            {"gate", writeInputGate(preset.gate)},
            {"humRemoval", writeHumRemoval(preset.humRemoval)},
            {"stageOrder", std::move(order)},
            {"deviceId", preset.deviceId},
            {"deviceName", preset.deviceName},
            {"noDevice", preset.noDevice},
            {"indicatorColorA", preset.indicatorColorA},
            {"indicatorColorB", preset.indicatorColorB}};
}

// A round trip through the struct: unknown members disappear, absent ones appear with the default
// base's values, and a wrongly typed one throws.
json normalisedInputCorrectionPreset(const json& object) {
    return writeInputCorrectionPreset(readInputCorrectionPreset(object));
}

// One member of the wrong type rejects the whole document. The partly filled preset is lost with
// the exception, so callers get either a full reading or the plain defaults.
InputCorrectionPreset readStartingChain(const json& document) {
    const InputCorrectionPreset defaults = startingChainDefaults();
    if (!isInputCorrectionChainDocument(document)) return defaults;
    try {
        return readInputCorrectionPreset(document, defaults);
    } catch (const json::exception&) {
        return defaults;
    }
}

// A switched-off group is not copied and stays at the defaults of Preset: eqEnabled governs the
// bands, fxEnabled both gains, the compressor and the gate. Hum removal depends on neither switch.
Preset makeInputRuntimePreset(const InputCorrectionPreset& preset) {
    Preset runtime;
    runtime.name = "Input correction";
    if (preset.eqEnabled) runtime.bands = preset.bands;
    if (preset.fxEnabled) {
        runtime.preamp = preset.preampDb;
        runtime.postAmpDb = preset.postAmpDb;
        runtime.compressor = preset.compressor;
        runtime.gate = preset.gate;
    }
    runtime.humRemoval = preset.humRemoval;
    // Appends a stage only once, so the first mention in the saved order decides its place.
    const auto add = [&runtime](std::int32_t stage) {
        if (std::find(runtime.stageOrder.begin(), runtime.stageOrder.end(), stage) == runtime.stageOrder.end())
            runtime.stageOrder.push_back(stage);
    };
    // From an empty runtime order, a saved gate, gate, bands gives gate, bands; the calls after
    // the loop then add the missing compressor at the end.
    for (const std::int32_t stage : preset.stageOrder)
        if (stage == InputStageBands || stage == InputStageCompressor || stage == InputStageGate) add(stage);
    add(InputStageBands);
    add(InputStageCompressor);
    add(InputStageGate);
    return runtime;
}

// Leaves out id, name, device and indicator colours, so renaming a preset or moving it to another
// microphone is no chain change. Gains may differ within the tolerance, but stageOrder must match
// exactly, even where two orders would lead to the same runtime order.
bool inputChainsNearlyEqual(const InputCorrectionPreset& a, const InputCorrectionPreset& b) {
    return nearlyEqual(a.preampDb, b.preampDb, kSettingsTolerance) &&
           nearlyEqual(a.postAmpDb, b.postAmpDb, kSettingsTolerance) && a.eqEnabled == b.eqEnabled &&
           a.fxEnabled == b.fxEnabled &&
           settingsEqual(std::span<const EQBand>(a.bands), std::span<const EQBand>(b.bands)) &&
           settingsEqual(a.compressor, b.compressor) && settingsEqual(a.gate, b.gate) &&
           settingsEqual(a.humRemoval, b.humRemoval) && a.stageOrder == b.stageOrder;
}

}  // namespace zemb
