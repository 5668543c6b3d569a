// The built package read back with msitools: its tables, properties, sequence and custom actions
// are the ones the installer and the update service rely on.
#include "platform/installer/installer_database.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>
#include <cstdio>
#include <fstream>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Gathers a command's standard output. A command that cannot be started gives an empty string and
// the exit status is dropped, so callers notice a failure by the text they then miss.
std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        // A line longer than 4095 characters arrives in several pieces, which the appending joins
        // again.
        std::array<char, 4096> buffer{};
        while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
        ::pclose(pipe);
    }
    return out;
}

// Drops the carriage return of CRLF endings, so rows compare equal to literals without one. Empty
// lines are kept, which matters to callers that skip a fixed number of header lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

// The rows of one table as msidump writes it (three header lines, then tab-separated rows). Each
// package is dumped once for all the cases.
std::set<std::string> tableRows(const fs::path& package, const std::string& table) {
    // Static, so the dumps outlast a single case and stay until the process ends.
    static std::map<fs::path, std::unique_ptr<zemb::test::TemporaryFolder>> dumps;
    // Indexing inserts a null pointer for a package not seen before, and that null is what marks
    // it as still to be dumped.
    auto& dump = dumps[package];
    if (!dump) {
        dump = std::make_unique<zemb::test::TemporaryFolder>("package-dump");
        // msidump writes its .idt files into the current directory, hence the cd first. The
        // package path is used after that cd, so it must be absolute, and neither path may contain
        // a single quote.
        commandOutput("cd '" + dump->path().string() + "' && msidump -t -d . '" + package.string() + "' 2>/dev/null");
    }
    // A table without a dumped file leaves the stream unopened and the text empty, so it comes
    // back as an empty set rather than as an error.
    std::ifstream in(*dump / (table + ".idt"));
    std::stringstream text;
    text << in.rdbuf();
    auto all = lines(text.str());
    // The size check keeps begin() + 3 inside the vector when the file is missing or has headers
    // only. Being a set, the result is in text order, not file order, and equal rows merge.
    return {all.size() > 3 ? all.begin() + 3 : all.end(), all.end()};
}

// The package the build makes, and the small one of the same version the other installer tests
// run (the same authoring around placeholder programs).
class BuiltPackage : public ::testing::TestWithParam<const char*> {
protected:
    const fs::path package_{GetParam()};
};

// The index follows the order of Values, so swapping the two packages would swap the names Built
// and Small in the test output.
INSTANTIATE_TEST_SUITE_P(Packages, BuiltPackage,
                         ::testing::Values(ZEMB_PACKAGE, ZEMB_SMALL_PACKAGES "/Zembroline-1.0.4-small.msi"),
                         [](const auto& info) { return std::string(info.index == 0 ? "Built" : "Small"); });

TEST_P(BuiltPackage, HoldsTheTablesAndSummaryTheInstallerReads) {
    auto tables = lines(commandOutput("msiinfo tables '" + package_.string() + "'"));
    // A set of whole lines makes each lookup exact: a table whose name merely contains "File" does
    // not pass for File.
    const std::set<std::string> have(tables.begin(), tables.end());
    for (const char* table : {"Property", "Directory", "Component", "File", "Feature", "FeatureComponents", "Media",
                              "MsiFileHash", "Shortcut", "Registry", "RemoveFile", "Upgrade", "LaunchCondition",
                              "CustomAction", "InstallExecuteSequence", "InstallUISequence", "Error", "Icon"}) {
        EXPECT_TRUE(have.count(table)) << table;
    }
    const std::string summary = commandOutput("msiinfo suminfo '" + package_.string() + "'");
    for (const char* line : {"Title: Installation Database", "Subject: Zembroline", "Author: Zembroline", "Keywords: Installer",
                             "Template: x64;1033", "Version: 500", "Security: 2", "Source: 2 (2)",
                             "Comments: This installer database contains the logic and data required to install Zembroline."}) {
        EXPECT_NE(summary.find(line), std::string::npos) << line << "\n" << summary;
    }
}

