// Opening, validating and publishing a shared runtime file made by another process.
#include "tallomir/windows/apo-runtime/mapped_runtime_file.hpp"

#include <utility>

namespace tallomir::windows {

MappedRuntimeFile::MappedRuntimeFile(std::uint64_t expectedSize, Validator validator, std::filesystem::path path,
                                     platform::MapAccess access, std::uint64_t retryMs)
    : expectedSize_(expectedSize), validator_(validator), access_(access), retryMs_(retryMs), path_(std::move(path)) {}

MappedRuntimeFile::~MappedRuntimeFile() { close(); }

void MappedRuntimeFile::setPath(std::filesystem::path path) {
    if (path.native() == path_.native()) return;
    close();
    path_ = std::move(path);
}

bool MappedRuntimeFile::tryOpen(std::uint64_t nowMs) {
    if (view()) {
        keepMapped(nowMs);
        return true;
    }
    if (path_.empty()) return false;
    if (attempted_ && nowMs < nextAttemptMs_) return false;
    attempted_ = true;
    nextAttemptMs_ = nowMs + retryMs_;

    auto file = platform::openSharedFile(path_, access_);
    if (!file) return false;
    const auto size = file->size();
    if (!size || size.value() != expectedSize_ || expectedSize_ == 0) return false;
    auto mapped = file->map(access_, expectedSize_);
    if (!mapped) return false;
    // Refused contents leave nothing open: the view and the file close as they go out of scope.
    if (!validator_ || !validator_(mapped->data(), expectedSize_)) return false;
    file_ = std::move(file.value());
    mapping_ = std::move(mapped.value());
    view_.store(mapping_.data(), std::memory_order_release);
    return true;
}

void MappedRuntimeFile::keepMapped(std::uint64_t nowMs) {
    if (!mapping_.damaged()) {
        if (nowMs < nextAttemptMs_) return;
        nextAttemptMs_ = nowMs + retryMs_;
        // Shortened before any reader touched the lost pages, or replaced at its path.
        const auto size = file_.size();
        const auto mapped = file_.identity();
        const auto named = platform::fileIdentity(path_);
        if (size && *size == expectedSize_ && mapped && named && *mapped == *named) return;
    }
    // The view stays where readers find it: zeros, which no validator of a record accepts, or
    // the old file, until the file at the path checks out and is mapped over the same pages.
    auto file = platform::openSharedFile(path_, access_);
    if (!file) return;
    const auto size = file->size();
    if (!size || size.value() != expectedSize_) return;
    auto probe = file->map(access_, expectedSize_);
    if (!probe || !validator_ || !validator_(probe->data(), expectedSize_) || probe->damaged()) return;
    if (!file->remapInto(mapping_)) return;
    file_ = std::move(file.value());
}

void MappedRuntimeFile::close() {
    view_.exchange(nullptr, std::memory_order_acq_rel);
    mapping_ = platform::MappedView();
    file_ = platform::SharedFile();
    attempted_ = false;
    nextAttemptMs_ = 0;
}

}  // namespace tallomir::windows
