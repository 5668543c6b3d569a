#include "tallomir_config_text.hpp"

namespace zemb {

std::string extractConfigSection(std::string_view text, std::string_view title) {
    const std::string header = "## " + std::string(title);
    const std::size_t start = text.find(header);
    if (start == std::string_view::npos) {
        return "(section not present: " + std::string(title) + ")";
    }
    const std::size_t lineEnd = text.find('\n', start);
    if (lineEnd == std::string_view::npos) {
        return std::string(text.substr(start));
    }
    const std::size_t next = text.find("\n## ", lineEnd);
    return std::string(next == std::string_view::npos ? text.substr(start) : text.substr(start, next - start));
}

std::string tallomirViewSectionTitle(std::string_view text, int view) {
    if (view >= 1 && view <= 6) {
        return extractConfigSection(text, kTallomirViewLabels[view]);
    }
    return std::string(text);
}

}  // namespace zemb
