#include "native_ui/drag_drop/file_intake_queue.hpp"

#include <system_error>

namespace zemb::DragDrop {

namespace {

std::string droppedSizeText(std::uint64_t bytes) {
    constexpr std::uint64_t kMebibyte = 1024 * 1024;
    if (bytes % kMebibyte == 0) return std::to_string(bytes / kMebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string whyDroppedFileNotReadable(const std::filesystem::path& path, std::uint64_t maxFileBytes,
                                      DroppedLinks links) {
    std::error_code ec;
    // Refused links are judged by the path's own status, so a link is never followed.
    const std::filesystem::file_status status =
        links == DroppedLinks::Follow ? std::filesystem::status(path, ec) : std::filesystem::symlink_status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return "missing";
    if (ec) return "its status cannot be read (" + ec.message() + ")";
    if (std::filesystem::is_symlink(status)) return "a link";
    if (std::filesystem::is_directory(status)) return "a folder";
    if (!std::filesystem::is_regular_file(status)) return "not a regular file";
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return "its size cannot be read (" + ec.message() + ")";
    if (maxFileBytes != 0 && size > maxFileBytes) return "larger than " + droppedSizeText(maxFileBytes);
    return {};
}

}  // namespace zemb::DragDrop
