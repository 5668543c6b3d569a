#pragma once
// The update service's fetch bound to its origin, over the HTTPS client.

#include "updates/index_contract.hpp"

#include <string>

namespace zemb {

// Fetches addresses under `origin` (others are refused) with the updater's user agent,
// no caching on the way and a 30 s limit for bodies kept in memory. `caFile` names the
// authorities to trust in place of the system's (empty: the system's).
OriginFetch makeOriginFetch(std::string origin, std::string caFile = {});

}  // namespace zemb
