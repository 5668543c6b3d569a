#include "platform/installer/installer_database.hpp"

#include <libgcab.h>
#include <libmsi.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace platform {

namespace {

constexpr std::uint32_t kPackageInvalid = ERROR_INSTALL_PACKAGE_INVALID;
constexpr std::uint32_t kBadQuerySyntax = ERROR_BAD_QUERY_SYNTAX;

template <typename T>
struct GObjectDeleter {
    void operator()(T* object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error != nullptr) g_error_free(error);
    }
    std::string message() const { return error != nullptr ? error->message : std::string("unknown failure"); }
};

// The compound-file signature every installer database starts with.
bool startsLikeADatabase(const std::filesystem::path& path) {
    static constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::ifstream file(path, std::ios::binary);
    unsigned char head[8] = {};
    return file.read(reinterpret_cast<char*>(head), 8) && std::equal(head, head + 8, kSignature);
}

// libmsi and the compound-file library under it trust the file's structure: one changed byte of
// a real package (its mini-sector size) makes them read through a wild pointer. A package is
// therefore first opened, and every table read, in a child process; the caller's process opens it
// only after that child has ended normally. A child the library crashed, or that hangs, says the
// package is damaged.
enum class TrialRead { Readable, Refused, Damaged, NotStarted };

[[noreturn]] void readEveryTableAndExit(const std::filesystem::path& path) {
    // The library's fault ends this child with its signal, whatever handlers the parent set.
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(signal, SIG_DFL);
    ::alarm(60);
    GError* error = nullptr;
    LibmsiDatabase* database = libmsi_database_new(path.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &error);
    if (database == nullptr) ::_exit(1);
    std::vector<std::string> tables;
    if (LibmsiQuery* names = libmsi_query_new(database, "SELECT `Name` FROM `_Tables`", &error)) {
        if (libmsi_query_execute(names, nullptr, &error)) {
            while (LibmsiRecord* record = libmsi_query_fetch(names, &error)) {
                if (gchar* name = libmsi_record_get_string(record, 1)) {
                    tables.emplace_back(name);
                    g_free(name);
                }
                g_object_unref(record);
            }
        }
        g_object_unref(names);
    }
    for (const std::string& table : tables) {
        if (table.find('`') != std::string::npos) continue;
        const std::string sql = "SELECT * FROM `" + table + "`";
        LibmsiQuery* query = libmsi_query_new(database, sql.c_str(), &error);
        if (query == nullptr) continue;
        if (libmsi_query_execute(query, nullptr, &error)) {
            while (LibmsiRecord* record = libmsi_query_fetch(query, &error)) {
                const guint count = libmsi_record_get_field_count(record);
                for (guint field = 1; field <= count; ++field)
                    if (!libmsi_record_is_null(record, field)) g_free(libmsi_record_get_string(record, field));
                g_object_unref(record);
            }
        }
        g_object_unref(query);
    }
    ::_exit(0);
}

TrialRead readInAChild(const std::filesystem::path& path) {
    const pid_t child = ::fork();
    if (child < 0) return TrialRead::NotStarted;
    if (child == 0) readEveryTableAndExit(path);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return TrialRead::NotStarted;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return TrialRead::Readable;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 1) return TrialRead::Refused;
    return TrialRead::Damaged;
}

}  // namespace

struct InstallerDatabase::Handle {
    GObjectPtr<LibmsiDatabase> database;
};

InstallerDatabase::InstallerDatabase(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
InstallerDatabase::InstallerDatabase(InstallerDatabase&&) noexcept = default;
InstallerDatabase& InstallerDatabase::operator=(InstallerDatabase&&) noexcept = default;
InstallerDatabase::~InstallerDatabase() = default;

Result<InstallerDatabase> InstallerDatabase::open(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return Status{2, "The package " + path.string() + " does not exist"};
    }
    // libmsi takes any file for a database and fails later; the signature check keeps a text
    // file or a truncated header from getting that far.
    if (!startsLikeADatabase(path)) {
        return Status{kPackageInvalid, "The package " + path.string() + " is not an installer database"};
    }
    switch (readInAChild(path)) {
        case TrialRead::Readable:
        case TrialRead::Refused: break;  // opened here below, which gives the library's reason
        case TrialRead::Damaged:
            return Status{kPackageInvalid, "The installation package " + path.string() +
                                               " is damaged: reading it made the installer database library fail"};
        case TrialRead::NotStarted:
            return Status{ERROR_NOT_ENOUGH_MEMORY, "The package " + path.string() +
                                                       " could not be checked: no process could be started to read it"};
    }
    ErrorHolder error;
    GObjectPtr<LibmsiDatabase> database(
        libmsi_database_new(path.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &error.error));
    if (!database) {
        return Status{kPackageInvalid, "The package " + path.string() + " could not be opened: " +
                                                    error.message()};
    }
    auto handle = std::make_unique<Handle>();
    handle->database = std::move(database);
    InstallerDatabase opened(std::move(handle));
    // A database cut short opens but loses its tables: every package has a Property table.
    if (!opened.query("SELECT `Property` FROM `Property`")) {
        return Status{kPackageInvalid, "The package " + path.string() + " has no readable Property table"};
    }
    return opened;
}

