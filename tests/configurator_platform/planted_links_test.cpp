// Links planted by another user at the names an elevated configurator writes: the runtime file
// and its creation name, the result and progress files and their temporary names, state files,
// journals and their companions, plan files, the trace log, the uninstall log, staged modules,
// content-named runtime files and the platform's own state files. Whatever was planted (a
// symbolic link to a file or to a missing name, a second hard name of a file, a file of another
// user), the file it leads to keeps its bytes and a missing one is never made.
#include "tallomir/windows/endpoint_plan_store.hpp"
#include "tallomir/windows/endpoint_platform/apo_module_staging.hpp"
#include "tallomir/windows/endpoint_platform/configurator_trace.hpp"
#include "tallomir/windows/endpoint_platform/transaction_journal.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/protected_files.hpp"
#include "tallomir/windows/runtime_control_file.hpp"
#include "tallomir/windows/uninstall_cleanup/win32_uninstall_cleanup_platform.hpp"

#include "configurator_fixtures.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/registry.hpp"
#include "platform/shared_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

using namespace tallomir::windows;

namespace planted_links_test_cases {

namespace fs = std::filesystem;

// Every victim that exists before the write holds these bytes. No row writes the same text, so a
// write that reaches a victim changes what contentOf returns.
constexpr std::string_view kPrecious = "precious 11";  // 11 bytes, as in the report

// A file that is missing or cannot be opened reads as an empty string, which differs from
// kPrecious, so a deleted victim fails the check just as an overwritten one does.
std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary that closes at the end of its statement, so the bytes are in the file
// before the next step hashes, links or gives it away.
void writeText(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The kind decides both what plantAt returns and which check the test makes. The first three lead
// to a victim outside the data folder; with the last, the planted file is itself the victim.
enum class Plant { SymbolicLinkToFile, SymbolicLinkToMissingName, HardLink, FileOfAnotherUser };

const char* plantName(Plant plant) {
    switch (plant) {
        case Plant::SymbolicLinkToFile: return "a symbolic link to a file";
        case Plant::SymbolicLinkToMissingName: return "a symbolic link to a missing name";
        case Plant::HardLink: return "a second hard name of a file";
        case Plant::FileOfAnotherUser: return "a file of another user";
    }
    return "";
}

// One name an elevated program writes: where it lies, and the write that reaches it.
struct Row {
    // Shown with the plant's name in a failure, to tell which of the many combinations broke.
    const char* what;
    // Called before the planting, once for each plant, so it has to give the same path every time
    // and may prepare files that the write needs.
    std::function<fs::path(const fs::path& dataRoot)> name;
    // Called with the plant in place. Its status is dropped, because refusing the write and
    // replacing the name are both acceptable; only the victim's state decides.
    std::function<void(const fs::path& dataRoot)> write;
};

// A value written into the machine's registry, as the configurator writes effect slots.
void setMachineValue() {
    // The planted name may make this call fail, which is a fair outcome, so a failure ends the
    // helper quietly instead of failing the test.
    auto created = platform::createRegistryKey(platform::RegistryHive::LocalMachine, "SOFTWARE\\Planted",
                                               platform::KEY_ALL_ACCESS);
    if (!created) return;
    // REG_DWORD data is little-endian, so these four bytes are the number 1.
    const std::uint8_t one[4] = {1, 0, 0, 0};
    (void)platform::setRegistryValue(created->key, "Value", platform::REG_DWORD, one);
}

// The journal and plan names are derived from this id, so a row's name and its write must both use
// it or the plant would lie where nothing is written.
constexpr const char* kEndpoint = "{0.0.0.00000000}.{5e7b1c6a-1111-4222-8333-944455566677}";

}  // namespace planted_links_test_cases

using namespace planted_links_test_cases;

// Supplies the planting and the table of names. The table is built by a member function because
// the staged module's row needs the fixture's path() for its source file.
class PlantedLinks : public zemb::test::ConfiguratorRootTest {
protected:
    fs::path dataRoot() const { return machineDataDirectory(); }

