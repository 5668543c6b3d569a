#include "storage/response_reference.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zemb {

bool isValidResponseReference(const nlohmann::json& value) {
    if (!value.is_object() || value.size() != 2) return false;
    const auto schema = value.find("schema");
    const auto response = value.find("response");
    if (schema == value.end() || response == value.end()) return false;
    if (!schema->is_number() || *schema != 1) return false;
    if (!response->is_string()) return false;
    const std::string& name = response->get_ref<const std::string&>();
    if (name.empty() || name.size() > 120 || name.front() == '.') return false;
    return name.find_first_of(std::string_view("/\\:<>\"|?*")) == std::string::npos;
}

}  // namespace zemb