TEST_P(BuiltPackage, PropertiesUpgradeRulesAndErrorTextAreTheSuites) {
    const auto properties = tableRows(package_, "Property");
    for (const char* row : {"ALLUSERS\t2", "MSIINSTALLPERUSER\t1", "ARPPRODUCTICON\tZembroline.ico", "MSIFASTINSTALL\t1",
                            "Manufacturer\tZembroline", "ProductCode\t{AD2BF72C-BB67-4C34-A41E-DFA7B558C1BD}",
                            "ProductLanguage\t1033", "ProductName\tZembroline", "ProductVersion\t1.0.4",
                            "UpgradeCode\t{72C3A634-076A-4FF3-ABB7-64464F35FC03}", "ARPNOMODIFY\t1", "DESKTOPSHORTCUT\t1",
                            "WIXUI_EXITDIALOGOPTIONALCHECKBOXTEXT\tOpen Zembroline",
                            "SecureCustomProperties\tBURNMSIMODIFY;BURNMSIREPAIR;BURNMSIUNINSTALL;DESKTOPSHORTCUT;"
                            "WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED"}) {
        EXPECT_TRUE(properties.count(row)) << row;
    }
    // The whole table is compared, so an extra rule fails too. In the first row 769 is 1 + 256 +
    // 512: features migrate and both version bounds are inclusive, so 1.0.4 itself counts as an
    // upgrade. In the second, 2 means detect only, and without the 256 bit the lower bound is
    // exclusive, so just versions above 1.0.4 set WIX_DOWNGRADE_DETECTED.
    EXPECT_EQ(tableRows(package_, "Upgrade"),
              (std::set<std::string>{"{72C3A634-076A-4FF3-ABB7-64464F35FC03}\t0.0.0\t1.0.4\t\t769\t\tWIX_UPGRADE_DETECTED",
                                     "{72C3A634-076A-4FF3-ABB7-64464F35FC03}\t1.0.4\t\t\t2\t\tWIX_DOWNGRADE_DETECTED"}));
    // Installation stops when a launch condition is false, so the property set by the detect-only
    // Upgrade row is what blocks a downgrade.
    EXPECT_EQ(tableRows(package_, "LaunchCondition"),
              (std::set<std::string>{"NOT WIX_DOWNGRADE_DETECTED\tA newer version of Zembroline is already installed."}));
    const auto errors = tableRows(package_, "Error");
    // Must stop the case on failure, because the next line dereferences begin().
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.begin()->rfind("1722\tZembroline was not uninstalled.", 0), 0u);
}

