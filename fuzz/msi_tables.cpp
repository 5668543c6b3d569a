// Installation packages as the setup program and the Windows Installer stand-in read them: the
// package's properties, the tables the installation runs, and the conditions written in them.
// A first byte that is even makes the rest a package file; odd, a condition text.
//
// The product reads a package in a new start of its own program (the reader), so that the
// database library's faults on a damaged package end that process only. Starting this instrumented
// program costs a quarter of a second or more here, most of each package's time; so here the
// reader is a fork of this process that runs the same reading (the library, the answer it writes,
// its address-space limit). Everything else is the product's own path: the answer read back and
// checked, the queries, the conditions, the cabinets unpacked. The library's faults stay contained
// in the fork as in the product and are not findings; what the fork runs is not seen by the
// coverage feedback, as it was not in a started reader either.
#include "fuzz_input.hpp"
#include "platform/installer/installer_conditions.hpp"
#include "platform/installer/installer_database.hpp"
#include "platform/installer/installer_package_reading.hpp"
#include "platform/installer/installer_queries.hpp"

#include <csignal>
#include <cstdint>
#include <optional>

#include <glib.h>
#include <sanitizer/lsan_interface.h>
#include <unistd.h>

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define ZEMB_FUZZ_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEMB_FUZZ_LEAK_CHECK 1
#endif
#endif

// Allocations made while one lives are not reported as leaks (with AddressSanitizer only).
struct LeakCheckPause {
#ifdef ZEMB_FUZZ_LEAK_CHECK
    LeakCheckPause() { __lsan_disable(); }
    ~LeakCheckPause() { __lsan_enable(); }
#endif
};

pid_t forkReader(const std::filesystem::path& path, const std::optional<std::string>& stream, int out) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    // A reader that hangs ends by its own alarm, not as a timeout of the driver's input.
    ::signal(SIGALRM, SIG_DFL);
    platform::installer_reading::answerAsReader(path, stream, out);
}

// The reader forked for each package, and the libraries' log kept quiet: they log every damaged
// structure they meet, a tenth of a reader's time; a sanitizer's report prints anyway.
void prepareReaders() {
    g_log_set_writer_func([](GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; },
                          nullptr, nullptr);
    platform::installer_reading::setReaderStart(forkReader);
}

std::string propertyOf(std::string_view name) {
    if (name == "VersionNT64") return "603";
    if (name == "Installed") return "";
    if (name == "ProductName") return "Zembroline";
    if (name == "REINSTALL") return "ALL";
    return {};
}

void readPackage(std::string_view bytes) {
    const auto path = zemb::fuzz::writeScratchFile("package.msi", bytes);
    // The database library keeps a few bytes of a damaged string pool it could not convert (inside
    // libmsi_database_new, once per package opened): not ours to free. The leak check cannot name
    // the library (its frames have no frame pointers), so what the opening allocates is not checked.
    std::optional<platform::Result<platform::InstallerDatabase>> opened;
    {
        [[maybe_unused]] const LeakCheckPause pause;
        opened.emplace(platform::InstallerDatabase::open(path));
    }
    auto& database = *opened;
    if (!database) return;
    for (const char* name : {"ProductCode", "UpgradeCode", "ProductName", "ProductVersion", "Manufacturer"})
        (void)database->property(name);
    (void)database->packageCode();
    for (const char* table : {"File", "Media", "Shortcut", "Registry"}) (void)database->hasTable(table);
    // Every query the installation runs, each condition column evaluated as the session would,
    // and the embedded cabinets the Media table names unpacked.
    for (std::string_view sql : platform::installer_queries::kAll) {
        const auto rows = database->query(sql);
        if (!rows) continue;
        for (const auto& row : *rows)
            for (const auto& cell : row)
                if (cell) (void)platform::evaluateInstallerCondition(*cell, propertyOf);
        if (sql != platform::installer_queries::kMedia) continue;
        for (const auto& row : *rows)
            if (!row.empty() && row[0] && row[0]->starts_with('#'))
                (void)database->extractCabinet(row[0]->substr(1), zemb::fuzz::scratchFolder() / "cabinet");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    [[maybe_unused]] static const bool prepared = (prepareReaders(), true);
    if (size == 0) return 0;
    const std::string_view rest = zemb::fuzz::asText(data + 1, size - 1);
    if (data[0] % 2 == 0) readPackage(rest);
    else (void)platform::evaluateInstallerCondition(rest, propertyOf);
    return 0;
}
