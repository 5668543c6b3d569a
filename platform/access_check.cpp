// The access check: which rights a token gets from a descriptor.
#include "platform/security.hpp"

#include <algorithm>

namespace platform {

bool Token::hasSid(const Sid& sid) const {
    return sid == user || std::find(groups.begin(), groups.end(), sid) != groups.end();
}

bool Token::privilegeEnabled(std::string_view name) const { return privilegesEnabled.contains(std::string(name)); }

std::uint32_t mapGenericRights(std::uint32_t mask, const GenericMapping& mapping) {
    std::uint32_t out = mask & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    if (mask & GENERIC_READ) out |= mapping.read;
    if (mask & GENERIC_WRITE) out |= mapping.write;
    if (mask & GENERIC_EXECUTE) out |= mapping.execute;
    if (mask & GENERIC_ALL) out |= mapping.all;
    return out;
}

Result<std::uint32_t> accessCheck(const SecurityDescriptor& descriptor, const Token& token, std::uint32_t desired,
                                  const GenericMapping& mapping) {
    desired = mapGenericRights(desired, mapping);
    if (!descriptor.dacl) return desired;

    std::uint32_t granted = 0;
    std::uint32_t denied = 0;
    const bool isOwner = descriptor.owner && token.hasSid(*descriptor.owner);
    const bool ownerRightsListed =
        isOwner && std::any_of(descriptor.dacl->entries.begin(), descriptor.dacl->entries.end(), [](const Ace& ace) {
            return ace.sid == sids::ownerRights() && !(ace.flags & INHERIT_ONLY_ACE);
        });
    if (isOwner && !ownerRightsListed) granted |= READ_CONTROL | WRITE_DAC;
    if (token.privilegeEnabled(kTakeOwnershipPrivilege)) granted |= WRITE_OWNER;

    for (const Ace& ace : descriptor.dacl->entries) {
        if (ace.flags & INHERIT_ONLY_ACE) continue;
        const bool applies = token.hasSid(ace.sid) || (isOwner && ace.sid == sids::ownerRights());
        if (!applies) continue;
        const std::uint32_t rights = mapGenericRights(ace.mask, mapping);
        if (ace.type == ACCESS_DENIED_ACE_TYPE)
            denied |= rights & ~granted;
        else
            granted |= rights & ~denied;
    }
    if ((granted & desired) != desired) return Status::failure(ERROR_ACCESS_DENIED);
    return desired;
}

}  // namespace platform
