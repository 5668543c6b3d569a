// The title bar's updates caption and the body of the updates window: sentences about the update
// service's state and the one action that fits it. Both only read the snapshot; the application
// turns the clicked action into requests to the service.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/theme.hpp"
#include "widgets/update_snapshot.hpp"

namespace zemb::widgets {

struct UpdateWindowActions {
    bool check = false, download = false, cancel = false, install = false, showPackage = false;
};

std::string drawUpdateBadge(const updates::UpdateSnapshot& snapshot);
UpdateWindowActions drawUpdateWindowBody(const Theme& theme, const updates::UpdateSnapshot& snapshot);
// Local time of day "HH:MM" of a system-clock time in 100 ns ticks since 1970.
std::string formatClockTime(int64_t ticks);
void wrappedTextBlock(std::string_view text);

}  // namespace zemb::widgets
