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
    // What checking the file under the views found.
    enum class Refresh { Whole, Remapped, Waiting };
    // How often the owner looks for a file shortened or replaced before any reader touched it.
    static constexpr std::uint64_t kCheckMs = 500;

    // Takes the opened file and its first view.
    void open(platform::SharedFile file, platform::MappedView mapping, const windows::ObjectRuntimeView& view);
    // Owner, not real-time: maps the file again when its size now selects a longer layout with a
    // valid header, and publishes that view.
    Growth growIfLonger();
    // Owner, not real-time: when another process shortened the file under a view (it reads
    // zeros now) or replaced it at its path, opens the file at the path again and, once its size
    // and header check out, maps it over the same addresses (or publishes it as a new view when
    // it is shorter than the newest). Until then the views read zeros or the old file, and the
    // object keeps what it last adopted. Checks the size and identity at most every kCheckMs.
    Refresh refresh(std::uint64_t nowMs);
    // Any thread: whether a view a reader may use now reads zeros (checked after a copy).
    bool damaged() const;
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
    std::uint64_t nextCheckMs_ = 0;
    bool waiting_ = false;
};

}  // namespace tallomir::apo
