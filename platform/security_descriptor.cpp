// SIDs, ACLs and self-relative descriptors in their Windows byte layout.
#include "platform/security.hpp"

#include <charconv>

namespace platform {
namespace {

constexpr std::size_t kDescriptorHeaderBytes = 20;
constexpr std::size_t kAclHeaderBytes = 8;
constexpr std::size_t kAceHeaderBytes = 8;
constexpr std::uint8_t kMaxSubAuthorities = 15;

void putU16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void putU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint16_t getU16(std::span<const std::uint8_t> in, std::size_t at) {
    return static_cast<std::uint16_t>(in[at] | (in[at + 1] << 8));
}

std::uint32_t getU32(std::span<const std::uint8_t> in, std::size_t at) {
    return static_cast<std::uint32_t>(in[at]) | static_cast<std::uint32_t>(in[at + 1]) << 8 |
           static_cast<std::uint32_t>(in[at + 2]) << 16 | static_cast<std::uint32_t>(in[at + 3]) << 24;
}

void appendBytes(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> aclBytes(const Acl& acl) {
    std::vector<std::uint8_t> out(kAclHeaderBytes, 0);
    for (const Ace& ace : acl.entries) {
        const auto sid = ace.sid.bytes();
        const std::size_t at = out.size();
        out.resize(at + kAceHeaderBytes);
        out[at] = ace.type;
        out[at + 1] = ace.flags;
        putU16(out, at + 2, static_cast<std::uint16_t>(kAceHeaderBytes + sid.size()));
        putU32(out, at + 4, ace.mask);
        appendBytes(out, sid);
    }
    out[0] = acl.revision;
    putU16(out, 2, static_cast<std::uint16_t>(out.size()));
    putU16(out, 4, static_cast<std::uint16_t>(acl.entries.size()));
    return out;
}

std::optional<Acl> parseAcl(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kAclHeaderBytes) return std::nullopt;
    Acl acl;
    acl.revision = bytes[0];
    if (acl.revision != 2 && acl.revision != 4) return std::nullopt;
    const std::size_t size = getU16(bytes, 2);
    const std::size_t count = getU16(bytes, 4);
    if (size < kAclHeaderBytes || size > bytes.size()) return std::nullopt;
    std::size_t at = kAclHeaderBytes;
    for (std::size_t i = 0; i < count; ++i) {
        if (at + kAceHeaderBytes > size) return std::nullopt;
        Ace ace;
        ace.type = bytes[at];
        ace.flags = bytes[at + 1];
        const std::size_t aceSize = getU16(bytes, at + 2);
        ace.mask = getU32(bytes, at + 4);
        if (aceSize < kAceHeaderBytes + 8 || at + aceSize > size) return std::nullopt;
        if (ace.type != ACCESS_ALLOWED_ACE_TYPE && ace.type != ACCESS_DENIED_ACE_TYPE) return std::nullopt;
        auto sid = parseSidBytes(bytes.subspan(at + kAceHeaderBytes, aceSize - kAceHeaderBytes));
        if (!sid) return std::nullopt;
        ace.sid = std::move(*sid);
        acl.entries.push_back(std::move(ace));
        at += aceSize;
    }
    return acl;
}

// The SID at `offset` of a descriptor (0: none); false when it does not fit.
bool sidAt(std::span<const std::uint8_t> bytes, std::uint32_t offset, std::optional<Sid>& out) {
    if (offset == 0) return true;
    if (offset < kDescriptorHeaderBytes || offset >= bytes.size()) return false;
    out = parseSidBytes(bytes.subspan(offset));
    return out.has_value();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// SIDs
// ---------------------------------------------------------------------------------------------

std::vector<std::uint8_t> Sid::bytes() const {
    std::vector<std::uint8_t> out(8 + 4 * subAuthorities.size(), 0);
    out[0] = 1;
    out[1] = static_cast<std::uint8_t>(subAuthorities.size());
    for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<std::uint8_t>(authority >> (8 * (5 - i)));
    for (std::size_t i = 0; i < subAuthorities.size(); ++i) putU32(out, 8 + 4 * i, subAuthorities[i]);
    return out;
}

std::string Sid::text() const {
    std::string out = "S-1-";
    out += std::to_string(authority);
    for (std::uint32_t sub : subAuthorities) {
        out += '-';
        out += std::to_string(sub);
    }
    return out;
}

std::optional<Sid> parseSidBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8 || bytes[0] != 1 || bytes[1] > kMaxSubAuthorities) return std::nullopt;
    const std::size_t count = bytes[1];
    if (bytes.size() < 8 + 4 * count) return std::nullopt;
    Sid sid;
    for (int i = 0; i < 6; ++i) sid.authority = (sid.authority << 8) | bytes[2 + i];
    for (std::size_t i = 0; i < count; ++i) sid.subAuthorities.push_back(getU32(bytes, 8 + 4 * i));
    return sid;
}

std::optional<Sid> parseSidText(std::string_view text) {
    static const struct {
        std::string_view alias;
        std::string_view sid;
    } kAliases[] = {
        {"SY", "S-1-5-18"}, {"BA", "S-1-5-32-544"}, {"BU", "S-1-5-32-545"}, {"AU", "S-1-5-11"},
        {"LS", "S-1-5-19"}, {"NS", "S-1-5-20"},     {"OW", "S-1-3-4"},      {"WD", "S-1-1-0"},
    };
    for (const auto& entry : kAliases)
        if (text == entry.alias) return parseSidText(entry.sid);
    if (!text.starts_with("S-1-")) return std::nullopt;
    text.remove_prefix(4);
    std::vector<std::uint64_t> numbers;
    while (true) {
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end == text.data()) return std::nullopt;
        numbers.push_back(value);
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        if (text.empty()) break;
        if (text.front() != '-') return std::nullopt;
        text.remove_prefix(1);
    }
    if (numbers.size() > 1u + kMaxSubAuthorities || numbers[0] >= (1ull << 48)) return std::nullopt;
    Sid sid;
    sid.authority = numbers[0];
    for (std::size_t i = 1; i < numbers.size(); ++i) {
        if (numbers[i] > 0xFFFFFFFFull) return std::nullopt;
        sid.subAuthorities.push_back(static_cast<std::uint32_t>(numbers[i]));
    }
    return sid;
}