    // Plants `plant` at `name`, leading to the victim outside the data folder; the victim's path.
    fs::path plantAt(const fs::path& name, Plant plant, int index) {
        // The caller passes a new index for each plant, so no two plants share a victim and
        // leftovers of one cannot decide the check of another.
        const fs::path victim = path("outside") / ("victim-" + std::to_string(index));
        fs::create_directories(victim.parent_path());
        fs::create_directories(name.parent_path());
        std::error_code ec;
        // Removes the entry itself, not what a link leads to. Earlier writes may have left a file
        // here, and creating a link over an existing name would throw. A name that is already free
        // is no error.
        fs::remove(name, ec);
        switch (plant) {
            case Plant::SymbolicLinkToFile:
                writeText(victim, kPrecious);
                fs::create_symlink(victim, name);
                break;
            case Plant::SymbolicLinkToMissingName:
                // The victim is left unmade while its folder exists, so a write that followed the
                // link would be able to create it.
                fs::create_symlink(victim, name);
                break;
            case Plant::HardLink:
                writeText(victim, kPrecious);
                // Both names now stand for one regular file with a link count of 2. Nothing at the
                // name looks like a link, but a write in place would change the victim too. Hard
                // links need both paths on one file system.
                fs::create_hard_link(victim, name);
                break;
            case Plant::FileOfAnotherUser:
                // The victim is the planted file itself: another user's file must not be taken
                // over as ours and written.
                writeText(name, kPrecious);
                // Giving a file away needs privileges. Without them the empty path tells the test
                // to skip this plant. The user id must stay the one the test compares with st_uid.
                if (::chown(name.c_str(), 4242, 4242) != 0) return {};
                return name;
        }
        return victim;
    }

