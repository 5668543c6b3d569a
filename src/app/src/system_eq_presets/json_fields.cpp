#include "system_eq_presets/json_fields.hpp"

#include "logging/logger.hpp"

namespace zemb {

void logSkippedMember(std::string_view document, std::string_view key, std::string_view reason) {
    std::string message(document);
    message += ": \"";
    message += key;
    message += "\" was passed over (";
    message += reason;
    message += ")";
    logging::write(LogLevel::Warn, "system-eq", message);
}

}  // namespace zemb
