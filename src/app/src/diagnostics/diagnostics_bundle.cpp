#include "diagnostics/diagnostics_bundle.hpp"

#include "diagnostics/diagnostics_info.hpp"
#include "diagnostics/zip_writer.hpp"
#include "logging/logger.hpp"
#include "storage/json_files.hpp"
#include "storage/storage_locations.hpp"

namespace zemb::diagnostics {

namespace {

constexpr std::string_view kTag = "diagnostics";

ZipArchiveResult writeBundle(const std::filesystem::path& zipPath, const std::vector<PreviousSession>& sessions,
                             std::string_view extra) {
    const std::string summary = writeSummary(sessions, extra);
    return writeZipArchive(zipPath, {{logsFolder(), "app"}, {machineLogsFolder(), "tallomir"}}, summary,
                           {kBundlePerFileBytes, kBundleTotalBytes});
}

}  // namespace

std::string writeSummary(const std::vector<PreviousSession>& sessions, std::string_view extra) {
    std::string text = "Zembroline diagnostics, written " + logging::timestampNow() + "\n\n";
    text += buildDescription() + "\n";
    text += windowsVersionText() + "\n";
    text += "Executable: " + pathToUtf8(executablePath()) + " (built " + buildTimeText() + ")\n";
    text += "Runtime root: " + pathToUtf8(storage::currentLocations().runtimeRoot) + "\n";
    text += "Tallomir logs: " + pathToUtf8(machineLogsFolder()) + "\n\n";
    if (sessions.empty()) text += "Previous session: ended normally.\n";
    for (const auto& s : sessions) {
        text +=
            "Previous session (started " + s.startedAt + ", pid " + std::to_string(s.pid) + ") did not end normally: ";
        if (s.crashDump)
            text += "it crashed; dump " + pathToUtf8(s.crashDump->filename()) + "\n";
        else
            text += "no crash dump, so it was ended from outside or hung.\n";
    }
    if (!extra.empty()) {
        text += "\n";
        text += extra;
        if (extra.back() != '\n') text += "\n";
    }
    text += "\nFolders in this zip:\n";
    text += "  app/       " + pathToUtf8(logsFolder()) + " (app log, applies, crash dumps, ZIRK)\n";
    text += "  tallomir/  " + pathToUtf8(machineLogsFolder()) + " (configurator trace, APO log)\n";
    return text;
}

DiagnosticsSaveResult saveDiagnostics(const std::vector<PreviousSession>& sessions, std::string_view extra) {
    DiagnosticsSaveResult result;
    result.path = bundleFolder() / ("Zembroline-diagnostics-" + logging::fileStamp() + ".zip");
    logging::write(LogLevel::Info, kTag, "Saving diagnostics to " + pathToUtf8(result.path));

    const auto archive = writeBundle(result.path, sessions, extra);
    result.ok = archive.ok;
    if (archive.ok) {
        result.message = "Diagnostics saved: " + pathToUtf8(result.path.filename()) + " (" +
                         std::to_string(archive.filesAdded) + " files)";
    } else {
        result.message = "Could not save diagnostics: " + archive.error;
    }
    logging::write(result.ok ? LogLevel::Info : LogLevel::Error, kTag, result.message);
    return result;
}

bool writeDiagnosticsZip(const std::vector<PreviousSession>& sessions, std::string_view extra,
                         const std::filesystem::path& zipPath, std::string& error) {
    const auto archive = writeBundle(zipPath, sessions, extra);
    if (!archive.ok) error = archive.error;
    return archive.ok;
}

std::filesystem::path folderToShow(const std::filesystem::path& file) { return file.parent_path(); }

std::filesystem::path preparedLogFolder() {
    std::error_code ec;
    std::filesystem::create_directories(logsFolder(), ec);
    return logsFolder();
}

}  // namespace zemb::diagnostics
