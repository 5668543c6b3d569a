#include "sources/source_identity.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace zemb {

namespace {

constexpr const char* kRigNames[] = {"Unknown", "IEC 711", "B&K 5128", "5128 clone", "GRAS", "Other"};
constexpr const char* kKindNames[] = {"Unknown", "IEM", "Headphone", "Earbud"};
constexpr const char* kDriverNames[] = {"Unknown",       "Dynamic", "Balanced armature", "Planar", "Hybrid",
                                        "Electrostatic", "Other"};

template <std::size_t N>
std::string nameFrom(const char* const (&names)[N], std::int32_t value) {
    if (value < 0 || static_cast<std::size_t>(value) >= N) return names[0];
    return names[value];
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

std::string toHex16(std::uint64_t value) {
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
    return buffer;
}

}  // namespace

std::string rigName(RigFamily rig) { return nameFrom(kRigNames, static_cast<std::int32_t>(rig)); }
std::string deviceKindName(DeviceKind kind) { return nameFrom(kKindNames, static_cast<std::int32_t>(kind)); }
std::string driverTypeName(DriverType driver) { return nameFrom(kDriverNames, static_cast<std::int32_t>(driver)); }

RigFamily rigFromText(std::string_view text) {
    const std::string lower = lowercaseAscii(text);
    if (contains(lower, "5128") || contains(lower, "4620"))
        return contains(lower, "clone") ? RigFamily::Clone5128 : RigFamily::Bk5128;
    if (contains(lower, "711") || contains(lower, "60318")) return RigFamily::Iec711;
    if (contains(lower, "gras")) return RigFamily::Gras;
    if (lower == "other") return RigFamily::Other;
    return RigFamily::Unknown;
}

DeviceKind deviceKindFromText(std::string_view text) {
    const std::string lower = lowercaseAscii(text);
    if (contains(lower, "headphone")) return DeviceKind::Headphone;
    if (contains(lower, "earbud") || contains(lower, "ear bud")) return DeviceKind::Earbud;
    if (contains(lower, "iem") || contains(lower, "in-ear")) return DeviceKind::Iem;
    return DeviceKind::Unknown;
}

DriverType driverTypeFromText(std::string_view text) {
    const std::string lower = lowercaseAscii(text);
    for (std::int32_t value = 0; value <= 6; ++value)
        if (lowercaseAscii(kDriverNames[value]) == lower) return static_cast<DriverType>(value);
    return DriverType::Unknown;
}

std::string trimWhitespace(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\n\r";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string lowercaseAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::uint64_t fnv1a64(std::span<const unsigned char> bytes) {
    std::uint64_t hash = kFnvOffset;
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= kFnvPrime;
    }
    return hash;
}

std::uint64_t fnv1a64(std::string_view text) {
    return fnv1a64(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

std::string fnv1a64Hex(std::string_view text) { return toHex16(fnv1a64(text)); }

std::string fnv1a64Hex(std::span<const float> values) {
    std::vector<unsigned char> bytes;
    bytes.reserve(values.size() * 4);
    for (float value : values) {
        std::uint32_t bits = 0;
        static_assert(sizeof bits == sizeof value);
        __builtin_memcpy(&bits, &value, sizeof bits);
        // Little-endian byte order whatever the host's.
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<unsigned char>(bits >> shift));
    }
    return toHex16(fnv1a64(std::span<const unsigned char>(bytes)));
}

std::string canonicalSourceUrl(std::string_view input) {
    const std::string text = trimWhitespace(input);
    if (text.size() < 3) return {};
    const auto schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos) return {};
    const std::string scheme = lowercaseAscii(std::string_view(text).substr(0, schemeEnd));
    if (scheme != "https" && scheme != "http") return {};

    const std::string_view rest = std::string_view(text).substr(schemeEnd + 3);
    const auto authorityEnd = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, authorityEnd);
    if (authority.empty() || contains(authority, "@")) return {};

    std::string_view host = authority;
    if (host.size() >= 4 && (host[0] == 'w' || host[0] == 'W') && (host[1] == 'w' || host[1] == 'W') &&
        (host[2] == 'w' || host[2] == 'W') && host[3] == '.')
        host.remove_prefix(4);

    std::string_view path = authorityEnd == std::string_view::npos ? std::string_view("/") : rest.substr(authorityEnd);
    if (const auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);

    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view segment = path.substr(start, slash - start);
        if (segment.empty() || segment == ".") {
        } else if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else {
            segments.push_back(segment);
        }
        start = slash + 1;
    }

    std::string out = "https://" + lowercaseAscii(host) + "/";
    for (std::string_view segment : segments) {
        out += segment;
        out += '/';
    }
    if (!segments.empty() && (endsWith(segments.back(), ".html") || endsWith(segments.back(), ".htm"))) out.pop_back();
    return out;
}

std::string sourceIdForUrl(std::string_view text) { return "source:" + fnv1a64Hex(canonicalSourceUrl(text)); }

bool hasValidFrequencyAxis(std::span<const float> frequencies, std::span<const float> values) {
    if (frequencies.size() < 2 || frequencies.size() != values.size()) return false;
    float previous = 0.0f;
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        const float f = frequencies[i];
        if (!std::isfinite(f) || !(f > 0.0f) || (i > 0 && !(f > previous))) return false;
        if (!std::isfinite(values[i])) return false;
        previous = f;
    }
    return true;
}

bool allFinite(std::span<const float> values) {
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace zemb
