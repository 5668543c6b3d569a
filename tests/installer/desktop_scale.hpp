#pragma once
// Sets the desktop's scale for the programs on the test display, as a desktop environment does:
// the "Xft.dpi" resource on the root window; nothing removes it again.
#include <cstdint>
#include <optional>

namespace zemb::test {

bool setDesktopScaleDpi(std::optional<std::uint32_t> dpi);

}  // namespace zemb::test
