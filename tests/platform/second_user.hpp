#pragma once
// Another user id on this machine, for cases that show what a second user can and cannot do to
// the state of the first: the test runs as root, and the attempt runs in a child process that
// has dropped to user and group 4242 for good.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace zemb::test {

inline constexpr uid_t kSecondUser = 4242;

// Lets other users pass through every folder from `top` down to `folder` (search permission
// only), as on a machine whose shared folders they may reach.
inline void letOthersPass(const std::filesystem::path& top, const std::filesystem::path& folder) {
    for (auto p = folder;; p = p.parent_path()) {
        struct stat info {};
        if (::stat(p.c_str(), &info) == 0) ::chmod(p.c_str(), (info.st_mode & 07777) | 0011);
        if (p == top || p == p.parent_path()) break;
    }
}

// Runs `attempt` as the second user; its result (0..255), or -1 when the child could not become
// that user or ended abnormally.
template <typename Attempt>
int runAsSecondUser(Attempt&& attempt) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(kSecondUser, kSecondUser, kSecondUser) != 0 ||
            ::setresuid(kSecondUser, kSecondUser, kSecondUser) != 0)
            ::_exit(255);
        ::_exit(attempt() & 0xFF);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

}  // namespace zemb::test