TEST_P(BuiltPackage, TheExecuteSequenceAndCustomActionsAreInPlace) {
    // Rows are action, condition and sequence number. The numbers carry the order the conditions
    // depend on: FindRelatedProducts at 25 sets the properties that LaunchConditions tests at 100.
    // Negative numbers are not steps but endings: -1 runs after success, -2 after a cancel and -3
    // after a failure.
    const auto sequence = tableRows(package_, "InstallExecuteSequence");
    for (const char* row :
         {"FindRelatedProducts\t\t25", "LaunchConditions\t\t100", "SetRELAUNCHAPP\tUILevel = 3 AND NOT RELAUNCHAPP\t999",
          "CostFinalize\t\t1000", "SetAPPLICATIONFOLDER\t\t1001", "SetARPINSTALLLOCATION\t\t1002",
          "SetRELAUNCHTARGET\t\t1003", "InstallValidate\t\t1400", "RemoveExistingProducts\t\t1401",
          "InstallInitialize\t\t1500",
          "RemoveTallomirOnUninstall\t(REMOVE=\"ALL\") AND NOT UPGRADINGPRODUCTCODE\t1501", "RemoveFolders\t\t3600",
          "CreateFolders\t\t3700", "InstallFiles\t\t4000", "InstallFinalize\t\t6600",
          "OpenAppAfterUpdate\tRELAUNCHAPP = 1 AND RELAUNCHTARGET AND NOT (REMOVE = \"ALL\")\t-1",
          "OpenAppAfterCancelledUpdate\tRELAUNCHAPP = 1 AND RELAUNCHTARGET AND WIX_UPGRADE_DETECTED AND NOT (REMOVE = \"ALL\")\t-2",
          "OpenAppAfterFailedUpdate\tRELAUNCHAPP = 1 AND RELAUNCHTARGET AND WIX_UPGRADE_DETECTED AND NOT (REMOVE = \"ALL\")\t-3"}) {
        EXPECT_TRUE(sequence.count(row)) << row;
    }
    std::map<std::string, std::string> actions;
    for (const auto& row : tableRows(package_, "CustomAction")) {
        std::istringstream fields(row);
        std::string name, type, source, target;
        std::getline(fields, name, '\t');
        std::getline(fields, type, '\t');
        std::getline(fields, source, '\t');
        std::getline(fields, target, '\t');
        // 0x800 is "hide the target" on an immediate action and "not impersonated" on a deferred one.
        const int kind = std::stoi(type);
        // The 0x400 bit marks a deferred action, whose 0x800 bit changes how it runs and so must
        // stay in the comparison. On an immediate action 0x800 affects only logging and is
        // cleared: 2099 (0x833) becomes 51, while 3090 (0xC12) has 0x400 set and stays 3090.
        const int plain = (kind & 0x400) != 0 ? kind : (kind & ~0x800);
        actions[name] = std::to_string(plain) + " " + source + " " + target;
    }
    // Indexing the map with a missing action yields an empty string, so an absent action fails the
    // comparison instead of crashing.
    EXPECT_EQ(actions["SetAPPLICATIONFOLDER"], "35 APPLICATIONFOLDER [LocalAppDataFolder]Apps\\Zembroline");
    EXPECT_EQ(actions["SetARPINSTALLLOCATION"], "51 ARPINSTALLLOCATION [APPLICATIONFOLDER]");
    EXPECT_EQ(actions["SetRELAUNCHTARGET"], "51 RELAUNCHTARGET [#ZembrolineExe]");
    // 3090 is 2048 + 1024 + 18: an executable installed with the package, named by its File key,
    // run deferred and without impersonation. Deferred actions must lie between InstallInitialize
    // and InstallFinalize, and its place at 1501 is between 1500 and 6600.
    EXPECT_EQ(actions["RemoveTallomirOnUninstall"], "3090 ConfiguratorExe --uninstall-cleanup");
    // 226 is 128 + 64 + 34: a command line started with the Source directory as its working
    // folder, with the installer neither waiting for it nor checking its result. The quotes keep a
    // program path with spaces in one piece.
    EXPECT_EQ(actions["OpenAppAfterUpdate"], "226 APPLICATIONFOLDER \"[RELAUNCHTARGET]\"");
}

// The rows of a table whose text begins with `prefix`.
std::set<std::string> rowsStarting(const std::set<std::string>& rows, const std::string& prefix) {
    // Callers end the prefix with a tab so that it matches a complete first column, not a longer
    // name that starts the same way.
    std::set<std::string> found;
    for (const auto& row : rows)
        if (row.rfind(prefix, 0) == 0) found.insert(row);
    return found;
}

