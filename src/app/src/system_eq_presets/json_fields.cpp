#include "system_eq_presets/json_fields.hpp"

#include "logging/logger.hpp"

namespace zemb {

std::string plainJsonError(const std::exception& error) {
    std::string_view text = error.what();
    if (text.starts_with("[json.exception.")) {
        const std::size_t end = text.find("] ");
        if (end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return std::string(text);
}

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
