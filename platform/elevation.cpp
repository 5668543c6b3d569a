/*
 * Plays the part of a consent prompt from files on disk: a JSON policy refuses or accepts a
 * request, and an accepted one is spawned with an elevated token named in its environment.
 * startElevated reads the policy, waits out its delay, then either logs the refusal and returns
 * its error, or wires the child's standard descriptors, spawns it, feeds its input and logs its
 * pid. Capture file and input pipe must be added before /dev/null fills the gaps.
 * readStandardInputExactly is the receiving side, collecting a fixed number of bytes from such a
 * pipe.
 */
#include "platform/elevation.hpp"

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/security.hpp"
#include "platform/state_file.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <thread>

namespace platform {
namespace {

struct Decision {
    std::uint32_t error = 0;  // 0: accepted
    // Goes into the request log as it stands, for refusals too.
    std::string text = "accept";
};

// Only the text "accept" leaves the error at 0; every other text sets a nonzero one, so the caller
// needs to test the error alone.
Decision decide(const nlohmann::json& policy) {
    Decision decision;
    // A JSON value that is no object, such as an array, accepts like a missing key does; value()
    // would throw on it, hence the test.
    decision.text = policy.is_object() ? policy.value("decision", std::string("accept")) : "accept";
    if (decision.text == "decline") {
        decision.error = ERROR_CANCELLED;
    } else if (decision.text.starts_with("fail:")) {
        const auto number = std::string_view(decision.text).substr(5);
        std::uint32_t code = 0;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), code);
        // The whole rest must be a nonzero decimal number: "fail:5" gives 5, while "fail:",
        // "fail:0" and "fail:5x" all give ERROR_GEN_FAILURE, so a refusal cannot turn into error
        // 0, which means accepted.
        decision.error =
            (ec == std::errc() && end == number.data() + number.size() && code != 0) ? code : ERROR_GEN_FAILURE;
    } else if (decision.text != "accept") {
        decision.error = ERROR_GEN_FAILURE;  // a policy nobody can read refuses
    }
    return decision;
}

Status record(const std::filesystem::path& folder, const ElevatedStart& request, const Decision& decision,
              ProcessId pid) {
    nlohmann::json entry = {{"time", systemTimeAsFileTime()}, {"program", request.program.string()},
                            {"arguments", request.arguments}, {"decision", decision.text},
                            {"error", decision.error},        {"pid", pid}};
    OpenOptions options{.read = false, .write = true, .append = true, .disposition = Disposition::OpenAlways};
    auto file = openFile(folder / "requests.jsonl", options);
    if (!file) return file.status();
    // dump() without an indent escapes line breaks inside strings, so each request stays on one
    // line.
    return file->write(entry.dump() + "\n");
}

}  // namespace

Result<ChildProcess> startElevated(const ElevatedStart& request) {
    auto root = platformRoot();
    if (!root) return root.status();
    const auto folder = *root / "elevation";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Status::fromErrno(ec.value(), FileOperation::CreateDirectory, folder);
    auto policy = readStateFile(folder / "policy.json", nlohmann::json::object());
    // A policy that fails to load refuses, and the log says "unreadable" instead of a policy text.
    const Decision decision = policy ? decide(*policy) : Decision{ERROR_GEN_FAILURE, "unreadable"};
    // The delay applies to refusals as well and passes before the request is logged, so the logged
    // time is that of the answer.
    if (policy && policy->is_object())
        if (const auto delay = policy->value("delayMs", 0); delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));  // the prompt's answer time
    if (decision.error != 0) {
        if (auto status = record(folder, request, decision, 0); !status) return status;
        return Status::failure(decision.error);
    }

    SpawnOptions options{.program = request.program,
                         .arguments = request.arguments,
                         .workingFolder = request.workingFolder,
                         .descriptors = request.descriptors,
                         .environment = {{"ZEMB_PLATFORM_TOKEN", std::string(kAdminElevatedToken)},
                                         machineProgramDataVariable()},
                         .inherit = InheritedVariables::Known};
    // Declared out here because the options hold only the bare descriptor number: the file must
    // stay open until spawnProcess has run.
    std::optional<File> capture;
    if (request.captureFile) {
        auto file = openFile(*request.captureFile,
                             {.read = false, .write = true, .append = true, .disposition = Disposition::OpenAlways});
        if (!file) return file.status();
        capture = std::move(*file);
        options.descriptors.push_back({1, capture->descriptor()});
        options.descriptors.push_back({2, capture->descriptor()});
    }
    // The value -1 marks an end that was never opened, which the cleanup below tests for.
    int input[2] = {-1, -1};
    if (request.standardInput) {
        // Without O_CLOEXEC the child could inherit the write end too and would then never see its
        // input end.
        if (::pipe2(input, O_CLOEXEC) != 0) return Status::fromErrno(errno, FileOperation::ReadWrite);
        options.descriptors.push_back({0, input[0]});
    }
    // An elevated console program gets a console of its own, never its starter's: its standard
    // input and output (a configurator prints its result there) do not reach the terminal the
    // program was started from. Its error output still does, where a crash report belongs.
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing < 0) {
        const int error = errno;
        for (const int end : input)
            if (end >= 0) ::close(end);
        return Status::fromErrno(error, FileOperation::Open, "/dev/null");
    }
    // Descriptors already given win: with a capture file and no input bytes, 1 is taken and only 0
    // gets /dev/null.
    for (const int standard : {0, 1}) {
        const auto given = std::find_if(options.descriptors.begin(), options.descriptors.end(),
                                        [&](const InheritedDescriptor& d) { return d.childDescriptor == standard; });
        if (given == options.descriptors.end()) options.descriptors.push_back({standard, nothing});
    }
    auto child = spawnProcess(options);
    ::close(nothing);
    // The read end goes before the writing starts; while it stayed open here, a child that exits
    // without reading would leave a write to a full pipe waiting forever.
    if (input[0] >= 0) ::close(input[0]);
    if (input[1] >= 0) {
        if (child) {
            const auto& bytes = *request.standardInput;
            // A write may take only part of the bytes, so the loop goes on from what was accepted.
            for (std::size_t done = 0; done < bytes.size();) {
                const ssize_t n = ::write(input[1], bytes.data() + done, bytes.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;  // the child closed its end: it will see a short input
                done += static_cast<std::size_t>(n);
            }
        }
        ::close(input[1]);
    }
    if (!child) return child;
    if (auto status = record(folder, request, decision, child->pid()); !status) return status;
    return child;
}

// Loops because a pipe may deliver less than asked: for 32 bytes arriving as 20 and 12, the second
// read asks for the 12 still due. A count of 0 returns at once without reading.
Result<std::vector<std::uint8_t>> readStandardInputExactly(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t done = 0; done < count;) {
        const ssize_t n = ::read(STDIN_FILENO, bytes.data() + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Status::fromErrno(errno, FileOperation::ReadWrite);
        if (n == 0) return Status::failure(ERROR_HANDLE_EOF);
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

}  // namespace platform
