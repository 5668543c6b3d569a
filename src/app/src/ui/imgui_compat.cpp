#include "ui/imgui_compat.hpp"

#include <chrono>
#include <thread>

namespace zemb::imgui_compat {

void delayNs(uint64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }

}  // namespace zemb::imgui_compat
