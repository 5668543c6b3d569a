/*
 * Points the platform layer at folders beneath one temporary folder through environment variables,
 * so that a case can install and remove packages without touching the real user's files. SetUp
 * sets the variables before a case and TearDown clears them; the path helpers name places under
 * the same folder for the case to look at afterwards. A case hands MessageRecorder's ui() to the
 * installer, scripts replies through answer, and reads back what was sent with texts(). The
 * environment belongs to the whole process, so two cases cannot share a process at the same time.
 */
#pragma once
// A fresh sandbox machine for each installer case: its own platform root, local application data,
// desktop, documents and temporary folders, and a recorder of the installer's messages.
#include "platform/folders.hpp"
#include "platform/installer/windows_installer.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zemb::test {

inline constexpr const char* kUpgradeCode = "{72C3A634-076A-4FF3-ABB7-64464F35FC03}";
inline constexpr const char* kProductCode104 = "{AD2BF72C-BB67-4C34-A41E-DFA7B558C1BD}";
inline constexpr const char* kProductCode103 = "{5B0E6F0A-3C55-4C1B-9E0A-7F3B2D9C1A03}";
inline constexpr const char* kProductCode105 = "{5B0E6F0A-3C55-4C1B-9E0A-7F3B2D9C1A05}";

inline std::filesystem::path smallPackage(const std::string& version) {
    return std::filesystem::path(ZEMB_SMALL_PACKAGES) / ("Zembroline-" + version + "-small.msi");
}

// Every message the installer sends, and an answer for each.
struct MessageRecorder {
    struct Message {
        std::uint32_t type;
        platform::InstallerRecord record;
    };
    // Guards messages only; answer is read without it, so set answer before the installer starts.
    std::mutex mutex;
    std::vector<Message> messages;
    // Left empty, each message is answered IDOK.
    std::function<int(std::uint32_t, const platform::InstallerRecord&)> answer;

    // The handler keeps a pointer to this recorder, which must outlive every use of the returned
    // InstallerUi.
    platform::InstallerUi ui(int level = platform::INSTALLUILEVEL_NONE) {
        platform::InstallerUi ui;
        ui.level = level;
        ui.filter = 0x7AF;  // what the setup program asks for
        ui.handler = [this](std::uint32_t type, const platform::InstallerRecord& record) {
            {
                // The lock ends with this block, before answer runs, so an answer may itself call
                // texts() without deadlocking.
                std::lock_guard lock(mutex);
                messages.push_back({type, record});
            }
            return answer ? answer(type, record) : platform::IDOK;
        };
        return ui;
    }
    std::vector<std::string> texts(std::uint32_t kind) {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& m : messages) {
            // The top byte holds the kind and the lower bits the box style: 0x01000010 is kept for
            // kind 0x01000000.
            if ((m.type & 0xFF000000u) == kind) out.push_back(platform::formatInstallerRecord(m.record));
        }
        return out;
    }
};

class SandboxMachine : public ::testing::Test {
protected:
    void SetUp() override {
        set("ZEMB_PLATFORM_ROOT", folder_ / "root");
        set("XDG_DATA_HOME", folder_ / "local");
        set("XDG_DESKTOP_DIR", folder_ / "desktop");
        set("XDG_DOCUMENTS_DIR", folder_ / "documents");
        set("TMPDIR", folder_ / "tmp");
        set("ZEMB_PLACEHOLDER_LOG", folder_ / "programs-run.log");
        ::unsetenv("ZEMB_PLACEHOLDER_EXIT");
        ::unsetenv("ZEMB_PLATFORM_FAULTS");
        std::filesystem::create_directories(folder_ / "tmp");
    }
    void TearDown() override {
        // Clears the last two names as well, which SetUp only unsets, so that a value set by one
        // case does not reach the next.
        for (const auto& name : {"ZEMB_PLATFORM_ROOT", "XDG_DATA_HOME", "XDG_DESKTOP_DIR", "XDG_DOCUMENTS_DIR",
                                 "TMPDIR", "ZEMB_PLACEHOLDER_LOG", "ZEMB_PLACEHOLDER_EXIT", "ZEMB_PLATFORM_FAULTS"}) {
            ::unsetenv(name);
        }
    }
    static void set(const char* name, const std::filesystem::path& value) { ::setenv(name, value.c_str(), 1); }

    std::filesystem::path installFolder() const { return folder_ / "local" / "Apps" / "Zembroline"; }
    std::filesystem::path desktopShortcut() const { return folder_ / "desktop" / "Zembroline.desktop"; }
    std::filesystem::path startMenuShortcut() const {
        return folder_ / "local" / "applications" / "Zembroline" / "Zembroline.desktop";
    }
    std::filesystem::path programsRunLog() const { return folder_ / "programs-run.log"; }

    TemporaryFolder folder_{"installer"};
};

}  // namespace zemb::test
