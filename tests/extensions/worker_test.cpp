// Worker processes started for a module: the allow-list, the token on standard input, the
// stop event, placeholders, exit codes, and a worker that crashes without harming the program.
#include "extension_test_support.hpp"
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace zemb::extensions::v1::test {
namespace {

namespace fs = std::filesystem;

class Workers : public ExtensionHostFixture {
protected:
    // Moves the strings into arguments_ first and points the views there, so the text stays put
    // until the next launch. The call goes through the function table, as a module's would.
    ZEMBResult launch(const ZEMBHostWorkerV1& table, const char* executable, std::vector<std::string> arguments,
                      ZEMBWorkerLaunchResultV1& result) {
        std::vector<ZEMBStringViewV1> views;
        for (const std::string& argument : arguments_ = std::move(arguments)) views.push_back(sv(argument));
        ZEMBWorkerLaunchRequestV1 request{};
        request.size = sizeof request;
        request.version = 1;
        request.executable = sv(executable);
        // An empty vector's data() may or may not be null, so "no arguments" is sent as an
        // explicit null with a count of 0.
        request.arguments = views.empty() ? nullptr : views.data();
        request.argumentCount = static_cast<std::uint32_t>(views.size());
        return table.launchWorker(table.context, &request, &result);
    }
    // Polls the worker's state the way a module does, until it has exited.
    static std::int32_t waitForExit(const ZEMBHostWorkerV1& table, std::uint64_t id) {
        // 3000 tries 10 ms apart give the worker at least 30 seconds. After that the test is
        // marked failed and -1 is returned, so a worker that hangs cannot hang the test run.
        for (int i = 0; i < 3000; ++i) {
            std::uint32_t state = 0;
            std::int32_t code = -1;
            EXPECT_EQ(table.queryWorkerExit(table.context, id, &state, &code), ZEMB_RESULT_OK);
            if (state == ZEMB_WORKER_STATE_EXITED) return code;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a module polls; nothing to wait on here
        }
        ADD_FAILURE() << "worker " << id << " did not exit";
        return -1;
    }
    static std::vector<std::string> reportLines(const fs::path& report) {
        std::vector<std::string> lines;
        std::istringstream in(platform::readFile(report).value());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::vector<std::string> arguments_;
};

TEST_F(Workers, TheSampleModulesWorkerGetsItsTokenAndStopsOnItsStopEvent) {
    ExtensionHostV1 host(config());
    ASSERT_EQ(host.loadModule(modulePath("ext_sample_module")).status, ExtensionLoadStatus::Loaded);
    const ZEMBHostWorkerV1& worker = *sampleState().worker;
    const fs::path report = folder_ / "report.txt";
    ZEMBWorkerLaunchResultV1 result{};
    // Argument i turns up at line i + 2 of the report, so the third one, "{STOP_EVENT}", is
    // checked at lines[4].
    ASSERT_EQ(launch(worker, "bin/worker",
                     {"--report=" + report.string(), "--stop-event", "{STOP_EVENT}", "--endpoint={LOCAL_ENDPOINT}",
                      "{LOCAL_ENDPOINT}", "two words"},
                     result),
              ZEMB_RESULT_OK);
    EXPECT_EQ(result.size, 80u);
    EXPECT_EQ(result.workerId, 1u);
    const std::array<std::uint8_t, 32> token = std::to_array(result.launchToken);
    // The names follow from the token alone, so the test can work out for itself what the host
    // must have given the worker.
    const WorkerNames names = workerNamesFor(token);
    EXPECT_EQ(std::string(result.localEndpoint.data, result.localEndpoint.size), names.localEndpoint);
    EXPECT_EQ(names.instance.size(), 24u);

    // The file's appearance shows that the worker is up and writing. Its content is read further
    // down, after the exit, when nothing more can be added.
    for (int i = 0; i < 3000 && !fs::exists(report); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::uint32_t state = 0;
    std::int32_t code = 0;
    ASSERT_EQ(worker.queryWorkerExit(worker.context, 1, &state, &code), ZEMB_RESULT_OK);
    EXPECT_EQ(state, ZEMB_WORKER_STATE_RUNNING);
    ASSERT_EQ(worker.requestWorkerStop(worker.context, 1), ZEMB_RESULT_OK);
    // Asking twice is allowed, even if the worker is already on its way out.
    EXPECT_EQ(worker.requestWorkerStop(worker.context, 1), ZEMB_RESULT_OK);
    EXPECT_EQ(waitForExit(worker, 1), 0);

    const std::vector<std::string> lines = reportLines(report);
    // Two lines for the token, six for the arguments and two for the output streams.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "32");  // the input ends right after the token
    std::string hex;
    // Two lower-case digits for each byte, high half first: 0xA5 becomes "a5".
    for (std::uint8_t byte : token) {
        static constexpr char kHex[] = "0123456789abcdef";
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    }
    EXPECT_EQ(lines[1], hex);
    EXPECT_EQ(lines[4], names.stopEvent);                  // a whole-argument placeholder is replaced
    EXPECT_EQ(lines[5], "--endpoint={LOCAL_ENDPOINT}");    // one inside a longer argument is not
    EXPECT_EQ(lines[6], names.localEndpoint);
    EXPECT_EQ(lines[7], "two words");                      // reaches the worker as one argument
    EXPECT_EQ(lines[8], "/dev/null");                      // no standard output of the program's
    EXPECT_EQ(lines[9], "/dev/null");                      // nor its standard error
}

TEST_F(Workers, OnlyAllowedExecutablesInsideThePackageStart) {
    // A real folder and a real executable outside the package are both on the allow-list below, so
    // they are not refused for want of a file or a listing.
    fs::create_directories(package_ / "bin" / "folder");
    fs::copy_file(SAMPLE_WORKER, folder_ / "outside-worker");
    WorkerProcessManager manager(package_, {"bin/worker", "../outside-worker", "bin/folder"});
    ASSERT_TRUE(manager.isReady());
    const ZEMBHostWorkerV1 table = manager.buildTable();
    struct Case {
        std::string executable;
        ZEMBResult result;
    };
    // A name must match a listed one as written: "./bin/worker" and the full path lead to the same
    // file and are still refused. A backslash counts as a separator, so the last case matches
    // "bin/worker".
    const Case cases[] = {
        {"worker", ZEMB_RESULT_NOT_FOUND},
        {"./bin/worker", ZEMB_RESULT_NOT_FOUND},
        {(package_ / "bin" / "worker").string(), ZEMB_RESULT_NOT_FOUND},
        {"../outside-worker", ZEMB_RESULT_NOT_FOUND},
        {"bin/folder", ZEMB_RESULT_NOT_FOUND},
        {"bin\\worker", ZEMB_RESULT_OK},
    };
    for (const Case& c : cases) {
        ZEMBWorkerLaunchResultV1 result{};
        EXPECT_EQ(launch(table, c.executable.c_str(), {"--exit=0"}, result), c.result) << c.executable;
        if (c.result == ZEMB_RESULT_OK) {
            EXPECT_EQ(waitForExit(table, result.workerId), 0);
        }
    }
}

TEST_F(Workers, BadRequestsAndUnknownIdsAreRefusedWithoutStartingAnything) {
    WorkerProcessManager manager(package_, {"bin/worker"});
    const ZEMBHostWorkerV1 table = manager.buildTable();
    ZEMBWorkerLaunchResultV1 result{};
    // 55 is a mark: the check after the refused requests finds it untouched, so a refusal does not
    // write the worker id.
    result.workerId = 55;
    EXPECT_EQ(launch(table, "bin/worker", {""}, result), ZEMB_RESULT_INVALID_ARGUMENT);
    ZEMBWorkerLaunchRequestV1 request{};
    request.size = 55;
    request.version = 1;
    request.executable = sv("bin/worker");
    EXPECT_EQ(table.launchWorker(table.context, &request, &result), ZEMB_RESULT_INVALID_ARGUMENT);
    // From here each step mends the previous fault and brings in a new one: two arguments with a
    // null array, then a reserved field that is not zero.
    request.size = sizeof request;
    request.argumentCount = 2;
    EXPECT_EQ(table.launchWorker(table.context, &request, &result), ZEMB_RESULT_INVALID_ARGUMENT);
    request.argumentCount = 0;
    request.reserved2 = 1;
    EXPECT_EQ(table.launchWorker(table.context, &request, &result), ZEMB_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(result.workerId, 55u);
    // Unlike the launch result, these are overwritten on NOT_FOUND: the two nines become NONE and
    // 0.
    std::uint32_t state = 9;
    std::int32_t code = 9;
    EXPECT_EQ(table.queryWorkerExit(table.context, 99, &state, &code), ZEMB_RESULT_NOT_FOUND);
    EXPECT_EQ(state, ZEMB_WORKER_STATE_NONE);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(table.requestWorkerStop(table.context, 99), ZEMB_RESULT_NOT_FOUND);
    EXPECT_EQ(table.terminateWorker(table.context, 99), ZEMB_RESULT_NOT_FOUND);
}

TEST_F(Workers, ExitCodesAreKeptAndACrashingOrTerminatedWorkerLeavesTheProgramRunning) {
    WorkerProcessManager manager(package_, {"bin/worker"});
    const ZEMBHostWorkerV1 table = manager.buildTable();
    ZEMBWorkerLaunchResultV1 exits{}, crashes{}, hangs{};
    ASSERT_EQ(launch(table, "bin/worker", {"--exit=3"}, exits), ZEMB_RESULT_OK);
    ASSERT_EQ(launch(table, "bin/worker", {"--crash"}, crashes), ZEMB_RESULT_OK);
    ASSERT_EQ(launch(table, "bin/worker", {"--stop-event", "{STOP_EVENT}"}, hangs), ZEMB_RESULT_OK);
    EXPECT_NE(workerNamesFor(std::to_array(exits.launchToken)).instance,
              workerNamesFor(std::to_array(crashes.launchToken)).instance);
    EXPECT_EQ(waitForExit(table, exits.workerId), 3);
    // The code is kept after the first query, and terminating a worker that has already exited is
    // answered with OK.
    EXPECT_EQ(waitForExit(table, exits.workerId), 3);
    EXPECT_EQ(table.terminateWorker(table.context, exits.workerId), ZEMB_RESULT_OK);
    // Signal 6 is SIGABRT, reported the way shells do it, as 128 + 6 = 134.
    EXPECT_EQ(waitForExit(table, crashes.workerId), 128 + 6);  // ended by a signal
    EXPECT_EQ(table.terminateWorker(table.context, hangs.workerId), ZEMB_RESULT_OK);
    // A worker ended through terminateWorker reports 1, not 128 plus a signal number.
    EXPECT_EQ(waitForExit(table, hangs.workerId), 1);
}

}  // namespace
}  // namespace zemb::extensions::v1::test
