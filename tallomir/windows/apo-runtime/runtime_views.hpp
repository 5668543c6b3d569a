#pragma once
// The mapped runtime control file as every thread of the object sees it. When the main program
// lengthens the file (a longer layout, the capture tap), the runtime worker maps it again and
// publishes the longer view; the real-time thread and the workers take it up on their next use.
// A replaced view stays mapped until the file is closed, so a thread still reading it never reads
// released memory (the layouts are few, so are the views).
//
// Threads: one owner opens, grows and closes (Initialize's thread, then the runtime worker; close
// only while no other thread runs); any thread calls current().

#include "platform/shared_file.hpp"
#include "tallomir/windows/runtime_control_object.hpp"

#include <array>
#include <atomic>
#include <cstdint>

namespace tallomir::apo {

class RuntimeViews {
public:
    static constexpr std::uint32_t kMaxViews = 8;

    // What growing the file did.
    enum class Growth { Unchanged, Grown, Failed };

    // Takes the opened file and its first view.
    void open(platform::SharedFile file, platform::MappedView mapping, const windows::ObjectRuntimeView& view);
    // Owner, not real-time: maps the file again when its size now selects a longer layout with a
    // valid header, and publishes that view.
    Growth growIfLonger();
    // Only while no other thread uses a view.
    void close();

    // Any thread (real-time safe): the newest published view; empty while nothing is mapped.
    windows::ObjectRuntimeView current() const {
        const std::uint32_t count = count_.load(std::memory_order_acquire);
        return count == 0 ? windows::ObjectRuntimeView{} : views_[count - 1];
    }

private:
    void publish(platform::MappedView mapping, const windows::ObjectRuntimeView& view);

    platform::SharedFile file_;
    // Written once each, before the count that shows them is released.
    std::array<platform::MappedView, kMaxViews> mappings_;
    std::array<windows::ObjectRuntimeView, kMaxViews> views_{};
    std::atomic<std::uint32_t> count_{0};
};

}  // namespace tallomir::apo