namespace sids {
Sid localSystem() { return {5, {18}}; }
Sid builtinAdministrators() { return {5, {32, 544}}; }
Sid builtinUsers() { return {5, {32, 545}}; }
Sid authenticatedUsers() { return {5, {11}}; }
Sid localService() { return {5, {19}}; }
Sid ownerRights() { return {3, {4}}; }
Sid everyone() { return {1, {0}}; }
}  // namespace sids

// ---------------------------------------------------------------------------------------------
// Descriptors
// ---------------------------------------------------------------------------------------------

std::vector<std::uint8_t> selfRelativeBytes(const SecurityDescriptor& descriptor) {
    std::vector<std::uint8_t> out(kDescriptorHeaderBytes, 0);
    out[0] = 1;
    std::uint16_t control =
        static_cast<std::uint16_t>((descriptor.control & ~(SE_DACL_PRESENT | SE_SACL_PRESENT)) | SE_SELF_RELATIVE);
    if (descriptor.dacl) {
        control |= SE_DACL_PRESENT;
        putU32(out, 16, static_cast<std::uint32_t>(out.size()));
        appendBytes(out, aclBytes(*descriptor.dacl));
    }
    if (descriptor.owner) {
        putU32(out, 4, static_cast<std::uint32_t>(out.size()));
        appendBytes(out, descriptor.owner->bytes());
    }
    if (descriptor.group) {
        putU32(out, 8, static_cast<std::uint32_t>(out.size()));
        appendBytes(out, descriptor.group->bytes());
    }
    putU16(out, 2, control);
    return out;
}

Result<SecurityDescriptor> parseSelfRelative(std::span<const std::uint8_t> bytes) {
    const Status invalid = Status::failure(ERROR_INVALID_SECURITY_DESCR);
    if (bytes.size() < kDescriptorHeaderBytes || bytes[0] != 1) return invalid;
    const std::uint16_t control = getU16(bytes, 2);
    if (!(control & SE_SELF_RELATIVE)) return invalid;
    SecurityDescriptor descriptor;
    descriptor.control = static_cast<std::uint16_t>(control & ~(SE_SELF_RELATIVE | SE_DACL_PRESENT));
    if (!sidAt(bytes, getU32(bytes, 4), descriptor.owner)) return invalid;
    if (!sidAt(bytes, getU32(bytes, 8), descriptor.group)) return invalid;
    const std::uint32_t saclOffset = getU32(bytes, 12);
    if ((control & SE_SACL_PRESENT) && saclOffset != 0) return invalid;  // no SACL is kept here
    const std::uint32_t daclOffset = getU32(bytes, 16);
    if ((control & SE_DACL_PRESENT) && daclOffset != 0) {
        if (daclOffset < kDescriptorHeaderBytes || daclOffset >= bytes.size()) return invalid;
        descriptor.dacl = parseAcl(bytes.subspan(daclOffset));
        if (!descriptor.dacl) return invalid;
    }
    return descriptor;
}

bool isValidSecurityDescriptor(std::span<const std::uint8_t> bytes) { return parseSelfRelative(bytes).ok(); }

bool isWellFormedDescriptor(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kDescriptorHeaderBytes) return false;
    if (!(getU16(bytes, 2) & SE_SELF_RELATIVE)) return false;
    if (getU32(bytes, 12) != 0) return false;
    for (std::size_t field : {4u, 8u}) {
        const std::size_t offset = getU32(bytes, field);
        if (offset == 0) continue;
        if (offset >= bytes.size() || bytes.size() - offset < 8) return false;
        if (8 + 4 * std::size_t{bytes[offset + 1]} > bytes.size() - offset) return false;
    }
    if (const std::size_t offset = getU32(bytes, 16); offset != 0) {
        if (offset >= bytes.size() || bytes.size() - offset < 8) return false;
        const std::size_t size = getU16(bytes, offset + 2);
        if (size < 8 || size > bytes.size() - offset) return false;
    }
    return isValidSecurityDescriptor(bytes);
}

}  // namespace platform
