#pragma once
// The source key of a link: its host without a leading "www." and its first path segment. The
// sources panel names a source added by its address with it. Pure.
#include <string>
#include <string_view>

namespace zemb {

std::string sourceKeyFromLink(std::string_view link);

}  // namespace zemb
