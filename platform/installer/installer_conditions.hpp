#pragma once
// The condition language of an installer database (sequence, component and launch conditions):
// property names, "text", integers, ( ), NOT, AND, OR, and = <> < > <= >=. A property alone is
// true when it has a value; comparisons are numeric when both sides are integers, else textual.
// An empty condition is true; one that cannot be parsed is false.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using PropertyLookup = std::function<std::string(std::string_view name)>;

// Nothing when the condition is malformed.
std::optional<bool> evaluateInstallerCondition(std::string_view condition, const PropertyLookup& property);

}  // namespace platform
