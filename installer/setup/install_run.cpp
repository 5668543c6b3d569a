/*
 * Carries an installation from the packed resource to a result code. unpackInstallerPackage writes
 * the package to the work folder, reads its identity and posts to the window; runInstallThread,
 * started later on another thread, relies on those results and calls installPackage. While that
 * call runs, Windows Installer's messages pass through installerUiHandler into InstallProgress and
 * the callbacks, which leave text and fractions in SetupState under sharedMutex for the window to
 * copy. Questions block the install thread until the window answers them.
 */
#include "install_run.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/installer/installer_database.hpp"
#include "platform/local_time.hpp"
#include "platform/module_resources.hpp"
#include "platform/process.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace zemb::setup {

namespace {

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string fixed(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", seconds);
    return text;
}

}  // namespace

// The window, unpack and install threads all write here, and logMutex keeps their lines whole. It
// takes no other lock, which is why runInstallThread may call it while holding sharedMutex; taking
// that mutex in here would deadlock. With no open log the line is dropped.
void setupLog(SetupState& state, const std::string& line) {
    std::lock_guard lock(state.logMutex);
    if (!state.setupLog.isOpen()) return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    platform::toLocalCalendar(seconds, local);
    char prefix[96];
    std::snprintf(prefix, sizeof prefix, "%04u-%02u-%02u %02u:%02u:%02u.%03u +%.2fs ",
                  static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_mon + 1),
                  static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                  static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
                  static_cast<unsigned>(milliseconds), secondsSince(state.processStart));
    (void)state.setupLog.write(std::string(prefix) + line + "\n");
}

// ---------------------------------------------------------------------------------------------
// Progress
// ---------------------------------------------------------------------------------------------

void InstallProgress::apply(int type, std::int64_t field2, std::int64_t field3, std::int64_t field4) {
    switch (type) {
        case 0: {  // reset: the script phase fills the first tenth, execution the rest, rollback empties
            // Read before done and total change, so the new range begins where the bar stands now
            // and a reset causes no jump back. It is 0 before the first reset.
            const double current = fraction().value_or(0.0);
            if (field3 != 0) {
                // Rollback runs the bar down from its present place: from 0.55, half of the ticks
                // leave 0.275 and all of them 0.
                rangeStart = current;
                rangeEnd = 0.0;
            } else if (field4 == 1 && current < 0.1) {
                // A script phase that arrives once the bar has reached 0.1 takes the branch below
                // instead, since a range ending at 0.1 would pull the bar back.
                rangeStart = current;
                rangeEnd = 0.1;
            } else {
                // From a range starting at 0.1 with a total of 200, 50 ticks give 0.1 + 0.9 * 50 /
                // 200 = 0.325.
                rangeStart = std::max(current, 0.1);
                rangeEnd = 1.0;
            }
            done = 0;
            total = std::max<std::int64_t>(field2, 0);
            active = true;
            break;
        }
        case 1:
            ticksPerActionData = field2;
            incrementOnActionData = field3 == 1;
            break;
        case 2:
            // Clamped at both ends, so ticks beyond the total hold the bar at the range's end and
            // a negative step cannot pass its start. Ignored before a reset or with a total of 0.
            if (active && total > 0) done = std::clamp<std::int64_t>(done + field2, 0, total);
            break;
        case 3:
            // The total grows while done stays, so the share done shrinks until more ticks arrive:
            // 50 of 100 becomes 50 of 200. A negative amount adds nothing.
            total += std::max<std::int64_t>(field2, 0);
            break;
        default:
            break;
    }
}

// Counts one action data message as ticksPerActionData ticks, if the last type 1 record asked for
// that. With a step of 5 and a total of 12, three messages give 5, 10 and 12.
void InstallProgress::actionData() {
    if (incrementOnActionData && active && total > 0) done = std::clamp<std::int64_t>(done + ticksPerActionData, 0, total);
}

std::optional<double> InstallProgress::fraction() const {
    // Before the first reset there is no position at all, which the window shows as a marquee.
    if (!active) return std::nullopt;
    if (total <= 0) return rangeStart;
    return rangeStart + (rangeEnd - rangeStart) * static_cast<double>(done) / static_cast<double>(total);
}

// ---------------------------------------------------------------------------------------------
// The message handler
// ---------------------------------------------------------------------------------------------

