// The Windows Installer stand-in running the suite's package on a sandbox machine: a fresh
// install, repair, upgrade, refusal of a downgrade, removal with the configurator's cleanup,
// rollback after a failing action or a cancel, relaunch after an update, a busy installer and
// packages that must be refused.
#include "installer_test_support.hpp"

#include "platform/faults.hpp"
#include "platform/files_in_use.hpp"
#include "platform/files.hpp"
#include "platform/installed_products.hpp"
#include "platform/installer/installer_database.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/restart_operations.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <nlohmann/json.hpp>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace zemb::test;
using namespace std::chrono_literals;

constexpr std::size_t kPackageFiles = 24;

std::optional<std::uint32_t> installerDword(const std::string& name) {
    auto key = platform::openRegistryKey(platform::RegistryHive::CurrentUser, "Software\\Zembroline\\Installer",
                                         platform::KEY_QUERY_VALUE);
    if (!key) return std::nullopt;
    std::uint32_t type = 0, value = 0, size = 4;
    if (!platform::queryRegistryValue(*key, name, type, reinterpret_cast<std::uint8_t*>(&value), size)) return std::nullopt;
    return value;
}

std::size_t filesUnder(const fs::path& folder) {
    std::error_code ec;
    std::size_t count = 0;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file()) ++count;
    }
    return count;
}

std::string readText(const fs::path& path) {
    auto text = platform::readFile(path);
    return text ? *text : std::string();
}

