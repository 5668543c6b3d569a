#pragma once
// A private systemd user manager for tests of services that systemd runs: its own runtime and
// configuration folders, and this process pointed at them, so `systemctl --user` reaches it.
//
// A user manager takes over the cgroup it starts in: it moves every process of that cgroup into
// its own "init.scope" and limits the tasks there. On a desktop that cgroup is the user's own;
// here it would be the whole machine's. So the manager first moves into a cgroup of its own in
// every hierarchy (which needs root), and everything it starts stays below it. It also refuses
// to run where the machine was not booted with systemd (no /run/systemd/system): it runs in a
// mount namespace of its own, where that folder is there. It reads units only from its own
// folder and systemd's own, so the machine's enabled user units (a sound server) do not start.
// Skips the test, saying why, where any of it cannot be had. Everything ends with the helper.
#include "platform/folders.hpp"
#include "logged_child.hpp"
#include "temporary_folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class PrivateSystemdUser {
public:
    PrivateSystemdUser() = default;
    PrivateSystemdUser(const PrivateSystemdUser&) = delete;
    PrivateSystemdUser& operator=(const PrivateSystemdUser&) = delete;
    ~PrivateSystemdUser() {
        stop();
        for (const auto& [name, value] : saved_) platform::setEnvironmentVariable(name, value);
    }

    void start() {
        const char* manager = "/lib/systemd/systemd";
        if (::access(manager, X_OK) != 0 || ::access("/usr/bin/systemctl", X_OK) != 0 ||
            ::access("/usr/bin/unshare", X_OK) != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "no systemd user manager can start here: systemd, or unshare and setpriv (util-linux), "
                            "is missing";
        if (::geteuid() != 0)
            GTEST_SKIP() << "no systemd user manager can start here: giving it a cgroup of its own needs root, and "
                            "this machine has no user session whose cgroup it could take";
        folder_ = std::make_unique<zemb::test::TemporaryFolder>("sdu");
        runtime_ = folder_->path() / "runtime";
        config_ = folder_->path() / "config";
        const auto booted = folder_->path() / "run-systemd";
        std::filesystem::create_directories(runtime_);
        std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
        std::filesystem::create_directories(config_ / "systemd" / "user");
        std::filesystem::create_directories(booted / "system");
        if (!makeCgroups()) {
            removeCgroups();
            GTEST_SKIP() << "no systemd user manager can start here: " << why_;
        }

        // The shell joins the new cgroups and becomes the manager in a mount namespace of its own;
        // it exits before becoming the manager when it cannot join one of them.
        std::string joins;
        for (const auto& group : cgroups_) joins += " '" + (group / "cgroup.procs").string() + "'";
        // A manager whose test process ended unexpectedly is told to stop (it stops its units).
        const std::string script = "for f in" + joins + "; do echo $$ > \"$f\" || exit 97; done; exec setpriv "
                                   "--pdeathsig TERM unshare --mount "
                                   "--propagation private /bin/sh -c 'mount --bind \"$0\" /run/systemd && exec " +
                                   std::string(manager) + " --user' '" + booted.string() + "'";
        std::vector<std::string> environment = {
            "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
            "HOME=" + folder_->path().string(),
            "XDG_RUNTIME_DIR=" + runtime_.string(),
            "XDG_CONFIG_HOME=" + config_.string(),
            "SYSTEMD_UNIT_PATH=" + (config_ / "systemd" / "user").string() + ":/usr/lib/systemd/user",
            "SYSTEMD_LOG_TARGET=console",
        };
        const std::string cgroupsBefore = ownCgroups();
        manager_ = spawn({"/bin/sh", "-c", script}, environment, folder_->path() / "manager.log");
        ASSERT_GT(manager_, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        struct stat info {};
        while (::stat((runtime_ / "systemd" / "private").c_str(), &info) != 0) {
            int status = 0;
            if (::waitpid(manager_, &status, WNOHANG) == manager_ || std::chrono::steady_clock::now() > deadline) {
                const std::string log = managerLog();
                stop();
                GTEST_SKIP() << "a systemd user manager did not start here: " << log;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The manager took only its own cgroups: this process is where it was.
        EXPECT_EQ(ownCgroups(), cgroupsBefore) << "the user manager reached beyond its own cgroups";
        // This process's systemctl finds the manager as a user's would.
        for (const auto& [name, value] : {std::pair{"XDG_RUNTIME_DIR", runtime_.string()},
                                          std::pair{"XDG_CONFIG_HOME", config_.string()}}) {
            saved_.emplace_back(name, platform::environmentVariable(name));
            platform::setEnvironmentVariable(name, value);
        }
    }

    pid_t managerProcess() const { return manager_; }
    std::filesystem::path unitFolder() const { return config_ / "systemd" / "user"; }
    std::string managerLog() const {
        std::ifstream in(folder_->path() / "manager.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Waits up to 20 s for what systemd does on its own time.
    template <typename Done>
    static bool waitUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

private:
    static std::string ownCgroups() {
        std::ifstream in("/proc/self/cgroup");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // A cgroup of the manager's own in every hierarchy it may use, beside where this process is.
    bool makeCgroups() {
        std::ifstream mounts("/proc/self/mountinfo");
        const std::string name = "zemb-user-manager-" + std::to_string(::getpid());
        for (std::string line; std::getline(mounts, line);) {
            std::istringstream fields(line);
            std::vector<std::string> words;
            for (std::string word; fields >> word;) words.push_back(word);
            const auto dash = std::find(words.begin(), words.end(), "-");
            if (dash == words.end() || dash + 3 > words.end() || words.size() < 5) continue;
            const std::string type = *(dash + 1);
            const std::string options = *(dash + 3);
            if (type != "cgroup" && type != "cgroup2") continue;
            // cpuset needs its own settings before a process may join; the manager leaves it alone.
            if (options.find("cpuset") != std::string::npos) continue;
            if (words[3] != "/") {
                why_ = "the cgroup hierarchies are not laid out as on a machine of its own";
                return false;
            }
            removeLeftovers(words[4]);
            const std::filesystem::path group = std::filesystem::path(words[4]) / name;
            std::error_code error;
            if (!std::filesystem::create_directory(group, error) || error) {
                why_ = "a cgroup could not be made at " + group.string() + " (" + error.message() + ")";
                return false;
            }
            cgroups_.push_back(group);
        }
        if (cgroups_.empty()) why_ = "this machine has no cgroup hierarchy";
        return !cgroups_.empty();
    }

    // The empty cgroups of a run whose test process was killed before it could remove them.
    static void removeLeftovers(const std::filesystem::path& hierarchy) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(hierarchy, error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("zemb-user-manager-", 0) != 0) continue;
            if (std::filesystem::exists("/proc/" + name.substr(18))) continue;  // its test still runs
            removeEmpty(entry.path());
        }
    }
    // Removes a cgroup and those below it, the deepest first; a cgroup with processes stays.
    static void removeEmpty(const std::filesystem::path& group) {
        std::vector<std::filesystem::path> folders;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(group, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            if (it->is_directory()) folders.push_back(it->path());
        std::sort(folders.rbegin(), folders.rend());
        folders.push_back(group);
        for (const auto& folder : folders) ::rmdir(folder.c_str());
    }

    // Ends whatever is left in the manager's cgroups (only what it started) and removes them.
    void removeCgroups() {
        for (int round = 0; round < 50 && !cgroups_.empty(); ++round) {
            for (const auto& group : cgroups_)
                for (const auto& entry : std::filesystem::recursive_directory_iterator(
                         group, std::filesystem::directory_options::skip_permission_denied))
                    if (entry.path().filename() == "cgroup.procs") {
                        std::ifstream in(entry.path());
                        for (pid_t pid; in >> pid;) ::kill(pid, SIGKILL);
                    }
            std::vector<std::filesystem::path> left;
            for (const auto& group : cgroups_) {
                removeEmpty(group);
                if (std::filesystem::exists(group)) left.push_back(group);
            }
            cgroups_ = std::move(left);
            if (!cgroups_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    void stop() {
        if (manager_ > 0) {
            ::kill(manager_, SIGTERM);  // the manager stops its units as it ends
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            int status = 0;
            while (::waitpid(manager_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ::kill(manager_, SIGKILL);
                    ::waitpid(manager_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            manager_ = -1;
        }
        removeCgroups();
    }

    static pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                       const std::filesystem::path& log) {
        return zemb::test::spawnLoggedChild(arguments, environment, log, zemb::test::ChildInput::Nothing);
    }

    std::unique_ptr<zemb::test::TemporaryFolder> folder_;
    std::filesystem::path runtime_, config_;
    std::vector<std::filesystem::path> cgroups_;
    std::string why_;
    pid_t manager_ = -1;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
