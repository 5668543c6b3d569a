/*
 * Serves an installer package's contents from a snapshot taken once, when the package is opened.
 * open checks the path, then the file's first bytes, then has readPackage gather the rows, and
 * hands out an object only if the Property query was answered. Lookups by table or property go
 * through query, which searches the snapshot and leaves the disk alone. Unpacking a cabinet is the
 * exception: it goes back to the package file for the stream's bytes and then runs libgcab on them
 * in this process.
 */
#include "platform/installer/installer_database.hpp"

#include "platform/installer/glib_objects.hpp"
#include "platform/installer/installer_package_reading.hpp"
#include "platform/installer/installer_queries.hpp"

#include <libgcab.h>

#include <algorithm>
#include <fstream>

namespace platform {

namespace {

constexpr std::uint32_t kPackageInvalid = ERROR_INSTALL_PACKAGE_INVALID;
constexpr std::uint32_t kBadQuerySyntax = ERROR_BAD_QUERY_SYNTAX;

using glib_objects::ErrorHolder;
using glib_objects::GObjectPtr;

// The compound-file signature every installer database starts with.
bool startsLikeADatabase(const std::filesystem::path& path) {
    static constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::ifstream file(path, std::ios::binary);
    unsigned char head[8] = {};
    // A file that cannot be opened or holds fewer than 8 bytes fails the read, so it gives false
    // without the comparison.
    return file.read(reinterpret_cast<char*>(head), 8) && std::equal(head, head + 8, kSignature);
}

}  // namespace

// The package as read in a child (installer_package_reading.hpp): this process never calls the
// database library, whose faults on a damaged package would end it.
struct InstallerDatabase::Handle {
    // Kept because the snapshot holds no streams: extractCabinet reads the package again, so the
    // file must still be at this path after opening.
    std::filesystem::path path;
    installer_reading::PackageSnapshot snapshot;
};

// This and the next three members are defined here because unique_ptr can delete a Handle only
// where the type is complete. A moved-from database holds a null handle_, which the other methods
// dereference, so it may only be assigned to or destroyed.
InstallerDatabase::InstallerDatabase(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
InstallerDatabase::InstallerDatabase(InstallerDatabase&&) noexcept = default;
InstallerDatabase& InstallerDatabase::operator=(InstallerDatabase&&) noexcept = default;
InstallerDatabase::~InstallerDatabase() = default;

Result<InstallerDatabase> InstallerDatabase::open(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code overload returns false instead of throwing, so a directory or an unreachable
    // path also ends here with code 2.
    if (!std::filesystem::is_regular_file(path, ec)) {
        return Status{2, "The package " + path.string() + " does not exist"};
    }
    // libmsi takes any file for a database and fails later; the signature check keeps a text
    // file or a truncated header from getting that far.
    if (!startsLikeADatabase(path)) {
        return Status{kPackageInvalid, "The package " + path.string() + " is not an installer database"};
    }
    auto snapshot = installer_reading::readPackage(path);
    if (!snapshot) return snapshot.status();
    auto handle = std::make_unique<Handle>();
    handle->path = path;
    handle->snapshot = std::move(*snapshot);
    InstallerDatabase opened(std::move(handle));
    // A database cut short opens but loses its tables: every package has a Property table.
    if (!opened.query(installer_queries::kProperties)) {
        return Status{kPackageInvalid, "The package " + path.string() + " has no readable Property table"};
    }
    return opened;
}

Result<std::vector<InstallerRow>> InstallerDatabase::query(std::string_view sql) const {
    const auto& queries = handle_->snapshot.queries;
    // The SQL text itself is the key, so it must match an entry of kAll character for character. A
    // listed query that failed in the child is found too, and its stored failure is what the
    // caller gets.
    const auto found = queries.find(sql);
    if (found == queries.end()) {
        return Status{kBadQuerySyntax,
                      "The query " + std::string(sql) + " is not one the installer reads when it opens a package"};
    }
    return found->second;
}

bool InstallerDatabase::hasTable(std::string_view table) const {
    const auto rows = query(installer_queries::kTables);
    if (!rows) return false;
    // The table name is the first column of kTables, compared with case; a null name is skipped
    // before it is dereferenced.
    return std::any_of(rows->begin(), rows->end(),
                       [&](const InstallerRow& row) { return !row.empty() && row[0] && *row[0] == table; });
}

std::string InstallerDatabase::property(std::string_view name) const {
    const auto rows = query(installer_queries::kProperties);
    if (!rows) return {};
    for (const InstallerRow& row : *rows) {
        // The first matching row wins. A null value comes back as an empty string, just as a
        // missing name does, so callers cannot tell the two apart.
        if (row.size() >= 2 && row[0] && *row[0] == name) return row[1] ? *row[1] : std::string();
    }
    return {};
}

Status InstallerDatabase::extractCabinet(std::string_view streamName, const std::filesystem::path& folder) const {
    const std::string name(streamName);
    // The result has two layers: a failed reading, and a successful one that found no such stream.
    // Both are checked before the double dereference below.
    auto read = installer_reading::readStream(handle_->path, name);
    if (!read) return read.status();
    if (!*read) return Status{kPackageInvalid, "The package has no cabinet " + name};
    const std::string& bytes = **read;
    // The cabinet's bytes stay alive in `read` while the cabinet reads them.
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(bytes.data(),
                                                                        static_cast<gssize>(bytes.size()), nullptr));
    ErrorHolder error;
    GObjectPtr<GCabCabinet> cabinet(gcab_cabinet_new());
    if (!gcab_cabinet_load(cabinet.get(), stream.get(), nullptr, &error.error)) {
        return Status{kPackageInvalid, "The package's cabinet " + name + " is damaged: " + error.message()};
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    GObjectPtr<GFile> target(g_file_new_for_path(folder.c_str()));
    if (!gcab_cabinet_extract_simple(cabinet.get(), target.get(), nullptr, nullptr, nullptr, &error.error)) {
        return Status{kPackageInvalid, "The package's cabinet " + name + " could not be unpacked: " +
                                                    error.message()};
    }
    return Status::success();
}

std::string InstallerDatabase::packageCode() const { return handle_->snapshot.packageCode; }

std::string readPackageProperty(const std::filesystem::path& package, std::string_view name) {
    // Each call reads the whole package in a new child process; for several properties, keep one
    // InstallerDatabase open instead.
    auto database = InstallerDatabase::open(package);
    return database ? database->property(name) : std::string();
}

}  // namespace platform