// Waits for a line from a program the installer started without waiting for it.
bool waitForLine(const fs::path& log, const std::string& line, std::chrono::seconds limit) {
    for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
        if (readText(log).find(line) != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class WindowsInstaller : public SandboxMachine {
protected:
    std::uint32_t install(const std::string& version, const std::string& commandLine = "DESKTOPSHORTCUT=1 REBOOT=ReallySuppress",
                          int level = platform::INSTALLUILEVEL_NONE) {
        return platform::installProduct(smallPackage(version), commandLine, recorder_.ui(level), folder_ / "install.log");
    }
    void expectNothingInstalled() {
        EXPECT_FALSE(fs::exists(installFolder())) << "files left: " << filesUnder(installFolder());
        EXPECT_FALSE(fs::exists(desktopShortcut()));
        EXPECT_FALSE(fs::exists(startMenuShortcut()));
        EXPECT_FALSE(installerDword("StartMenuShortcut"));
        EXPECT_FALSE(installerDword("DesktopShortcut"));
        EXPECT_TRUE(platform::installedProducts().empty());
    }
    MessageRecorder recorder_;
};

TEST_F(WindowsInstaller, AFreshInstallLaysTheFilesShortcutsAndRegistration) {
    ASSERT_EQ(install("1.0.4"), 0u) << readText(folder_ / "install.log");

    EXPECT_EQ(filesUnder(installFolder()), kPackageFiles);
    for (const char* file : {"Zembroline.exe", "TallomirEndpointConfigurator.exe", "TallomirAPO.dll", "LICENSE.rtf",
                             "assets/content/bootstrap.json", "assets/fonts/NotoSans-VariableFont_wdth,wght.ttf",
                             "licenses/pitch/SoundTouch-LICENSE.txt", "assets/convolution/small-room-demo.wav"}) {
        EXPECT_TRUE(fs::is_regular_file(installFolder() / file)) << file;
    }
    struct stat info {};
    ASSERT_EQ(::stat((installFolder() / "Zembroline.exe").c_str(), &info), 0);
    EXPECT_NE(info.st_mode & S_IXUSR, 0u);
    EXPECT_NE(readText(desktopShortcut()).find("Exec=" + (installFolder() / "Zembroline.exe").string()),
              std::string::npos);
    EXPECT_TRUE(fs::exists(startMenuShortcut()));
    EXPECT_EQ(installerDword("StartMenuShortcut"), 1u);
    EXPECT_EQ(installerDword("DesktopShortcut"), 1u);

    EXPECT_EQ(platform::queryProductState(kProductCode104), platform::INSTALLSTATE_DEFAULT);
    EXPECT_EQ(platform::relatedProducts(kUpgradeCode), std::vector<std::string>{kProductCode104});
    auto location = platform::productInfo(kProductCode104, "InstallLocation");
    ASSERT_TRUE(location);
    EXPECT_EQ(fs::path(*location).lexically_normal(), (installFolder() / "").lexically_normal());
    EXPECT_EQ(platform::productInfo(kProductCode104, "VersionString").value(), "1.0.4");

    // The interface heard the actions, one action-data line per file and a bar that fills.
    const auto starts = recorder_.texts(platform::INSTALLMESSAGE_ACTIONSTART);
    EXPECT_NE(std::find_if(starts.begin(), starts.end(),
                           [](const std::string& t) { return t.find("InstallFiles. Copying new files") != std::string::npos; }),
              starts.end());
    EXPECT_EQ(recorder_.texts(platform::INSTALLMESSAGE_ACTIONDATA).size(), kPackageFiles);
    EXPECT_FALSE(recorder_.texts(platform::INSTALLMESSAGE_PROGRESS).empty());
    EXPECT_TRUE(recorder_.texts(platform::INSTALLMESSAGE_ERROR).empty());
    EXPECT_NE(readText(folder_ / "install.log").find("Installation completed successfully"), std::string::npos);
    EXPECT_FALSE(platform::windowsInstallerBusy());
}

// The package reader's variables in msiexec's environment (set by anyone who starts it) make it
// neither answer as a reader nor hand them on: it installs as asked.
TEST_F(WindowsInstaller, MsiexecStartedWithThePackageReadersVariablesInstallsAsAsked) {
    const std::string package = smallPackage("1.0.3").string();
    auto child = platform::spawnProcess({.program = ZEMB_MSIEXEC,
                                         .arguments = {"/i", package, "/qn", "DESKTOPSHORTCUT=0"},
                                         .environment = {{"ZEMB_PACKAGE_READER_FD", "1"},
                                                         {"ZEMB_PACKAGE_READER_PATH", package},
                                                         {"ZEMB_PACKAGE_READER_STREAM", "Binary.Icon"}}});
    ASSERT_TRUE(child) << child.status().message;
    const auto ended = child->waitForExit();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, 0);
    EXPECT_EQ(platform::queryProductState(kProductCode103), platform::INSTALLSTATE_DEFAULT);
    EXPECT_TRUE(fs::is_regular_file(installFolder() / "Zembroline.exe"));
}

TEST_F(WindowsInstaller, AClearedShortcutBoxInstallsNoDesktopShortcutAndARerunRepairs) {
    ASSERT_EQ(install("1.0.4", "DESKTOPSHORTCUT=0 REBOOT=ReallySuppress"), 0u);
    EXPECT_FALSE(fs::exists(desktopShortcut()));
    EXPECT_FALSE(installerDword("DesktopShortcut"));
    EXPECT_TRUE(fs::exists(startMenuShortcut()));

    // The same version again, as the setup program runs it: a repair that puts back a lost file.
    fs::remove(installFolder() / "LICENSE.rtf");
    ASSERT_EQ(install("1.0.4", "DESKTOPSHORTCUT=0 REBOOT=ReallySuppress REINSTALL=ALL REINSTALLMODE=vomus"), 0u);
    EXPECT_TRUE(fs::exists(installFolder() / "LICENSE.rtf"));
    EXPECT_EQ(platform::installedProducts().size(), 1u);
}

TEST_F(WindowsInstaller, AnUpgradeRemovesTheOlderVersionWithoutItsCleanupAndKeepsDocuments) {
    ASSERT_EQ(install("1.0.3"), 0u);
    fs::create_directories(folder_ / "documents" / "Zembroline");
    std::ofstream(folder_ / "documents" / "Zembroline" / "preset.json") << "{\"mine\": true}";
    std::ofstream(installFolder() / "written-later.txt") << "a file the program wrote";

    ASSERT_EQ(install("1.0.4"), 0u) << readText(folder_ / "install.log");
    EXPECT_EQ(platform::queryProductState(kProductCode103), platform::INSTALLSTATE_UNKNOWN) << readText(folder_ / "install.log");
    EXPECT_EQ(platform::queryProductState(kProductCode104), platform::INSTALLSTATE_DEFAULT);
    EXPECT_EQ(platform::relatedProducts(kUpgradeCode).size(), 1u);
    EXPECT_EQ(filesUnder(installFolder()), kPackageFiles + 1);
    EXPECT_EQ(readText(programsRunLog()).find("--uninstall-cleanup"), std::string::npos);
    EXPECT_EQ(readText(folder_ / "documents" / "Zembroline" / "preset.json"), "{\"mine\": true}");
}

TEST_F(WindowsInstaller, ANewerInstalledVersionIsNotReplaced) {
    ASSERT_EQ(install("1.0.5"), 0u);
    EXPECT_EQ(install("1.0.4"), platform::ERROR_INSTALL_FAILURE);
    const auto errors = recorder_.texts(platform::INSTALLMESSAGE_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "A newer version of Zembroline is already installed.");
    EXPECT_EQ(platform::queryProductState(kProductCode105), platform::INSTALLSTATE_DEFAULT);
    EXPECT_EQ(platform::productInfo(kProductCode104, "VersionString").code(), platform::ERROR_UNKNOWN_PRODUCT);
}

TEST_F(WindowsInstaller, RemovalRunsTheCleanupAndAFailingCleanupLeavesTheSuiteInstalled) {
    ASSERT_EQ(install("1.0.4"), 0u);
    fs::create_directories(folder_ / "documents" / "Zembroline");
    std::ofstream(folder_ / "documents" / "Zembroline" / "settings.json") << "{}";

    ::setenv("ZEMB_PLACEHOLDER_EXIT", "1", 1);
    EXPECT_EQ(platform::removeProduct(kProductCode104, "", recorder_.ui()), platform::ERROR_INSTALL_FAILURE);
    const auto errors = recorder_.texts(platform::INSTALLMESSAGE_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Zembroline was not uninstalled. Removing Tallomir's audio effects", 0), 0u);
    EXPECT_NE(errors[0].find((folder_ / "tmp").string() + "/Zembroline-uninstall-cleanup.log"), std::string::npos);
    EXPECT_EQ(filesUnder(installFolder()), kPackageFiles);
    EXPECT_TRUE(fs::exists(desktopShortcut()));
    EXPECT_EQ(installerDword("DesktopShortcut"), 1u);
    EXPECT_EQ(platform::queryProductState(kProductCode104), platform::INSTALLSTATE_DEFAULT);

    ::setenv("ZEMB_PLACEHOLDER_EXIT", "0", 1);
    ASSERT_EQ(platform::removeProduct(kProductCode104, "", recorder_.ui()), 0u);
    EXPECT_NE(readText(programsRunLog()).find("TallomirEndpointConfigurator.exe --uninstall-cleanup"), std::string::npos);
    expectNothingInstalled();
    EXPECT_TRUE(fs::exists(folder_ / "documents" / "Zembroline" / "settings.json"));
    EXPECT_EQ(platform::removeProduct(kProductCode104, "", recorder_.ui()), platform::ERROR_UNKNOWN_PRODUCT);
}

class FailureAtAnAction : public WindowsInstaller, public ::testing::WithParamInterface<const char*> {};

TEST_P(FailureAtAnAction, RollsBackToNothingInstalled) {
    ASSERT_TRUE(platform::scriptFault(platform::fault::installerAction, std::string("*/") + GetParam(), platform::ERROR_ACCESS_DENIED));
    EXPECT_EQ(install("1.0.4"), platform::ERROR_INSTALL_FAILURE);
    expectNothingInstalled();
    EXPECT_FALSE(platform::windowsInstallerBusy());
}

INSTANTIATE_TEST_SUITE_P(Actions, FailureAtAnAction,
                         ::testing::Values("InstallFiles", "WriteRegistryValues", "RegisterProduct", "InstallFinalize"));

TEST_F(WindowsInstaller, ACancelMidwayRollsBackToNothingInstalled) {
    int data = 0;
    recorder_.answer = [&](std::uint32_t type, const platform::InstallerRecord&) {
        if ((type & 0xFF000000u) == platform::INSTALLMESSAGE_ACTIONDATA && ++data == 10) return platform::IDCANCEL;
        return platform::IDOK;
    };
    EXPECT_EQ(install("1.0.4"), platform::ERROR_INSTALL_USEREXIT);
    expectNothingInstalled();
    // The bar ran back: a rollback reset (field 3 = 1) came after the cancel.
    const auto progress = recorder_.texts(platform::INSTALLMESSAGE_PROGRESS);
    EXPECT_NE(std::find_if(progress.begin(), progress.end(),
                           [](const std::string& t) { return t.rfind("1: 0 ", 0) == 0 && t.find(" 3: 1") != std::string::npos; }),
              progress.end());
}

TEST_F(WindowsInstaller, AFailedUpgradePutsTheOlderVersionBackAndAnUpdateRelaunchesTheProgram) {
    ASSERT_EQ(install("1.0.3"), 0u);
    const std::string licence = readText(installFolder() / "LICENSE.rtf");

    // An update run with the basic interface fails late: 1.0.3 is whole again and runs again.
    ASSERT_TRUE(platform::scriptFault(platform::fault::installerAction, "*/InstallFinalize", platform::ERROR_ACCESS_DENIED, 1));
    EXPECT_EQ(install("1.0.4", "REBOOT=ReallySuppress", platform::INSTALLUILEVEL_BASIC), platform::ERROR_INSTALL_FAILURE);
    EXPECT_EQ(platform::queryProductState(kProductCode103), platform::INSTALLSTATE_DEFAULT);
    EXPECT_EQ(platform::queryProductState(kProductCode104), platform::INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(filesUnder(installFolder()), kPackageFiles);
    EXPECT_EQ(readText(installFolder() / "LICENSE.rtf"), licence);
    EXPECT_TRUE(waitForLine(programsRunLog(), "Zembroline.exe", 20s)) << readText(folder_ / "install.log");

    // The same update succeeding restarts the program too.
    fs::remove(programsRunLog());
    ASSERT_EQ(install("1.0.4", "REBOOT=ReallySuppress", platform::INSTALLUILEVEL_BASIC), 0u);
    EXPECT_TRUE(waitForLine(programsRunLog(), "Zembroline.exe", 20s));

    // The setup program's runs (no interface, no RELAUNCHAPP) start nothing.
    fs::remove(programsRunLog());
    ASSERT_EQ(install("1.0.4", "REBOOT=ReallySuppress REINSTALL=ALL REINSTALLMODE=vomus"), 0u);
    EXPECT_FALSE(fs::exists(programsRunLog()));
}

TEST_F(WindowsInstaller, ASecondInstallationWhileOneRunsIsToldTheInstallerIsBusy) {
    std::optional<std::uint32_t> second;
    bool busy = false;
    recorder_.answer = [&](std::uint32_t type, const platform::InstallerRecord& record) {
        if ((type & 0xFF000000u) == platform::INSTALLMESSAGE_ACTIONSTART && record.string(1) == "InstallFiles" && !second) {
            // From another thread, as the setup program's window asks (a handle closed on the
            // installing thread would let go of the mutex that thread holds).
            MessageRecorder other;
            std::thread([&] {
                busy = platform::windowsInstallerBusy();
                second = platform::installProduct(smallPackage("1.0.4"), "", other.ui());
            }).join();
        }
        return platform::IDOK;
    };
    ASSERT_EQ(install("1.0.4"), 0u);
    EXPECT_TRUE(busy);
    EXPECT_EQ(second, platform::ERROR_INSTALL_ALREADY_RUNNING);
    EXPECT_FALSE(platform::windowsInstallerBusy());
}

TEST_F(WindowsInstaller, PackagesThatAreNotWholeDatabasesAreRefused) {
    const fs::path text = folder_ / "not-a-package.msi";
    std::ofstream(text) << "this is not an installer database";
    const std::string whole = readText(smallPackage("1.0.4"));
    const fs::path truncated = folder_ / "truncated.msi";
    std::ofstream(truncated, std::ios::binary) << whole.substr(0, 4096);
    const fs::path halved = folder_ / "halved.msi";
    std::ofstream(halved, std::ios::binary) << whole.substr(0, whole.size() / 2);

    EXPECT_EQ(platform::installProduct(text, "", recorder_.ui()), platform::ERROR_INSTALL_PACKAGE_INVALID);
    EXPECT_EQ(platform::installProduct(truncated, "", recorder_.ui()), platform::ERROR_INSTALL_PACKAGE_INVALID);
    const std::uint32_t halvedResult = platform::installProduct(halved, "", recorder_.ui());
    EXPECT_TRUE(halvedResult == platform::ERROR_INSTALL_PACKAGE_INVALID || halvedResult == platform::ERROR_INSTALL_FAILURE)
        << halvedResult;
    EXPECT_EQ(platform::installProduct(folder_ / "missing.msi", "", recorder_.ui()),
              platform::ERROR_INSTALL_PACKAGE_OPEN_FAILED);
    expectNothingInstalled();
}

// A package whose table column records are damaged (found by fuzzing the package reader: a few
// bytes of a small package changed) opened cleanly, and the database library then crashed the
// installing process once a query named that table's columns. The installer's reading of a
// package now happens in a child: the package is refused, and the installing process goes on.
TEST_F(WindowsInstaller, APackageWithDamagedColumnRecordsIsRefusedNotCrashedOn) {
    const fs::path package = folder_ / "damaged-column-records.msi";
    fs::copy_file(fs::path(ZEMB_INSTALLER_TEST_DATA) / "damaged-column-records.msi", package);
    const std::uint32_t result = platform::installProduct(package, "", recorder_.ui());
    EXPECT_TRUE(result == platform::ERROR_INSTALL_PACKAGE_INVALID || result == platform::ERROR_INSTALL_FAILURE) << result;
    EXPECT_FALSE(recorder_.texts(platform::INSTALLMESSAGE_ERROR).empty());
    expectNothingInstalled();
    // The setup program reads the package's properties before it installs; another damaged
    // table made that reading crash right after the package opened.
    const fs::path other = folder_ / "damaged-property-columns.msi";
    fs::copy_file(fs::path(ZEMB_INSTALLER_TEST_DATA) / "damaged-property-columns.msi", other);
    EXPECT_EQ(platform::readPackageProperty(other, "ProductCode"), "");
    EXPECT_EQ(platform::readPackageProperty(package, "ProductCode"), "");
}

TEST_F(WindowsInstaller, AFileNameThatLeavesTheInstallFolderIsRefused) {
    const fs::path package = folder_ / "escaping.msi";
    fs::copy_file(smallPackage("1.0.4"), package);
    platform::SpawnOptions edit;
    edit.program = "/usr/bin/msibuild";
    edit.arguments = {package.string(), "-q",
                      "UPDATE `File` SET `FileName` = '..\\..\\escaped.txt' WHERE `File` = 'LicenseRtf'"};
    auto editor = platform::spawnProcess(edit);
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->waitForExit().value().exitCode, 0);
    EXPECT_EQ(platform::installProduct(package, "DESKTOPSHORTCUT=1", recorder_.ui()), platform::ERROR_INSTALL_FAILURE);
    expectNothingInstalled();
    EXPECT_FALSE(fs::exists(folder_ / "local" / "escaped.txt"));
    EXPECT_FALSE(fs::exists(folder_ / "local" / "Apps" / "escaped.txt"));
}

TEST_F(WindowsInstaller, AnInstallFolderThatIsALinkIsRefused) {
    fs::create_directories(folder_ / "elsewhere");
    fs::create_directories(folder_ / "local" / "Apps");
    fs::create_directory_symlink(folder_ / "elsewhere", installFolder());
    EXPECT_EQ(install("1.0.4"), platform::ERROR_INSTALL_FAILURE);
    EXPECT_TRUE(fs::is_empty(folder_ / "elsewhere"));
    EXPECT_TRUE(platform::installedProducts().empty());
}

// Links planted at the names the installer writes (its log, a file it lays, the package copy it
// keeps) never lead its writes elsewhere: the file behind a link keeps its bytes and a missing one
// is never made.
TEST_F(WindowsInstaller, PlantedLinksAtTheNamesItWritesLeadNowhere) {
    struct Row {
        const char* what;
        fs::path name;
    };
    const Row rows[] = {
        {"the installer's log", folder_ / "install.log"},
        {"a file it lays", installFolder() / "LICENSE.rtf"},
        {"the package copy it keeps", platform::installerStateFolder() / "packages" / (std::string(kProductCode104) + ".msi")},
    };
    for (const bool missingTarget : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (missingTarget ? ", a link to a missing name" : ", a link to a file"));
            const fs::path victim = folder_ / "outside" / "victim";
            fs::create_directories(victim.parent_path());
            fs::create_directories(row.name.parent_path());
            fs::remove(victim);
            fs::remove(row.name);  // left by an earlier row's run
            if (!missingTarget) std::ofstream(victim) << "precious 11";
            fs::create_symlink(victim, row.name);
            install("1.0.4");
            if (missingTarget) {
                EXPECT_FALSE(fs::exists(victim)) << "the link's target was made";
            } else {
                EXPECT_TRUE(readText(victim) == "precious 11") << "the file behind the link was written";
            }
            platform::removeProduct(kProductCode104, "", recorder_.ui());
            std::error_code ec;
            fs::remove(row.name, ec);
        }
    }
}

