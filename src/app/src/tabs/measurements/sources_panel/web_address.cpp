/*
 * Decides by its opening characters whether a text is an http or https address, and lets only such
 * texts reach the opener.
 */
#include "tabs/measurements/sources_panel/web_address.hpp"

#include <cctype>

namespace zemb {

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

}  // namespace

bool isWebAddress(std::string_view text) {
    return startsWithNoCase(text, "https://") || startsWithNoCase(text, "http://");
}

ExternalOpen openExternalAddress(const std::string& address, const std::function<bool(const std::string&)>& opener) {
    if (!isWebAddress(address)) return ExternalOpen::Refused;
    // An empty opener counts as Failed, the same as one that returns false.
    return opener && opener(address) ? ExternalOpen::Opened : ExternalOpen::Failed;
}

std::string refusedAddressText(std::string_view address) {
    return "Not opened: " + std::string(address) + " is not an http or https address.";
}

}  // namespace zemb
