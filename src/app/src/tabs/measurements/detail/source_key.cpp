/*
 * Reduces a pasted link to a short key by trimming it, dropping the scheme and cutting after the
 * first path segment.
 */
#include "tabs/measurements/detail/source_key.hpp"

#include <cctype>

namespace zemb {

std::string sourceKeyFromLink(std::string_view link) {
    std::string text(link);
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && isSpace(text.back())) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && isSpace(text[start])) ++start;
    text.erase(0, start);
    // The closing slash lets the search below find the end of the host: "host/lab/page" gives
    // "host/lab", and "host" alone gives "host". Empty text stays empty and yields an empty key.
    if (!text.empty() && text.back() != '/') text.push_back('/');
    if (text.size() >= 3)
        if (const auto scheme = text.find("://"); scheme != std::string::npos) text.erase(0, scheme + 3);
    const auto slash = text.find('/');
    std::string host = text.substr(0, slash);
    if (host.starts_with("www.")) host.erase(0, 4);
    const std::string rest = slash == std::string::npos ? std::string() : text.substr(slash + 1);
    if (rest.empty() || rest == "/") return host;
    return host + "/" + rest.substr(0, rest.find('/'));
}

}  // namespace zemb
