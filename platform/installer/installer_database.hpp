#pragma once
// An installer database (the package): read through libmsi in a child process at opening (what
// the installer asks of it, installer_queries.hpp), and its embedded cabinet unpacked. The Windows
// Installer stand-in and the setup program read packages only through this.
#include "platform/errors.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One fetched row: each column's text, or nothing for a null field (integers as decimal text).
using InstallerRow = std::vector<std::optional<std::string>>;

class InstallerDatabase {
public:
    // MsiOpenDatabaseW, read-only. ERROR_FILE_NOT_FOUND when the path does not exist,
    // ERROR_INSTALL_PACKAGE_INVALID (1620) when it is not an installer database (or is cut short).
    static Result<InstallerDatabase> open(const std::filesystem::path& path);

    InstallerDatabase(InstallerDatabase&&) noexcept;
    InstallerDatabase& operator=(InstallerDatabase&&) noexcept;
    ~InstallerDatabase();

    // Every row of one of the installer's queries (installer_queries.hpp), as read at opening;
    // ERROR_BAD_QUERY_SYNTAX (1615) when the query (or its table) failed, or for any other text.
    Result<std::vector<InstallerRow>> query(std::string_view sql) const;
    // Whether the database holds the table.
    bool hasTable(std::string_view table) const;  // read by tests
    // The value of one row of the Property table; empty when it is missing or anything fails.
    std::string property(std::string_view name) const;
    // Unpacks the cabinet stored as stream `streamName` into `folder` (its entries keep their
    // names, which are File table keys). Fails with ERROR_INSTALL_PACKAGE_INVALID when the stream
    // is missing or is not a cabinet.
    Status extractCabinet(std::string_view streamName, const std::filesystem::path& folder) const;
    // The summary information's revision number (the package code).
    std::string packageCode() const;

private:
    struct Handle;
    explicit InstallerDatabase(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

// The property from a package on disk; empty when the package cannot be read.
std::string readPackageProperty(const std::filesystem::path& package, std::string_view name);

}  // namespace platform