int installerUiHandler(InstallUiContext& context, std::uint32_t messageType, const platform::InstallerRecord& record) {
    const InstallCallbacks& callbacks = *context.callbacks;
    // The top byte is the kind of message; the low four bits, used further down, are its button
    // set.
    const std::uint32_t kind = messageType & 0xFF000000u;
    const auto ask = [&](const std::string& text, unsigned style) {
        return callbacks.ask ? callbacks.ask(text, style) : 0;
    };
    const auto continuing = [&] {
        // This is where a cancel takes hold: the flag is looked at when a step, data or progress
        // message arrives, and IDCANCEL makes Windows Installer stop.
        return callbacks.isCancelRequested && callbacks.isCancelRequested() ? platform::IDCANCEL : platform::IDOK;
    };
    const auto publish = [&] {
        if (const auto f = context.progress.fraction(); f && callbacks.onProgress) callbacks.onProgress(*f);
    };
    switch (kind) {
        case platform::INSTALLMESSAGE_FILESINUSE: {
            std::string text = "These programs are using files that need updating:";
            // Names are taken from every second field starting at 2, so of five fields 2 and 4 are
            // listed; empty ones are left out.
            for (std::size_t field = 2; field <= record.fieldCount(); field += 2) {
                if (!record.string(field).empty()) text += "\n    " + record.string(field);
            }
            text += "\n\nClose them, then choose Try Again. Continue installs anyway; a restart then finishes it.";
            const int answer = ask(text, 0x36);
            // Try Again (10) and Continue (11) are translated for Windows Installer. Any other
            // answer, including the 0 of a missing callback, cancels.
            return answer == 10 ? platform::IDRETRY : (answer == 11 ? platform::IDIGNORE : platform::IDCANCEL);
        }
        case platform::INSTALLMESSAGE_FATALEXIT:
        case platform::INSTALLMESSAGE_ERROR:
        case platform::INSTALLMESSAGE_WARNING:
        case platform::INSTALLMESSAGE_USER:
        case platform::INSTALLMESSAGE_OUTOFDISKSPACE: {
            const std::string text = platform::formatInstallerRecord(record);
            if (text.empty()) return 0;
            const unsigned icon = kind == platform::INSTALLMESSAGE_WARNING ? 0x30 : 0x10;
            // The message's own button set is kept, so the pressed button's number can go straight
            // back to Windows Installer. A warning with set 4 asks with style 0x34.
            return ask(text, icon | (messageType & 0xF));
        }
        case platform::INSTALLMESSAGE_ACTIONSTART: {
            const std::string text = record.string(2).empty() ? record.string(1) : record.string(2);
            if (callbacks.onActionText) callbacks.onActionText(text);
            return continuing();
        }
        case platform::INSTALLMESSAGE_ACTIONDATA:
            context.progress.actionData();
            publish();
            return continuing();
        case platform::INSTALLMESSAGE_PROGRESS:
            context.progress.apply(record.integer(1), record.integer(2), record.integer(3), record.integer(4));
            publish();
            return continuing();
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// The install call
// ---------------------------------------------------------------------------------------------

std::uint32_t installPackage(const std::filesystem::path& package, const std::string& commandLine,
                             const std::filesystem::path& logFile, const InstallCallbacks& callbacks) {
    // Lives outside the retry loop, so progress carries over between attempts. It holds only a
    // pointer to the callbacks, which must therefore last until this function returns.
    InstallUiContext context;
    context.callbacks = &callbacks;
    platform::InstallerUi ui;
    ui.level = platform::INSTALLUILEVEL_NONE;
    ui.filter = 0x7AF;
    ui.handler = [&context](std::uint32_t type, const platform::InstallerRecord& record) {
        return installerUiHandler(context, type, record);
    };
    const auto start = Clock::now();
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(package, ec);
    for (;;) {
        const std::uint32_t answer = platform::installProduct(absolute, commandLine, ui, logFile);
        const double waited = secondsSince(start);
        // Only the already-running answer is tried again, and only for 1800 seconds, half an hour.
        // The time is checked after the attempt, so at least one is made.
        if (answer != platform::ERROR_INSTALL_ALREADY_RUNNING || waited >= 1800.0) return answer;
        if (callbacks.onWaitingForInstaller) callbacks.onWaitingForInstaller(waited);
        // Twenty naps of 250 ms make a pause of 5 seconds between attempts, while a cancel is
        // noticed within about a quarter of a second.
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            if (callbacks.isCancelRequested && callbacks.isCancelRequested()) return platform::ERROR_INSTALL_USEREXIT;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The package and the installed products
// ---------------------------------------------------------------------------------------------

std::optional<PackageProperties> readPackageProperties(const std::filesystem::path& package) {
    auto database = platform::InstallerDatabase::open(package);
    if (!database) return std::nullopt;
    PackageProperties properties{database->property("ProductCode"), database->property("UpgradeCode"),
                                 database->property("ProductName"), database->property("ProductVersion")};
    // Without a product code there is no way to ask whether the product is installed, so the
    // package counts as unreadable.
    if (properties.productCode.empty()) return std::nullopt;
    return properties;
}

bool isProductInstalled(const std::string& productCode) {
    // Any other state gives false, and the package is then run as a first install rather than a
    // reinstall.
    return platform::queryProductState(productCode) == platform::INSTALLSTATE_DEFAULT;
}

std::optional<std::string> findRelatedInstallLocation(const std::string& upgradeCode) {
    for (const auto& code : platform::relatedProducts(upgradeCode)) {
        auto location = platform::productInfo(code, "InstallLocation");
        if (location && !location->empty()) return *location;
    }
    return std::nullopt;
}

std::string buildInstallCommandLine(bool desktopShortcut, bool reinstall) {
    std::string line = desktopShortcut ? "DESKTOPSHORTCUT=1" : "DESKTOPSHORTCUT=0";
    // Keeps Windows Installer from restarting the PC by itself; a restart that is needed comes
    // back as result 3010.
    line += " REBOOT=ReallySuppress";
    // Running the package of a product that is already installed would otherwise leave its files
    // as they are. The v in the mode takes them from this package and replaces the cached one.
    if (reinstall) line += " REINSTALL=ALL REINSTALLMODE=vomus";
    return line;
}

std::string formatElapsed(double seconds) {
    // Zero, negative and not-a-number inputs fail the comparison and give 0. 59.9 becomes "59 s"
    // and 125 becomes "2 min 05 s".
    const long whole = seconds > 0 ? static_cast<long>(seconds) : 0;
    char text[48];
    if (whole < 60) std::snprintf(text, sizeof text, "%ld s", whole);
    else std::snprintf(text, sizeof text, "%ld min %02ld s", whole / 60, whole % 60);
    return text;
}

// ---------------------------------------------------------------------------------------------
// The two threads
// ---------------------------------------------------------------------------------------------

void unpackInstallerPackage(SetupState& state) {
    setupLog(state, "unpacking the package");
    const auto bytes = platform::loadModuleResource(kPackageResource).value_or(std::vector<std::uint8_t>{});
    state.packagePath = state.workFolder / (std::string("Zembroline-") + kSetupVersion + "-x64.msi");
    // With no work folder the path above is a bare file name; this branch keeps the package from
    // being written to the current folder.
    if (state.workFolder.empty()) {
        state.unpackError = "The installer could not be unpacked: no private temporary folder could be made.";
    } else {
        // Placed by a rename of a file made afresh, so a link planted at the name is replaced,
        // never written through.
        const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (bytes.empty() || !platform::replaceFileAtomically(state.packagePath, content).ok()) {
            state.unpackError = "The installer could not be unpacked to " + state.workFolder.string() + ".";
        }
    }
    if (state.unpackError.empty()) {
        state.packageProperties = readPackageProperties(state.packagePath);
        if (!state.packageProperties) state.unpackError = "The installer's package could not be opened.";
    }
    setupLog(state, state.unpackError.empty() ? "package ready (" + std::to_string(bytes.size()) + " bytes)"
                                              : "package failed: " + state.unpackError);
    // Set after the path, properties and error, because the window may read those once it sees the
    // flag. It must also precede the post: the window answers that message with
    // startInstallThread, which gives up while the flag is false.
    state.packageReady = true;
    if (state.post) state.post(kPackageUnpackedMessage, 0);
}

void runInstallThread(SetupState& state, bool desktopShortcut) {
    // Needs packageProperties to be filled; startInstallThread ensures that by testing
    // packageReady and unpackError first.
    const bool reinstall = isProductInstalled(state.packageProperties->productCode);
    const std::string commandLine = buildInstallCommandLine(desktopShortcut, reinstall);
    setupLog(state, "Windows Installer started: " + commandLine);

    InstallCallbacks callbacks;
    callbacks.onActionText = [&state](const std::string& text) {
        {
            std::lock_guard lock(state.sharedMutex);
            if (!state.activitySeen) {
                setupLog(state, "first step after " + fixed(secondsSince(state.installStart)) + " s");
            }
            if (!text.empty()) state.actionText = text;
            state.lastActivity = Clock::now();
            state.activitySeen = true;
            state.waitingForOtherInstall = false;
        }
        setupLog(state, "step: " + text);
    };
    callbacks.onProgress = [&state](double fraction) {
        std::lock_guard lock(state.sharedMutex);
        state.progress = fraction;
        state.lastActivity = Clock::now();
        state.activitySeen = true;
    };
    callbacks.ask = [&state](const std::string& text, unsigned style) {
        setupLog(state, "asked: " + text);
        std::unique_lock lock(state.questionMutex);
        state.question = PendingQuestion{text, style, std::nullopt};
        // Waiting releases the mutex, which lets the window store the answer; the predicate sends
        // a wake-up without one back to sleep.
        state.questionAnswered.wait(lock, [&] { return state.question && state.question->answer; });
        const int answer = *state.question->answer;
        state.question.reset();
        return answer;
    };
    callbacks.onWaitingForInstaller = [&state](double seconds) {
        {
            std::lock_guard lock(state.sharedMutex);
            state.waitingForOtherInstall = true;
        }
        setupLog(state, "another installation is running; waited " + std::to_string(static_cast<long>(seconds)) + " s");
    };
    callbacks.isCancelRequested = [&state] { return state.cancelRequested.load(); };

    const std::uint32_t result = installPackage(state.packagePath, commandLine, state.logFolder / "install.log", callbacks);
    setupLog(state, "Windows Installer finished: result " + std::to_string(result) + " after " +
                        fixed(secondsSince(state.installStart)) + " s");
    // Last act of the thread, because the window joins it on receiving this message.
    if (state.post) state.post(kInstallFinishedMessage, result);
}

}  // namespace zemb::setup