// The package's own interface, for repair and removal from the Windows settings: its text styles,
// pictures, the seventeen dialogs each titled with the product, the first dialog's licence and
// choices, the files-in-use choices, the maintenance choices and the dialogs' places in the
// interface sequence.
TEST_P(BuiltPackage, CarriesItsOwnDialogSet) {
    EXPECT_EQ(tableRows(package_, "TextStyle"),
              (std::set<std::string>{"WixUI_Font_Normal\tTahoma\t8\t\t", "WixUI_Font_Bigger\tTahoma\t12\t\t",
                                     "WixUI_Font_Title\tTahoma\t9\t\t1"}));
    EXPECT_EQ(tableRows(package_, "Binary").size(), 6u);
    std::set<std::string> dialogs;
    for (const auto& row : tableRows(package_, "Dialog")) {
        const std::string name = row.substr(0, row.find('\t'));
        dialogs.insert(name);
        // The title must hold the [ProductName] placeholder, which the installer fills in when it
        // shows the dialog, and not the product's name written out.
        EXPECT_NE(row.find("\t[ProductName] Setup\t"), std::string::npos) << row;
    }
    EXPECT_EQ(dialogs, (std::set<std::string>{"ZembrolineInstallDlg", "PrepareDlg", "ProgressDlg", "ExitDialog", "UserExit",
                                              "FatalError", "CancelDlg", "ErrorDlg", "FilesInUse", "MsiRMFilesInUse",
                                              "OutOfDiskDlg", "OutOfRbDiskDlg", "WaitForCostingDlg", "ResumeDlg",
                                              "MaintenanceWelcomeDlg", "MaintenanceTypeDlg", "VerifyReadyDlg"}));

    const auto controls = tableRows(package_, "Control");
    const auto first = rowsStarting(controls, "ZembrolineInstallDlg\t");
    // Searches for a fragment within any row of the first dialog; the tabs in a fragment pin it to
    // column edges where the exact text matters.
    const auto holds = [&](const std::string& text) {
        return std::any_of(first.begin(), first.end(), [&](const std::string& row) { return row.find(text) != std::string::npos; });
    };
    for (const char* text : {"Install [ProductName]", "\tPlease read the licence agreement.\t",
                             "\tLicenseAccepted\tI &accept the terms in the licence agreement\t",
                             "\tDESKTOPSHORTCUT\tCreate a &desktop shortcut\t", "\t&Install\t", "\tCancel\t",
                             "ScrollableText\t20\t60\t330\t120\t7\t\t{\\rtf1", "ZEMBROLINE END-USER LICENCE AGREEMENT"}) {
        EXPECT_TRUE(holds(text)) << text;
    }
    const auto conditions = tableRows(package_, "ControlCondition");
    // A control condition acts only while it is true, so Install needs both opposite rows: with
    // Enable alone, clearing the licence box would leave the button usable. ChangeButton is
    // disabled by the mere presence of ARPNOMODIFY, which the Property table sets to 1.
    for (const char* row : {"ZembrolineInstallDlg\tInstall\tEnable\tLicenseAccepted = \"1\"",
                            "ZembrolineInstallDlg\tInstall\tDisable\tLicenseAccepted <> \"1\"",
                            "MaintenanceTypeDlg\tChangeButton\tDisable\tARPNOMODIFY"}) {
        EXPECT_TRUE(conditions.count(row)) << row;
    }
    EXPECT_EQ(tableRows(package_, "RadioButton"),
              (std::set<std::string>{
                  "WixUIRMOption\t1\tUseRM\t0\t0\t295\t16\t&Close the applications and attempt to restart them.\t",
                  "WixUIRMOption\t2\tDontUseRM\t0\t20\t295\t16\t&Do not close applications. A reboot will be required.\t"}));
    const auto events = tableRows(package_, "ControlEvent");
    // Columns are dialog, control, event, argument, condition and order. An event name in square
    // brackets sets that property to the argument, so RepairButton stores REINSTALLMODE here.
    for (const char* row : {"ExitDialog\tFinish\tDoAction\tLaunchZembroline\tWIXUI_EXITDIALOGOPTIONALCHECKBOX = 1 AND NOT Installed\t1",
                            "MaintenanceTypeDlg\tRepairButton\t[REINSTALLMODE]\tecmus\t1\t2",
                            "MaintenanceTypeDlg\tRemoveButton\tNewDialog\tVerifyReadyDlg\t1\t2"}) {
        EXPECT_TRUE(events.count(row)) << row;
    }
    EXPECT_FALSE(rowsStarting(controls, "ExitDialog\tOptionalCheckBox\tCheckBox\t").empty());
    const auto sequence = tableRows(package_, "InstallUISequence");
    // The conditions at 1296 to 1298 choose between a first installation, a resumed or preselected
    // one, and maintenance. ProgressDlg at 1299 must come before ExecuteAction at 1300, or the
    // work would start with no progress dialog on screen.
    for (const char* row : {"PrepareDlg\t\t49", "ZembrolineInstallDlg\tNOT Installed\t1296",
                            "ResumeDlg\tInstalled AND (RESUME OR Preselected)\t1297",
                            "MaintenanceWelcomeDlg\tInstalled AND NOT RESUME AND NOT Preselected AND NOT PATCH\t1298",
                            "ProgressDlg\t\t1299", "ExecuteAction\t\t1300", "ExitDialog\t\t-1", "UserExit\t\t-2",
                            "FatalError\t\t-3"}) {
        EXPECT_TRUE(sequence.count(row)) << row;
    }
}

