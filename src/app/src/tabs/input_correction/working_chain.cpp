/*
 * Converts the chain part of a preset to a versioned JSON document and back. Writing picks the
 * listed keys out of the full preset document; reading checks the wrapper and the chain before
 * handing the chain to the preset reader.
 */
#include "tabs/input_correction/working_chain.hpp"

#include "storage/input_correction_library.hpp"

namespace zemb {

namespace {

// The chain document's keys of a preset object: identity, device and colours stay out.
constexpr const char* kWorkingChainKeys[] = {"preampDb", "postAmpDb", "eqEnabled", "fxEnabled", "bands",
                                             "compressor", "gate", "humRemoval", "stageOrder"};

}  // namespace

nlohmann::json writeInputWorkingChain(const InputCorrectionPreset& chain) {
    const nlohmann::json preset = writeInputCorrectionPreset(chain);
    nlohmann::json document = nlohmann::json::object();
    // at() throws for an absent key, so each listed key must be one that
    // writeInputCorrectionPreset writes.
    for (const char* key : kWorkingChainKeys) document[key] = preset.at(key);
    document["schema"] = 1;
    return {{"schema", 1}, {"chain", std::move(document)}};
}

std::optional<InputCorrectionPreset> readInputWorkingChain(const nlohmann::json& document) {
    if (!document.is_object()) return std::nullopt;
    const auto schema = document.find("schema");
    const auto chain = document.find("chain");
    // The type is checked before the value, because the JSON library treats 1.0 as equal to 1.
    if (schema == document.end() || !schema->is_number_integer() || *schema != 1) return std::nullopt;
    if (chain == document.end() || !isInputCorrectionChainDocument(*chain)) return std::nullopt;
    try {
        // A value of the wrong type inside the chain can still throw here, and is turned into no
        // chain.
        return readInputCorrectionPreset(*chain, InputCorrectionPreset{});
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace zemb
