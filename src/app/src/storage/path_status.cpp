#include "storage/path_status.hpp"

#include <system_error>

namespace zemb::storage {

std::filesystem::file_status queryPathStatus(const std::filesystem::path& path, const char* operation) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec && status.type() != std::filesystem::file_type::not_found)
        throw std::filesystem::filesystem_error(operation, path, ec);
    return status;
}

bool pathExists(const std::filesystem::path& path, const char* operation) {
    return std::filesystem::exists(queryPathStatus(path, operation));
}

}  // namespace zemb::storage
