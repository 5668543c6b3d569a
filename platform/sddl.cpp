// The SDDL text form of descriptors, for the strings the system writes.
#include "platform/security.hpp"

#include <charconv>
#include <cstdio>

namespace platform {
namespace {

struct Name {
    std::string_view text;
    std::uint32_t value;
};

// Whole masks that SDDL writes as one word, in the order they are tried when printing.
constexpr Name kRightWords[] = {
    {"FA", FILE_ALL_ACCESS}, {"FR", 0x00120089}, {"FW", 0x00120116}, {"FX", 0x001200A0},
    {"KA", 0x000F003F},      {"KR", 0x00020019}, {"KW", 0x00020006},
};
constexpr Name kGenericWords[] = {
    {"GA", GENERIC_ALL},
    {"GR", GENERIC_READ},
    {"GW", GENERIC_WRITE},
    {"GX", GENERIC_EXECUTE},
};
constexpr Name kAceFlagWords[] = {
    {"OI", OBJECT_INHERIT_ACE}, {"CI", CONTAINER_INHERIT_ACE}, {"NP", NO_PROPAGATE_INHERIT_ACE},
    {"IO", INHERIT_ONLY_ACE},   {"ID", INHERITED_ACE},
};
constexpr Name kDaclFlagWords[] = {
    {"P", SE_DACL_PROTECTED},
    {"AI", SE_DACL_AUTO_INHERITED},
    {"AR", SE_DACL_AUTO_INHERIT_REQ},
};
constexpr Name kSidAliases[] = {
    {"SY", 0}, {"BA", 0}, {"BU", 0}, {"AU", 0}, {"LS", 0}, {"NS", 0}, {"OW", 0}, {"WD", 0},
};

std::optional<std::uint32_t> wordValue(std::string_view word, std::span<const Name> table) {
    for (const Name& name : table)
        if (name.text == word) return name.value;
    return std::nullopt;
}

// Reads a SID at the start of `text` (an alias or S-1-… text) and removes it.
std::optional<Sid> takeSid(std::string_view& text) {
    std::size_t length = 2;
    if (text.starts_with("S-")) {
        length = 0;
        while (length < text.size() &&
               (text[length] == 'S' || text[length] == '-' || (text[length] >= '0' && text[length] <= '9')))
            ++length;
    }
    if (text.size() < length) return std::nullopt;
    auto sid = parseSidText(text.substr(0, length));
    if (sid) text.remove_prefix(length);
    return sid;
}

// Splits off the text before the next `;`.
std::optional<std::string_view> takeField(std::string_view& text) {
    const auto end = text.find(';');
    if (end == std::string_view::npos) return std::nullopt;
    auto field = text.substr(0, end);
    text.remove_prefix(end + 1);
    return field;
}

std::optional<std::uint32_t> parseRights(std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X")) {
        std::uint32_t value = 0;
        const auto digits = text.substr(2);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        return value;
    }
    if (text.empty() || text.size() % 2 != 0) return std::nullopt;
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto word = text.substr(i, 2);
        auto value = wordValue(word, kRightWords);
        if (!value) value = wordValue(word, kGenericWords);
        if (!value) return std::nullopt;
        mask |= *value;
    }
    return mask;
}

std::optional<Ace> parseAce(std::string_view text) {
    Ace ace;
    auto type = takeField(text);
    if (type == "A")
        ace.type = ACCESS_ALLOWED_ACE_TYPE;
    else if (type == "D")
        ace.type = ACCESS_DENIED_ACE_TYPE;
    else
        return std::nullopt;
    auto flags = takeField(text);
    if (!flags || flags->size() % 2 != 0) return std::nullopt;
    for (std::size_t i = 0; i < flags->size(); i += 2) {
        auto flag = wordValue(flags->substr(i, 2), kAceFlagWords);
        if (!flag) return std::nullopt;
        ace.flags = static_cast<std::uint8_t>(ace.flags | *flag);
    }
    auto rights = takeField(text);
    auto mask = rights ? parseRights(*rights) : std::nullopt;
    if (!mask) return std::nullopt;
    ace.mask = *mask;
    // Object entries are not written by the system: both object-type fields stay empty.
    if (takeField(text) != std::string_view() || takeField(text) != std::string_view()) return std::nullopt;
    auto sid = takeSid(text);
    if (!sid || !text.empty()) return std::nullopt;
    ace.sid = std::move(*sid);
    return ace;
}

std::string printSid(const Sid& sid) {
    for (const Name& alias : kSidAliases)
        if (parseSidText(alias.text) == sid) return std::string(alias.text);
    return sid.text();
}

std::string printRights(std::uint32_t mask) {
    for (const Name& word : kRightWords)
        if (word.value == mask) return std::string(word.text);
    std::uint32_t generic = GENERIC_ALL | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE;
    if (mask != 0 && (mask & ~generic) == 0) {
        std::string out;
        for (const Name& word : kGenericWords)
            if (mask & word.value) out += word.text;
        return out;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", mask);
    return hex;
}

}  // namespace

Result<SecurityDescriptor> parseSddl(std::string_view text) {
    const Status invalid = Status::failure(ERROR_INVALID_PARAMETER);
    SecurityDescriptor descriptor;
    while (!text.empty()) {
        if (text.size() < 2 || text[1] != ':') return invalid;
        const char tag = text[0];
        text.remove_prefix(2);
        if (tag == 'O' || tag == 'G') {
            auto sid = takeSid(text);
            if (!sid) return invalid;
            (tag == 'O' ? descriptor.owner : descriptor.group) = std::move(*sid);
        } else if (tag == 'D') {
            if (descriptor.dacl) return invalid;
            while (!text.empty() && text[0] != '(' && !(text.size() > 1 && text[1] == ':')) {
                const std::size_t length = text[0] == 'P' ? 1 : 2;
                auto flag = wordValue(text.substr(0, length), kDaclFlagWords);
                if (!flag) return invalid;
                descriptor.control = static_cast<std::uint16_t>(descriptor.control | *flag);
                text.remove_prefix(length);
            }
            descriptor.dacl = Acl{};
            while (!text.empty() && text[0] == '(') {
                const auto end = text.find(')');
                if (end == std::string_view::npos) return invalid;
                auto ace = parseAce(text.substr(1, end - 1));
                if (!ace) return invalid;
                descriptor.dacl->entries.push_back(std::move(*ace));
                text.remove_prefix(end + 1);
            }
        } else {
            return invalid;  // no SACL in this subset
        }
    }
    return descriptor;
}

std::string printSddl(const SecurityDescriptor& descriptor) {
    std::string out;
    // Appended piece by piece: GCC 12 at -O3 misreads prepending a literal to a temporary as an
    // overlapping copy (-Wrestrict).
    if (descriptor.owner) out.append("O:").append(printSid(*descriptor.owner));
    if (descriptor.group) out.append("G:").append(printSid(*descriptor.group));
    if (descriptor.dacl) {
        out += "D:";
        for (const Name& flag : kDaclFlagWords)
            if (descriptor.control & flag.value) out += flag.text;
        for (const Ace& ace : descriptor.dacl->entries) {
            out += ace.type == ACCESS_DENIED_ACE_TYPE ? "(D;" : "(A;";
            for (const Name& flag : kAceFlagWords)
                if (ace.flags & flag.value) out += flag.text;
            out.append(";").append(printRights(ace.mask)).append(";;;").append(printSid(ace.sid)).append(")");
        }
    }
    return out;
}

}  // namespace platform
