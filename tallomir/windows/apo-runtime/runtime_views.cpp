// Publishing the runtime control file's views, and mapping it again when it has grown.
#include "tallomir/windows/apo-runtime/runtime_views.hpp"

#include <utility>

namespace tallomir::apo {

void RuntimeViews::open(platform::SharedFile file, platform::MappedView mapping,
                        const windows::ObjectRuntimeView& view) {
    close();
    file_ = std::move(file);
    publish(std::move(mapping), view);
}

void RuntimeViews::publish(platform::MappedView mapping, const windows::ObjectRuntimeView& view) {
    const std::uint32_t count = count_.load(std::memory_order_relaxed);
    if (count == kMaxViews) return;
    mappings_[count] = std::move(mapping);
    views_[count] = view;
    count_.store(count + 1, std::memory_order_release);
}

RuntimeViews::Growth RuntimeViews::growIfLonger() {
    const windows::ObjectRuntimeView now = current();
    if (!now.isMapped() || count_.load(std::memory_order_relaxed) == kMaxViews) return Growth::Unchanged;
    // The longest layout cannot grow: no size query on every idle pass.
    if (now.layout.mappedBytes >= windows::kRuntimeFileBytes) return Growth::Unchanged;
    const auto size = file_.size();
    if (!size) return Growth::Failed;
    const windows::RuntimeLayout layout = windows::runtimeLayoutForSize(*size);
    if (!layout.valid || layout.mappedBytes <= now.layout.mappedBytes) return Growth::Unchanged;
    auto mapping = file_.map(platform::MapAccess::ReadWrite, layout.mappedBytes);
    if (!mapping) return Growth::Failed;
    // A file still being resized is tried again on a later pass.
    const auto again = file_.size();
    if (!again || *again != *size) return Growth::Failed;
    const windows::ObjectRuntimeView grown = windows::objectRuntimeView(mapping->data(), layout.mappedBytes);
    if (!grown.isMapped()) return Growth::Failed;
    publish(std::move(*mapping), grown);
    return Growth::Grown;
}

void RuntimeViews::close() {
    count_.store(0, std::memory_order_release);
    for (auto& mapping : mappings_) mapping = platform::MappedView{};
    views_ = {};
    file_ = platform::SharedFile{};
}

}  // namespace tallomir::apo