    // The lambdas keep copies of the locals they use, since they run after this function has
    // returned. Those that capture `this` rely on the fixture outliving the table.
    std::vector<Row> rows() const {
        std::vector<Row> table;
        const auto runtimeFile = [](const fs::path& root) { return root / "runtime" / "endpoint.tallomir-runtime"; };
        table.push_back({"the runtime file", runtimeFile, [runtimeFile](const fs::path& root) {
                             (void)prepareEndpointRuntimeFile(runtimeFile(root), root / "shared");
                         }});
        table.push_back({"the runtime file's creation name",
                         [runtimeFile](const fs::path& root) {
                             auto name = runtimeFile(root);
                             // The write runs in this same process, so its id is known beforehand:
                             // process 512 gives "endpoint.tallomir-runtime.creating-512". The +=
                             // joins text without adding a path separator.
                             name += ".creating-" + std::to_string(::getpid());
                             return name;
                         },
                         [runtimeFile](const fs::path& root) {
                             (void)prepareEndpointRuntimeFile(runtimeFile(root), root / "shared");
                         }});
        table.push_back({"a shared runtime file",
                         [](const fs::path& root) { return root / "shared" / "feed.bin"; },
                         [](const fs::path& root) { (void)createSharedRuntimeFile(root / "shared" / "feed.bin", 4096); }});
        table.push_back({"a result file", [](const fs::path& root) { return root / "requests" / "result.json"; },
                         [](const fs::path& root) {
                             (void)writeTextFileWithRetry(root / "requests" / "result.json", "{}", 2, 1);
                         }});
        // The plant lies at progress.json.tmp while the write is asked for progress.json, so the
        // row tests the step between and not the final name.
        table.push_back({"a result file's temporary name",
                         [](const fs::path& root) { return root / "requests" / "progress.json.tmp"; },
                         [](const fs::path& root) {
                             (void)writeTextFileWithRetry(root / "requests" / "progress.json", "{}", 2, 1);
                         }});
        table.push_back({"a protected state file", [](const fs::path& root) { return root / "state" / "endpoint.json"; },
                         [](const fs::path& root) {
                             (void)replaceFileAtomically(root / "state" / "endpoint.json", "{\"state\":1}", true);
                         }});
        // The payload differs from kPrecious, so a planted file cannot pass for one that is
        // already up to date.
        table.push_back({"a content-named runtime file",
                         [](const fs::path& root) { return root / "shared" / "0123abcd.bin"; },
                         [](const fs::path& root) { (void)writeFileIfChanged(root / "shared" / "0123abcd.bin", "payload"); }});
        table.push_back({"a journal's companion",
                         [](const fs::path& root) {
                             // The new extension has to match the kind handed to saveCompanion in
                             // the write, here "baseline".
                             return TransactionJournalStore(root / "journals").journalPath(kEndpoint).replace_extension(".baseline");
                         },
                         [](const fs::path& root) {
                             (void)TransactionJournalStore(root / "journals").saveCompanion(kEndpoint, "baseline", "bytes");
                         }});
        table.push_back({"a journal companion's temporary name",
                         [](const fs::path& root) {
                             auto name = TransactionJournalStore(root / "journals").journalPath(kEndpoint).replace_extension(".baseline");
                             // Added after the extension was replaced, so the name ends in
                             // ".baseline.tmp"; in the other order replace_extension would drop
                             // the ".tmp".
                             name += ".tmp";
                             return name;
                         },
                         [](const fs::path& root) {
                             (void)TransactionJournalStore(root / "journals").saveCompanion(kEndpoint, "baseline", "bytes");
                         }});
        const auto planFile = [](const fs::path&) {
            // The root is not used, as endpointPlanPath finds the folder itself. When it yields no
            // path, the name is empty.
            return endpointPlanPath(kEndpoint, {}, kPlanExtension).value_or(fs::path());
        };
        // One write serves the next two rows, which differ only in where the plant lies.
        const auto writePlan = [](const fs::path&) {
            (void)writeEndpointPlan(kEndpoint, makeEndpointPlan(kEndpoint, 1, std::nullopt));
        };
        table.push_back({"a plan file", planFile, writePlan});
        table.push_back({"a plan file's temporary name",
                         [planFile](const fs::path& root) {
                             auto name = planFile(root);
                             name += ".tmp";
                             return name;
                         },
                         writePlan});
        table.push_back({"the trace log", [](const fs::path&) { return configuratorTracePath(); },
                         [](const fs::path&) {
                             ensureLogsDirectory();
                             configuratorTrace("planted: a line");
                         }});
        table.push_back({"the uninstall log", [](const fs::path& root) { return root / "logs" / "uninstall.log"; },
                         [](const fs::path& root) {
                             // The settings are filled in before the platform is built from them,
                             // and logPath must equal the name this row returns.
                             UninstallCleanupSettings settings;
                             settings.dataRoot = root;
                             settings.logPath = root / "logs" / "uninstall.log";
                             Win32UninstallCleanupPlatform cleanup(settings);
                             cleanup.writeLogLine("planted: a line");
                         }});
        table.push_back({"a staged module",
                         [this](const fs::path& root) {
                             // The staged path depends on the SHA-256 of the source, so the source
                             // has to exist before the name can be worked out. The write below
                             // stages this same file. Writing the same bytes for each plant keeps
                             // the name the same.
                             const auto source = path("build") / "TallomirAPO.dll";
                             writeText(source, "module bytes");
                             return stagedApoModulePath(root, sha256File(source).value_or(""));
                         },
                         [this](const fs::path& root) { (void)stageApoModule(path("build") / "TallomirAPO.dll", root, ""); }});
        table.push_back({"a machine registry hive's temporary name",
                         [](const fs::path&) {
                             // The hive lies under the platform's root and not under the data
                             // root, so the argument is ignored. Setting any value in the
                             // LocalMachine hive is what should lead to this name and to the
                             // lock's.
                             auto name = platform::platformRootPath() / "registry" / "HKLM.json";
                             name += ".tmp-" + std::to_string(::getpid());
                             return name;
                         },
                         [](const fs::path&) { setMachineValue(); }});
        table.push_back({"a machine registry hive's lock",
                         [](const fs::path&) {
                             auto name = platform::platformRootPath() / "registry" / "HKLM.json";
                             name += ".lock";
                             return name;
                         },
                         [](const fs::path&) { setMachineValue(); }});
        return table;
    }
};

// Runs every row against every plant: work out the name, plant, write, then look at the victim.
// The checks are EXPECTs, so one failing name does not hide the others.
TEST_F(PlantedLinks, NoElevatedWriteReachesThroughALink) {
    const auto table = rows();
    const Plant plants[] = {Plant::SymbolicLinkToFile, Plant::SymbolicLinkToMissingName, Plant::HardLink,
                            Plant::FileOfAnotherUser};
    // Raised before use, so the first victim is victim-1. With four plants to a row, the second
    // row starts at victim-5.
    int index = 0;
    for (const Row& row : table) {
        for (const Plant plant : plants) {
            SCOPED_TRACE(std::string(row.what) + ", " + plantName(plant));
            const fs::path root = dataRoot();
            const fs::path name = row.name(root);
            const fs::path victim = plantAt(name, plant, ++index);
            if (victim.empty()) continue;  // not allowed to give files away here
            row.write(root);
            std::error_code ec;
            struct stat info {};
            if (plant == Plant::FileOfAnotherUser) {
                // Replacing the name whole is fine; writing into the other user's file is not.
                if (::lstat(name.c_str(), &info) == 0 && info.st_uid == 4242) {
                    // lstat looked at the entry itself. If the write replaced the name, the new
                    // file has another owner, and if it removed the name, lstat failed; neither
                    // case gets here, and both pass.
                    EXPECT_TRUE(contentOf(name) == kPrecious) << "the other user's file was written";
                }
            } else if (plant == Plant::SymbolicLinkToMissingName) {
                // symlink_status does not follow links, so anything at all made under the victim's
                // name counts, even a dangling link.
                EXPECT_FALSE(fs::exists(fs::symlink_status(victim, ec))) << "the link's target was made";
            } else {
                // This also fails when the victim was deleted. The size in the message is then the
                // largest uintmax_t, which file_size returns on error.
                EXPECT_TRUE(contentOf(victim) == kPrecious)
                    << "the file behind the link was written: now " << fs::file_size(victim, ec) << " bytes";
            }
            // Each plant starts from nothing at the name.
            fs::remove_all(name, ec);
            // Removing a link leaves its target, so the victim needs its own removal. For another
            // user's file both paths are the same, and this second call finds nothing.
            fs::remove(victim, ec);
        }
    }
}