Result<std::vector<InstallerRow>> InstallerDatabase::query(std::string_view sql) const {
    ErrorHolder error;
    const std::string text(sql);
    GObjectPtr<LibmsiQuery> query(libmsi_query_new(handle_->database.get(), text.c_str(), &error.error));
    if (!query || !libmsi_query_execute(query.get(), nullptr, &error.error)) {
        return Status{kBadQuerySyntax, "Query failed: " + text + ": " + error.message()};
    }
    std::vector<InstallerRow> rows;
    for (;;) {
        ErrorHolder fetchError;
        GObjectPtr<LibmsiRecord> record(libmsi_query_fetch(query.get(), &fetchError.error));
        if (!record) break;  // no more rows
        const guint count = libmsi_record_get_field_count(record.get());
        InstallerRow row;
        for (guint field = 1; field <= count; ++field) {
            if (libmsi_record_is_null(record.get(), field)) {
                row.emplace_back();
                continue;
            }
            gchar* value = libmsi_record_get_string(record.get(), field);
            row.emplace_back(value != nullptr ? value : "");
            g_free(value);
        }
        rows.push_back(std::move(row));
    }
    libmsi_query_close(query.get(), nullptr);
    return rows;
}

bool InstallerDatabase::hasTable(std::string_view table) const {
    const auto rows = query("SELECT `Name` FROM `_Tables` WHERE `Name` = '" + std::string(table) + "'");
    return rows && !rows->empty();
}

std::string InstallerDatabase::property(std::string_view name) const {
    // Property names are identifiers; anything else cannot be in the table and is not queried.
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.') return {};
    }
    const auto rows = query("SELECT `Value` FROM `Property` WHERE `Property` = '" + std::string(name) + "'");
    if (!rows || rows->empty() || rows->front().empty() || !rows->front()[0]) return {};
    return *rows->front()[0];
}

Status InstallerDatabase::extractCabinet(std::string_view streamName, const std::filesystem::path& folder) const {
    const std::string name(streamName);
    for (char c : name) {
        if (c == '\'') return Status{kPackageInvalid, "Bad cabinet name " + name};
    }
    ErrorHolder error;
    GObjectPtr<LibmsiQuery> query(libmsi_query_new(
        handle_->database.get(), ("SELECT `Name`, `Data` FROM `_Streams` WHERE `Name` = '" + name + "'").c_str(),
        &error.error));
    if (!query || !libmsi_query_execute(query.get(), nullptr, &error.error)) {
        return Status{kPackageInvalid, "The package's cabinet " + name + " cannot be read"};
    }
    GObjectPtr<LibmsiRecord> record(libmsi_query_fetch(query.get(), nullptr));
    libmsi_query_close(query.get(), nullptr);
    if (!record) return Status{kPackageInvalid, "The package has no cabinet " + name};
    GObjectPtr<GInputStream> stream(libmsi_record_get_stream(record.get(), 2));
    if (!stream) return Status{kPackageInvalid, "The package's cabinet " + name + " cannot be read"};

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

std::string InstallerDatabase::packageCode() const {
    ErrorHolder error;
    GObjectPtr<LibmsiSummaryInfo> info(libmsi_summary_info_new(handle_->database.get(), 0, &error.error));
    if (!info) return {};
    const gchar* code = libmsi_summary_info_get_string(info.get(), LIBMSI_PROPERTY_UUID, nullptr);
    return code != nullptr ? code : "";
}

std::string readPackageProperty(const std::filesystem::path& package, std::string_view name) {
    auto database = InstallerDatabase::open(package);
    return database ? database->property(name) : std::string();
}

}  // namespace platform