TEST_P(BuiltPackage, CarriesTheSuitesFilesInOneEmbeddedCabinet) {
    std::set<std::string> names;
    for (const auto& row : tableRows(package_, "File")) {
        std::istringstream fields(row);
        std::string key, component, name;
        std::getline(fields, key, '\t');
        std::getline(fields, component, '\t');
        std::getline(fields, name, '\t');
        // The FileName column may read "SHORT~1.TXT|Long name.txt", of which the part after the
        // bar is kept. Without a bar, find gives npos and npos + 1 wraps to 0, so the whole name
        // is taken.
        names.insert(name.substr(name.find('|') + 1));
    }
    EXPECT_EQ(names.size(), 23u);  // 24 files, README.txt twice
    for (const char* file : {"Zembroline.exe", "TallomirEndpointConfigurator.exe", "TallomirAPO.dll", "TallomirAPO.inf",
                             "Zembroline.ico", "LICENSE.rtf", "THIRD-PARTY-NOTICES.txt", "bootstrap.json",
                             "SoundTouch-LICENSE.txt", "libmysofa-LICENSE.txt", "zlib-LICENSE.txt", "CascadiaCode.ttf"}) {
        EXPECT_TRUE(names.count(file)) << file;
    }
    // 24 is the last file sequence number on the disk. The leading # says the cabinet is a stream
    // inside the package; extractCabinet below is given the name without it.
    EXPECT_EQ(tableRows(package_, "Media"), (std::set<std::string>{"1\t24\t\t#cab1.cab\t\t"}));
    auto database = platform::InstallerDatabase::open(package_);
    ASSERT_TRUE(database) << database.status().message;
    zemb::test::TemporaryFolder unpacked("package-cab");
    ASSERT_TRUE(database->extractCabinet("cab1.cab", unpacked.path()));
    // Files in the cabinet are named by their File table key, not by their installed name, hence
    // ZembrolineExe without an extension.
    EXPECT_TRUE(fs::is_regular_file(unpacked / "ZembrolineExe"));
    EXPECT_EQ(fs::file_size(unpacked / "LicenseRtf"), fs::file_size(fs::path(ZEMB_PACKAGE_SOURCES) / "files" / "LICENSE.rtf"));
}

// The package is read in a process of its own; other threads allocating all the while (a window's
// drawing threads do) must not leave that process waiting on a lock one of them held.
TEST_P(BuiltPackage, IsReadWhileOtherThreadsAllocate) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int t = 0; t < 3; ++t)
        busy.emplace_back([&] {
            // Storing a byte of each block where other threads could see it keeps the optimiser
            // from removing the allocation. The value is never read, so relaxed order is enough.
            static std::atomic<char> kept;
            for (unsigned n = 0; !stop; ++n) {
                // Sizes cycle through eight powers of two, from 1024 bytes at n % 8 = 0 to 131072
                // at 7.
                std::vector<char> block(std::size_t(1) << (10 + n % 8), char(n));
                kept.store(block.back(), std::memory_order_relaxed);
            }
        });
    // Runs on a thread of its own so that the case can give up waiting; it counts the successful
    // opens, so one refused reading shows as 19 instead of 20.
    auto reads = std::async(std::launch::async, [&] {
        int opened = 0;
        for (int i = 0; i < 20; ++i) opened += platform::InstallerDatabase::open(package_) ? 1 : 0;
        return opened;
    });
    const bool finished = reads.wait_for(std::chrono::seconds(90)) == std::future_status::ready;
    // Must come before the joins, since the allocating loops end only on this flag. They are
    // joined on the timeout path too, because destroying a joinable thread terminates the process.
    stop = true;
    for (auto& thread : busy) thread.join();
    if (!finished) {
        ADD_FAILURE() << "a reading of the package never ended";
        // The future made by std::async waits for its task when destroyed, so returning normally
        // would hang here. _Exit ends the process without running destructors.
        std::_Exit(1);  // its reader waits for good; nothing else can end this test
    }
    EXPECT_EQ(reads.get(), 20);
}

}  // namespace