// The installed program runs while the same version is installed again: the installer names it
// before changing anything, and the answer decides. Cancel changes nothing (1602); Try Again
// after the program has ended installs as usual; Continue installs and leaves the held program
// file to the restart, which the result says (3010) and the restart's list carries out.
TEST_F(WindowsInstaller, AHeldProgramFileIsNamedAndContinuingLeavesItToTheRestart) {
    ASSERT_EQ(install("1.0.4"), 0u);
    const fs::path program = installFolder() / "Zembroline.exe";
    const fs::path pending = folder_ / "root" / "restart" / "pending-operations.json";
    const std::string reinstall = "DESKTOPSHORTCUT=1 REBOOT=ReallySuppress REINSTALL=ALL REINSTALLMODE=vomus";
    auto run = [&] {
        // A session of its own, so that ending it ends its shell's sleep too.
        auto child = platform::spawnProcess({.program = program,
                                             .environment = {{"ZEMB_PLACEHOLDER_HOLD", "60"}, {"ZEMB_PLACEHOLDER_LOG", std::nullopt}},
                                             .newSession = true});
        EXPECT_TRUE(child);
        for (const auto until = std::chrono::steady_clock::now() + 20s;
             platform::processesUsingFiles({program}).empty() && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(10ms);
        return child ? std::move(*child) : platform::ChildProcess();
    };
    std::vector<std::string> questions;
    auto answerWith = [&](int answer, std::function<void()> before = {}) {
        recorder_.answer = [&questions, answer, before](std::uint32_t type, const platform::InstallerRecord& record) {
            if ((type & 0xFF000000u) != platform::INSTALLMESSAGE_FILESINUSE) return platform::IDOK;
            questions.push_back(record.string(2));
            if (before) before();
            return answer;
        };
    };

    platform::ChildProcess running = run();
    answerWith(platform::IDCANCEL);
    EXPECT_EQ(install("1.0.4", reinstall), platform::ERROR_INSTALL_USEREXIT);
    EXPECT_EQ(questions, std::vector<std::string>{"Zembroline.exe"});
    EXPECT_FALSE(fs::exists(pending));

    questions.clear();
    const auto end = [](platform::ChildProcess& child) {
        ::kill(-static_cast<pid_t>(child.pid()), SIGKILL);
        child.waitForExit();
    };
    answerWith(platform::IDRETRY, [&] { end(running); });
    EXPECT_EQ(install("1.0.4", reinstall), 0u);
    EXPECT_EQ(questions, std::vector<std::string>{"Zembroline.exe"}) << "asked once; the second look found none";
    EXPECT_FALSE(fs::exists(pending));

    running = run();
    questions.clear();
    answerWith(platform::IDIGNORE);
    fs::remove(installFolder() / "LICENSE.rtf");
    EXPECT_EQ(install("1.0.4", reinstall), platform::ERROR_SUCCESS_REBOOT_REQUIRED);
    EXPECT_EQ(questions, std::vector<std::string>{"Zembroline.exe"});
    EXPECT_TRUE(fs::exists(installFolder() / "LICENSE.rtf")) << "what no one holds is laid at once";
    EXPECT_NE(readText(folder_ / "install.log").find("A restart is required to finish the installation."),
              std::string::npos);
    EXPECT_EQ(platform::queryProductState(kProductCode104), platform::INSTALLSTATE_DEFAULT);
    const auto list = nlohmann::json::parse(readText(pending), nullptr, false);
    ASSERT_TRUE(list.contains("operations")) << list;
    ASSERT_EQ(list["operations"].size(), 1u) << list;
    EXPECT_EQ(list["operations"][0].value("to", ""), program.string());
    end(running);

    // The restart puts the waiting program file in place and leaves nothing beside it.
    const auto restarted = platform::applyRestartOperations();
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restarted->applied, 1u);
    EXPECT_EQ(restarted->failed, 0u);
    EXPECT_EQ(filesUnder(installFolder()), kPackageFiles);
    struct stat info {};
    ASSERT_EQ(::stat(program.c_str(), &info), 0);
    EXPECT_NE(info.st_mode & S_IXUSR, 0u);

    // An upgrade while the program runs: the older version's held file is moved aside at once and
    // gone after the restart, so this run too ends asking for one.
    running = run();
    questions.clear();
    EXPECT_EQ(install("1.0.5"), platform::ERROR_SUCCESS_REBOOT_REQUIRED);
    EXPECT_EQ(questions, std::vector<std::string>{"Zembroline.exe"});
    EXPECT_EQ(platform::queryProductState(kProductCode105), platform::INSTALLSTATE_DEFAULT);
    EXPECT_EQ(platform::queryProductState(kProductCode104), platform::INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(filesUnder(installFolder()), kPackageFiles);
    end(running);
}

// One changed byte of a real package (its mini-sector size, made 0) crashed the database library
// inside the program reading it. The package is now read in a child first: the reader gets an
// error naming the package as damaged and goes on; the unchanged package still opens.
TEST(InstallerDatabase, ADamagedPackageIsReportedNotACrash) {
    TemporaryFolder folder("damaged-package");
    const fs::path original = fs::path(ZEMB_SMALL_PACKAGES) / "Zembroline-1.0.4-small.msi";
    const fs::path damaged = folder / "damaged.msi";
    fs::copy_file(original, damaged);
    {
        std::fstream file(damaged, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(32);
        file.put('\0');
    }
    const auto opened = platform::InstallerDatabase::open(damaged);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.status().code, platform::ERROR_INSTALL_PACKAGE_INVALID);
    EXPECT_NE(opened.status().message.find("is damaged"), std::string::npos) << opened.status().message;
    EXPECT_EQ(platform::readPackageProperty(damaged, "ProductCode"), "");
    const auto intact = platform::InstallerDatabase::open(original);
    ASSERT_TRUE(intact) << intact.status().message;
    EXPECT_EQ(intact->property("ProductVersion"), "1.0.4");
}

}  // namespace
