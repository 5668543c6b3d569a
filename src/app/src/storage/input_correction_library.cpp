#include "storage/input_correction_library.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "storage/json_files.hpp"
#include "storage/json_values.hpp"
#include "storage/path_status.hpp"

namespace zemb {

namespace {

nlohmann::json objectOrEmpty(nlohmann::json value) {
    return value.is_object() ? std::move(value) : nlohmann::json::object();
}

// Inner members of the chain blocks and of a band, with whether each is a boolean.
struct BlockMember {
    const char* name;
    bool boolean;
};
const std::vector<BlockMember> compressorMembers = {{"enabled", true},   {"thresholdDb", false}, {"ratio", false},
                                                    {"attackMs", false}, {"releaseMs", false},   {"kneeDb", false},
                                                    {"makeupDb", false}, {"mix", false}};
const std::vector<BlockMember> gateMembers = {{"enabled", true},      {"thresholdDb", false}, {"rangeDb", false},
                                              {"attackMs", false},    {"holdMs", false},      {"releaseMs", false},
                                              {"hysteresisDb", false}};
const std::vector<BlockMember> humMembers = {{"enabled", true}, {"mainsHz", false}};
const std::vector<BlockMember> bandMembers = {
    {"type", false}, {"freq", false}, {"gain", false}, {"q", false}, {"enabled", true}};

// A block read over defaults accepts a number (or a boolean as 0/1) for numeric members and
// only a boolean for switches; unknown members are ignored.
bool blockHasReadableMembers(const nlohmann::json& block, const std::vector<BlockMember>& members) {
    if (!block.is_object()) return false;
    for (const BlockMember& member : members) {
        const auto it = block.find(member.name);
        if (it == block.end()) continue;
        if (member.boolean ? !it->is_boolean() : !(it->is_number() || it->is_boolean())) return false;
    }
    return true;
}

}  // namespace

InputCorrectionLibrary readInputCorrectionLibrary(const InputCorrectionPresetStore& store) {
    InputCorrectionLibrary library;
    nlohmann::json working = objectOrEmpty(readUserJsonDocument(store.presetsPath).value);
    if (const auto presets = working.find("presets"); presets != working.end() && presets->is_array())
        library.presets = *presets;
    if (!store.preferencesPath.empty() && storage::pathExists(store.preferencesPath))
        working = objectOrEmpty(readUserJsonDocument(store.preferencesPath).value);

    library.activePresetId = jsonMemberOr<std::string>(working, "activePresetId", "");
    if (const auto layout = working.find("layout"); layout != working.end() && layout->is_object()) {
        library.presetColumnWidth = jsonMemberOr<float>(*layout, "presetColumnWidth", 0.0f);
        library.tileStripHeight = jsonMemberOr<float>(*layout, "tileStripHeight", 0.0f);
    }
    if (const auto live = working.find("livePresetByDevice"); live != working.end() && live->is_object()) {
        for (const auto& [device, preset] : live->items())
            if (preset.is_string()) library.livePresetByDevice[device] = preset.get<std::string>();
    }
    return library;
}

bool writeInputCorrectionLibrary(const InputCorrectionPresetStore& store, const InputCorrectionLibrary& library) {
    nlohmann::json preferences = {
        {"activePresetId", library.activePresetId},
        {"livePresetByDevice", library.livePresetByDevice},
        {"layout",
         {{"presetColumnWidth", static_cast<double>(library.presetColumnWidth)},
          {"tileStripHeight", static_cast<double>(library.tileStripHeight)}}},
    };
    std::string error;
    nlohmann::json presetsDocument;
    if (!store.preferencesPath.empty()) {
        preferences["schema"] = 1;
        if (!writeJsonFile(store.preferencesPath, preferences, error)) return false;
        presetsDocument = {{"schema", 1}};
    } else {
        presetsDocument = std::move(preferences);
    }
    presetsDocument["presets"] = library.presets.is_array() ? library.presets : nlohmann::json::array();
    return writeJsonFile(store.presetsPath, presetsDocument, error);
}

bool isInputCorrectionChainDocument(const nlohmann::json& value) {
    if (!jsonMemberIsNumber(value, "schema", 1)) return false;
    for (const auto& [key, member] : value.items()) {
        if (key == "schema") continue;
        if (key == "preampDb" || key == "postAmpDb") {
            if (!member.is_number()) return false;
        } else if (key == "eqEnabled" || key == "fxEnabled") {
            if (!member.is_boolean()) return false;
        } else if (key == "stageOrder" || key == "bands") {
            if (!member.is_array()) return false;
        } else if (key == "noiseReduction") {
            if (!member.is_object()) return false;
        } else if (key == "compressor") {
            if (!blockHasReadableMembers(member, compressorMembers)) return false;
        } else if (key == "gate") {
            if (!blockHasReadableMembers(member, gateMembers)) return false;
        } else if (key == "humRemoval") {
            if (!blockHasReadableMembers(member, humMembers)) return false;
        } else {
            return false;
        }
    }
    if (const auto order = value.find("stageOrder"); order != value.end()) {
        std::vector<long long> stages;
        for (const auto& stage : *order) {
            if (!stage.is_number_integer()) return false;
            stages.push_back(stage.get<long long>());
        }
        std::sort(stages.begin(), stages.end());
        if (stages != std::vector<long long>{0, 2, 3} && stages != std::vector<long long>{0, 1, 2, 3}) return false;
    }
    if (const auto bands = value.find("bands"); bands != value.end()) {
        for (const auto& band : *bands)
            if (!blockHasReadableMembers(band, bandMembers)) return false;
    }
    return true;
}

}  // namespace zemb
