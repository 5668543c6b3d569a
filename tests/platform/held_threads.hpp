#pragma once
// A loaded machine in small: the threads of another process that carry a name are left without
// the processor for a while (stopped where they are by ptrace, each alone; the process's other
// threads run on), then go on where they were.
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zemb::test {

class HeldThreads {
public:
    // Once `process` names a process whose threads named `name` exist and `ready` says so, holds
    // them for `length`. Looks for `within` at most. Where what `ready` saw may have passed before
    // the threads stopped, `still` says whether it holds once they have: if not, they go on at
    // once and the hold counts as late.
    HeldThreads(std::function<pid_t()> process, std::string name, std::function<bool()> ready,
                std::chrono::milliseconds length, std::function<bool()> still = {},
                std::chrono::seconds within = std::chrono::seconds(30))
        : worker_([this, process = std::move(process), name = std::move(name), ready = std::move(ready), length,
                   still = std::move(still), within] {
              // ptrace requests come from the thread that seized, so all of it happens here.
              const auto deadline = std::chrono::steady_clock::now() + within;
              std::vector<pid_t> threads;
              while (threads.empty() && !stop_ && std::chrono::steady_clock::now() < deadline) {
                  const pid_t pid = process();
                  if (pid > 0 && ready()) threads = named(pid, name);
                  if (threads.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
              std::vector<pid_t> stopped;
              for (const pid_t thread : threads) {
                  if (::ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) != 0) {
                      refused_ = refused_ || errno == EPERM;
                      continue;
                  }
                  int status = 0;
                  if (::ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) == 0 &&
                      ::waitpid(thread, &status, __WALL) == thread)
                      stopped.push_back(thread);
                  else
                      ::ptrace(PTRACE_DETACH, thread, nullptr, nullptr);
              }
              late_ = !stopped.empty() && still && !still();
              held_ = !stopped.empty() && !late_;
              if (held_) std::this_thread::sleep_for(length);
              for (const pid_t thread : stopped) ::ptrace(PTRACE_DETACH, thread, nullptr, nullptr);
          }) {}
    ~HeldThreads() {
        stop_ = true;
        if (worker_.joinable()) worker_.join();
    }
    HeldThreads(const HeldThreads&) = delete;
    HeldThreads& operator=(const HeldThreads&) = delete;

    // Whether any thread was held, or this machine refuses to hold them; once the holder is done.
    bool held() {
        if (worker_.joinable()) worker_.join();
        return held_;
    }
    bool refused() {
        if (worker_.joinable()) worker_.join();
        return refused_;
    }
    // Whether the threads stopped only once what `ready` waited for had passed (see `still`).
    bool late() {
        if (worker_.joinable()) worker_.join();
        return late_;
    }

private:
    static std::vector<pid_t> named(pid_t pid, const std::string& name) {
        std::vector<pid_t> found;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
            std::string comm;
            std::getline(std::ifstream(task.path() / "comm"), comm);
            if (comm == name) found.push_back(static_cast<pid_t>(std::stol(task.path().filename().string())));
        }
        return found;
    }

    std::atomic<bool> stop_{false};
    bool held_ = false, refused_ = false, late_ = false;
    std::thread worker_;
};

}  // namespace zemb::test
