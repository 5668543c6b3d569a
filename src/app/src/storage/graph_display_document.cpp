#include "storage/graph_display_document.hpp"

#include <string>

#include "storage/json_values.hpp"

namespace zemb {

namespace {

const nlohmann::json& memberOrNull(const nlohmann::json& object, const char* key) {
    static const nlohmann::json null;
    if (!object.is_object()) return null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

}  // namespace

bool isUsableGraphDisplayDocument(const nlohmann::json& document) {
    if (!document.is_object()) return false;
    // The version is read as an integer (truncated); absent counts as 0.
    if (jsonMemberOr<double>(document, "version", 0.0) < 1.0) return false;

    const nlohmann::json& entries = memberOrNull(memberOrNull(document, "frequencyAxis"), "labels");
    bool hasEntry = false;
    if (entries.is_array())
        for (const auto& entry : entries) hasEntry = hasEntry || entry.is_object();

    const nlohmann::json& regions = memberOrNull(memberOrNull(document, "labels"), "regions");
    bool hasRegion = false;
    if (regions.is_array())
        for (const auto& region : regions)
            hasRegion = hasRegion || !jsonMemberOr<std::string>(region, "label", "").empty();

    return hasEntry && hasRegion;
}

}  // namespace zemb
