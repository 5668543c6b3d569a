// Publishing the runtime control file's views, and mapping it again when it has grown.
#include "tallomir/windows/apo-runtime/runtime_views.hpp"

#include <algorithm>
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

bool RuntimeViews::damaged() const {
    const std::uint32_t count = count_.load(std::memory_order_acquire);
    return count != 0 && mappings_[count - 1].damaged();
}

RuntimeViews::Refresh RuntimeViews::refresh(std::uint64_t nowMs) {
    const std::uint32_t count = count_.load(std::memory_order_relaxed);
    if (count == 0 || !file_.isOpen()) return Refresh::Whole;
    bool damagedView = false;
    std::uint64_t longest = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        damagedView = damagedView || mappings_[i].damaged();
        longest = std::max<std::uint64_t>(longest, mappings_[i].size());
    }
    if (!damagedView && !waiting_) {
        if (nowMs < nextCheckMs_) return Refresh::Whole;
        nextCheckMs_ = nowMs + kCheckMs;
        // Shortened before any reader touched the lost pages, or replaced at its path.
        const auto size = file_.size();
        const auto mapped = file_.identity();
        const auto named = platform::fileIdentity(file_.path());
        if (size && *size >= longest && mapped && named && *mapped == *named) return Refresh::Whole;
    }
    waiting_ = true;

    auto file = platform::openSharedFile(file_.path(), platform::MapAccess::ReadWrite);
    if (!file) return Refresh::Waiting;
    const auto size = file->size();
    if (!size) return Refresh::Waiting;
    const windows::RuntimeLayout layout = windows::runtimeLayoutForSize(*size);
    if (!layout.valid) return Refresh::Waiting;
    auto probe = file->map(platform::MapAccess::ReadWrite, layout.mappedBytes);
    if (!probe) return Refresh::Waiting;
    const windows::ObjectRuntimeView checked = windows::objectRuntimeView(probe->data(), layout.mappedBytes);
    if (!checked.isMapped() || probe->damaged()) return Refresh::Waiting;
    // Every view the file is long enough for shows it again where it was; a longer one keeps its
    // zeros until the file grows back, and readers then take the newly published view.
    for (std::uint32_t i = 0; i < count; ++i)
        if (mappings_[i].size() <= *size && !file->remapInto(mappings_[i])) return Refresh::Waiting;
    file_ = std::move(*file);
    if (mappings_[count - 1].size() > *size) publish(std::move(*probe), checked);
    waiting_ = false;
    nextCheckMs_ = nowMs + kCheckMs;
    return Refresh::Remapped;
}

void RuntimeViews::close() {
    waiting_ = false;
    nextCheckMs_ = 0;
    count_.store(0, std::memory_order_release);
    for (auto& mapping : mappings_) mapping = platform::MappedView{};
    views_ = {};
    file_ = platform::SharedFile{};
}

}  // namespace tallomir::apo
