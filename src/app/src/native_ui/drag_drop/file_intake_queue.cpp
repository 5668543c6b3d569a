#include "native_ui/drag_drop/file_intake_queue.hpp"

#include <algorithm>

namespace zemb::DragDrop {

namespace {

std::string droppedSizeText(std::uint64_t bytes) {
    constexpr std::uint64_t kMebibyte = 1024 * 1024;
    if (bytes % kMebibyte == 0) return std::to_string(bytes / kMebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

std::optional<DroppedFile> openDroppedFile(const std::filesystem::path& path, std::uint64_t maxFileBytes,
                                           DroppedLinks links, std::string& whyNot) {
    // A refused link is never followed: the opening itself refuses it.
    platform::RegularFileOpening opening = platform::openRegularFile(path, links == DroppedLinks::Follow);
    switch (opening.kind) {
        case platform::OpenedKind::RegularFile: break;
        case platform::OpenedKind::Missing: whyNot = "missing"; return std::nullopt;
        case platform::OpenedKind::Link: whyNot = "a link"; return std::nullopt;
        case platform::OpenedKind::Folder: whyNot = "a folder"; return std::nullopt;
        case platform::OpenedKind::NotRegular: whyNot = "not a regular file"; return std::nullopt;
        case platform::OpenedKind::Failed:
            whyNot = "it cannot be opened (" + opening.status.message + ")";
            return std::nullopt;
    }
    if (maxFileBytes != 0 && opening.size > maxFileBytes) {
        whyNot = "larger than " + droppedSizeText(maxFileBytes);
        return std::nullopt;
    }
    return DroppedFile(path, std::move(opening.file), opening.size, maxFileBytes);
}

std::optional<std::string> DroppedFile::read(std::uint64_t limit, std::string& whyNot) {
    if (maxFileBytes_ != 0) limit = std::min(limit, maxFileBytes_);
    platform::BoundedRead read = platform::readAtMost(file_, limit);
    if (read.tooLarge) {
        whyNot = "larger than " + droppedSizeText(limit);
        return std::nullopt;
    }
    if (!read.status) {
        whyNot = "it cannot be read (" + read.status.message + ")";
        return std::nullopt;
    }
    return std::move(read.bytes);
}

}  // namespace zemb::DragDrop
