// The entry's command table: which handler runs with which arguments, whether the machine lock is
// held while it runs, whether the registration recovery ran first, and the entry's own codes.
#include "configurator/command_line.hpp"
#include "configurator/configurator_entry.hpp"
#include "configurator_root.hpp"
#include "tallomir/windows/endpoint_platform/configurator_strings.hpp"
#include "tallomir/windows/uninstall_cleanup/machine_transaction_lock.hpp"

#include <gtest/gtest.h>

#include <future>
#include <sstream>

using namespace tallomir::windows;

namespace {

// Feeds command lines to runConfigurator with a table of recording handlers, and checks which
// handler ran, with which arguments, under which lock and after which recoveries. Each command
// handler goes through Recorder::record, which notes the call as text, probes the machine lock
// from another thread while the command is still running, and returns 7, a code distinct from the
// entry's own 1, 51 and 53. The recovery and elevation handlers answer from the recorder's flags,
// so a test sets those before the run. The last test calls the word, slot list and number helpers
// directly.
std::string utf8(const std::u16string& text) { return narrowUtf8(text); }

// The bar goes in only once there is text, so spaces kept inside a piece stay visible in the
// expected strings.
std::string joined(const std::vector<std::u16string>& pieces) {
    std::string text;
    for (const auto& piece : pieces) text += (text.empty() ? "" : "|") + utf8(piece);
    return text;
}

// Whether another thread of this process finds the machine lock taken.
bool lockHeldElsewhere() {
    // The launch policy matters: without it the probe could be deferred and run inside get() on
    // the calling thread, which is the one that may hold the lock. The acquired object is a
    // temporary, so the probe does not keep a lock it managed to take.
    return std::async(std::launch::async, [] { return !MachineTransactionLock::acquire().owned(); }).get();
}

// The flags are the answers the handlers give, the other fields what they saw. Use a new one for
// each command line: call keeps just the last handler's text, while recoveries and
// endpointRecoveries add up over runs.
struct Recorder {
    std::string call;
    bool lockHeld = false;
    int recoveries = 0;
    bool elevated = true;
    bool recoverySucceeds = true;
    // Endpoint transactions: what each recovery was asked about, and whether that one stays.
    std::vector<std::string> endpointRecoveries;
    bool endpointRecoverySucceeds = true;

    // Must be called from inside a handler, because the lock state is taken at that moment; after
    // the command returns the lock is free again.
    int record(std::string text) {
        call = std::move(text);
        lockHeld = lockHeldElsewhere();
        return 7;
    }

    // The lambdas capture this, so the recorder has to outlive the table it returns. The recovery
    // handlers do not go through record, which keeps call empty when a recovery stops the command.
    ConfiguratorHandlers handlers() {
        ConfiguratorHandlers h;
        h.selfTest = [this] { return record("self-test"); };
        h.snapshotBenchmark = [this](int n) { return record("snapshots " + std::to_string(n)); };
        h.dspBenchmark = [this](int n) { return record("dsp " + std::to_string(n)); };
        h.runtimeBenchmark = [this](const std::filesystem::path& file, int n, const std::string& mode) {
            return record("runtime " + file.string() + " " + std::to_string(n) + " " + mode);
        };
        h.listEndpoints = [this](EndpointDirection d) {
            return record(d == EndpointDirection::Render ? "list render" : "list capture");
        };
        h.probeRender = [this](const std::u16string& id) { return record("probe " + utf8(id)); };
        h.observeRender = [this](const std::u16string& id, int ms) {
            return record("observe " + utf8(id) + " " + std::to_string(ms));
        };
        h.runAutoConfigure = [this](const AutoConfigureCommand&) { return record("auto-configure"); };
        h.autoConfigureEndpoint = [this](const std::u16string& id, EndpointDirection) {
            return record("auto-configure-endpoint " + utf8(id));
        };
        // The three flags are printed as 0 or 1, so a dry run reads "dry=1". The direction arrives
        // as a view and is copied into a string because utf8 takes one.
        h.configureEndpoint = [this](const std::u16string& id, const std::vector<std::u16string>& slots, bool dry,
                                     bool legacy, bool skip, std::u16string_view direction) {
            return record("configure " + utf8(std::u16string(direction)) + " " + utf8(id) + " " + joined(slots) +
                          " dry=" + std::to_string(dry) + " legacy=" + std::to_string(legacy) +
                          " skip=" + std::to_string(skip));
        };
        // The direction is a plain number here; the table expects 0 for the render command and 1
        // for the capture command.
        h.detachEndpoint = [this](const std::u16string& id, int d) {
            return record("detach " + utf8(id) + " " + std::to_string(d));
        };
        h.restoreEndpoint = [this](const std::u16string& id) { return record("restore " + utf8(id)); };
        h.restoreAll = [this](bool dry) { return record("restore-all dry=" + std::to_string(dry)); };
        h.uninstallCleanup = [this](const std::vector<std::u16string>& args) {
            return record("uninstall " + joined(args));
        };
        h.recoverComponentRegistration = [this] {
            ++recoveries;
            return recoverySucceeds;
        };
        h.recoverEndpointTransactions = [this](const std::u16string& named) {
            endpointRecoveries.push_back(utf8(named));
            return endpointRecoverySucceeds;
        };
        // Decides whether recoveries run at all, and whether "--uninstall-cleanup" is run under
        // the lock.
        h.isElevated = [this] { return elevated; };
        return h;
    }
};

// The program name comes first, as in argv, so the command word is at index 1.
std::vector<std::u16string> commandLine(std::initializer_list<const char*> words) {
    std::vector<std::u16string> args{u"TallomirEndpointConfigurator.exe"};
    for (const char* word : words) args.push_back(widenUtf8(word));
    return args;
}

class CommandDispatchTest : public zemb::test::ConfiguratorRootTest {};

// The words leave out the program name. The locked column is compared only when a handler ran,
// since the lock is probed from inside it. Rows are elevated unless they say otherwise.
struct DispatchCase {
    std::vector<const char*> words;
    int exitCode;
    std::string call;  // empty: no handler ran
    bool locked;
    bool elevated = true;
};

TEST_F(CommandDispatchTest, CommandTableRunsOneHandlerWithItsArgumentsAndLock) {
    // The slots passed when the line gives no list, in this exact order.
    const std::string renderSlots = "CEFX|EFX|CMFX|MFX|CSFX|SFX";
    const std::string captureSlots = "LFX|GFX|SFX|MFX|EFX";
    // Some rules the rows fix: a count that is no number becomes 0 and "  +12x" becomes 12, while
    // an observe time of -40 is raised to 0. Words after a benchmark count are ignored, but an
    // extra word after "--self-test" is refused. The list "sfx,,efx , cefx" is put in upper case,
    // loses its empty piece and keeps its spaces, giving "SFX", "EFX " and " CEFX". "--restore-all
    // --force" is accepted as a real restore under the lock, not as a dry run.
    const std::vector<DispatchCase> cases = {
        {{}, 1, "", false},
        {{"--self-test"}, 7, "self-test", false},
        {{"--self-test", "x"}, 1, "", false},
        {{"--benchmark-snapshots"}, 7, "snapshots 10000", false},
        {{"--benchmark-snapshots", "25", "ignored"}, 7, "snapshots 25", false},
        {{"--benchmark-dsp"}, 7, "dsp 1000", false},
        {{"--benchmark-dsp", "many"}, 7, "dsp 0", false},
        {{"--benchmark-dsp", "  +12x"}, 7, "dsp 12", false},
        {{"--benchmark-runtime"}, 1, "", false},
        {{"--benchmark-runtime", "r.bin"}, 7, "runtime r.bin 1000 full", false},
        {{"--benchmark-runtime", "r.bin", "5", "steady"}, 7, "runtime r.bin 5 steady", false},
        {{"--list-render"}, 7, "list render", false},
        {{"--list-capture"}, 7, "list capture", false},
        {{"--list-capture", "x"}, 1, "", false},
        {{"--probe-render", "ep"}, 7, "probe ep", false},
        {{"--probe-render"}, 1, "", false},
        {{"--observe-render", "ep"}, 7, "observe ep 5000", false},
        {{"--observe-render", "ep", "-40"}, 7, "observe ep 0", false},
        {{"--observe-render", "ep", "250"}, 7, "observe ep 250", false},
        {{"--auto-configure", "--endpoint", "ep"}, 7, "auto-configure-endpoint ep", false},
        {{"--auto-configure-render", "--endpoint", "ep", "--json"}, 7, "auto-configure-endpoint ep", false},
        // Not the short form: the parser rejects it, nothing printed.
        {{"--auto-configure", "--endpoint", "ep", "--other"}, 1, "", false},
        {{"--auto-configure-batch"}, 1, "", false},
        {{"--configure-render", "ep"}, 7, "configure Render ep " + renderSlots + " dry=0 legacy=0 skip=0", true},
        {{"--configure-capture", "ep"}, 7, "configure Capture ep " + captureSlots + " dry=0 legacy=0 skip=0", true},
        {{"--configure-render", "ep", "--slots", "sfx,,efx , cefx", "--skip-load-verify"},
         7, "configure Render ep SFX|EFX | CEFX dry=0 legacy=0 skip=1", true},
        {{"--configure-render", "ep", "--dry-run"}, 7, "configure Render ep " + renderSlots + " dry=1 legacy=0 skip=0",
         false},
        // The flag after "--slots" is the slot list, so this is no dry run.
        {{"--configure-render", "ep", "--slots", "--dry-run"}, 7, "configure Render ep --DRY-RUN dry=0 legacy=0 skip=0",
         true},
        {{"--configure-render", "ep", "--slots"}, 7, "configure Render ep " + renderSlots + " dry=0 legacy=0 skip=0",
         true},
        {{"--configure-capture", "ep", "--legacy-reload", "--unknown"},
         7, "configure Capture ep " + captureSlots + " dry=0 legacy=1 skip=0", true},
        {{"--configure-render"}, 1, "", true},
        {{"--detach-render", "ep"}, 7, "detach ep 0", true},
        {{"--detach-capture", "ep"}, 7, "detach ep 1", true},
        {{"--detach-capture", "ep", "x"}, 1, "", true},
        {{"--restore-render", "ep"}, 7, "restore ep", true},
        {{"--restore-capture", "ep"}, 7, "restore ep", true},
        {{"--restore-all"}, 7, "restore-all dry=0", true},
        {{"--restore-all", "--dry-run"}, 7, "restore-all dry=1", false},
        {{"--restore-all", "--force"}, 7, "restore-all dry=0", true},
        {{"--restore-all", "--dry-run", "x"}, 1, "", true},
        {{"--register"}, 1, "", true},
        {{"--unregister"}, 1, "", true},
        {{"--uninstall-cleanup", "--dry-run"}, 7, "uninstall TallomirEndpointConfigurator.exe|--uninstall-cleanup|--dry-run",
         true},
        {{"--uninstall-cleanup"}, 7, "uninstall TallomirEndpointConfigurator.exe|--uninstall-cleanup", false, false},
        {{"--uninstall-cleanup-elevated", "--log", "l"},
         7, "uninstall TallomirEndpointConfigurator.exe|--uninstall-cleanup-elevated|--log|l", true},
        {{"--Self-Test"}, 1, "", false},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const char* w : c.words) line += std::string(" ") + w;
        // Adds the command line to every failure message in this pass, since the expectations
        // below are shared by all rows.
        SCOPED_TRACE(line);
        Recorder recorder;
        recorder.elevated = c.elevated;
        // Built by hand because commandLine takes an initializer list, which cannot be made from
        // the row's vector.
        std::vector<std::u16string> args{u"TallomirEndpointConfigurator.exe"};
        for (const char* w : c.words) args.push_back(widenUtf8(w));
        std::ostringstream errors;
        EXPECT_EQ(runConfigurator(args, recorder.handlers(), errors), c.exitCode);
        EXPECT_EQ(recorder.call, c.call);
        // Without a handler call lockHeld is still its initial false and says nothing about the
        // lock.
        if (!c.call.empty()) {
            EXPECT_EQ(recorder.lockHeld, c.locked);
        }
        // Every elevated command recovers first, under the lock; only a mutating one keeps it.
        const bool recovers = c.elevated && !c.words.empty();
        // Recovery does not depend on the word being known: "--Self-Test" ends with 1 and still
        // recovers once. An empty line returns before it.
        EXPECT_EQ(recorder.recoveries, recovers ? 1 : 0);
        EXPECT_EQ(recorder.endpointRecoveries.size(), recovers ? 1u : 0u);
        // The recovery is told the endpoint a command of one endpoint names.
        const std::string_view word = c.words.empty() ? "" : c.words[0];
        // The name is passed on before the line is fully checked: "--detach-capture ep x" is
        // refused with 1, yet the recovery was told "ep". "--configure-render" alone has no second
        // word and gives an empty name, as do the auto-configure forms, whose endpoint follows
        // "--endpoint".
        const bool namesEndpoint = c.words.size() >= 2 && (word.starts_with("--configure-") ||
                                                           word.starts_with("--detach-") || word == "--restore-render" ||
                                                           word == "--restore-capture");
        if (recovers) {
            EXPECT_EQ(recorder.endpointRecoveries[0], namesEndpoint ? c.words[1] : "");
        }
        // A rejected auto-configure request prints nothing; any other unmatched line the usage.
        const bool autoConfigure = !c.words.empty() && std::string_view(c.words[0]).starts_with("--auto-configure");
        EXPECT_EQ(errors.str(), c.call.empty() && !autoConfigure ? configuratorUsage() : "");
        EXPECT_FALSE(lockHeldElsewhere()) << "the lock outlives the command";
    }
}

TEST_F(CommandDispatchTest, LockAndRecoveryCodesStopBeforeTheHandler) {
    {
        Recorder recorder;
        recorder.recoverySucceeds = false;
        std::ostringstream errors;
        // The registration recovery fails, so the entry answers 53 and the detach handler is not
        // reached.
        EXPECT_EQ(runConfigurator(commandLine({"--detach-render", "ep"}), recorder.handlers(), errors), 53);
        EXPECT_EQ(errors.str(), "Interrupted machine APO transaction requires recovery.\n");
        EXPECT_EQ(recorder.call, "");
        // The early return has to release the lock too, or later commands would find it taken.
        EXPECT_FALSE(lockHeldElsewhere());
    }
    {
        // The endpoint a command changes cannot be recovered: the command does not run. A command
        // that only reads still does, its output unchanged.
        Recorder recorder;
        recorder.endpointRecoverySucceeds = false;
        std::ostringstream errors;
        EXPECT_EQ(runConfigurator(commandLine({"--detach-render", "ep"}), recorder.handlers(), errors), 53);
        EXPECT_EQ(errors.str(), "Interrupted machine APO transaction requires recovery.\n");
        EXPECT_EQ(recorder.call, "");
        std::ostringstream listing;
        // The same failed answer that stopped the detach is ignored here, and no message is
        // printed.
        EXPECT_EQ(runConfigurator(commandLine({"--list-render"}), recorder.handlers(), listing), 7);
        EXPECT_EQ(listing.str(), "");
        // One recorder served both runs: the detach named "ep", the listing names no endpoint and
        // passes an empty string.
        EXPECT_EQ(recorder.endpointRecoveries, (std::vector<std::string>{"ep", ""}));
        EXPECT_FALSE(lockHeldElsewhere());
    }
    {
        // Not elevated: the lock is taken, no recovery runs.
        Recorder recorder;
        recorder.elevated = false;
        recorder.recoverySucceeds = false;
        std::ostringstream errors;
        // The recovery is set to fail, so reaching the handler's 7 instead of 53 shows that it was
        // not asked.
        EXPECT_EQ(runConfigurator(commandLine({"--restore-render", "ep"}), recorder.handlers(), errors), 7);
        EXPECT_EQ(recorder.recoveries, 0);
        EXPECT_TRUE(recorder.lockHeld);
    }
    {
        // Held by another thread (as another process would): 51 at once, nothing runs.
        std::promise<void> taken, done;
        // The lock is a local of this thread, so it stays held until the thread ends. Two promises
        // fix the order: taken tells the test the lock is held, done lets the thread finish.
        std::thread holder([&] {
            auto lock = MachineTransactionLock::acquire();
            taken.set_value();
            done.get_future().wait();
        });
        // Without this wait the command below could start first and get the lock itself.
        taken.get_future().wait();
        Recorder recorder;
        std::ostringstream errors;
        EXPECT_EQ(runConfigurator(commandLine({"--restore-all"}), recorder.handlers(), errors), 51);
        EXPECT_EQ(errors.str(), "Machine APO transaction lock unavailable.\n");
        EXPECT_EQ(recorder.call, "");
        // The lock is tried before any recovery, so a refused command has recovered nothing.
        EXPECT_EQ(recorder.recoveries, 0);
        // A dry run and a read-only command still run.
        EXPECT_EQ(runConfigurator(commandLine({"--restore-all", "--dry-run"}), recorder.handlers(), errors), 7);
        // These commands do not need the lock to go ahead, even though an elevated one tries to
        // recover under it.
        EXPECT_EQ(runConfigurator(commandLine({"--list-render"}), recorder.handlers(), errors), 7);
        // Must come before join: the holder waits for it, so joining first would block forever.
        // The join is needed as well, because destroying a thread that can still be joined ends
        // the program.
        done.set_value();
        holder.join();
    }
}

TEST(CommandLine, MutatingWordsDryRunsAndSlotLists) {
    // Only the word is judged here, not the flags after it: "--restore-all" counts as mutating
    // although its dry run goes without the lock in the table above.
    for (const char* word : {"--auto-configure", "--auto-configure-render", "--auto-configure-batch",
                             "--configure-render", "--configure-capture", "--detach-render", "--detach-capture",
                             "--restore-render", "--restore-capture", "--restore-all", "--register", "--unregister",
                             "--uninstall-cleanup-elevated"}) {
        EXPECT_TRUE(isMutatingCommand(widenUtf8(word))) << word;
    }
    // The match is case-sensitive and an empty word is not mutating. "--uninstall-cleanup" is not
    // in the list either, so the lock it holds when elevated does not come from this check.
    for (const char* word : {"--uninstall-cleanup", "--self-test", "--list-render", "--Restore-All", ""}) {
        EXPECT_FALSE(isMutatingCommand(widenUtf8(word))) << word;
    }
    // Neither direction skips the load check by default, which is why the configure rows above
    // show skip=0 unless the flag is given.
    EXPECT_FALSE(defaultSkipsLoadVerify(u"Render"));
    EXPECT_FALSE(defaultSkipsLoadVerify(u"Capture"));
    // Empty pieces are dropped wherever the commas stand, and the space inside "a b" stays part of
    // the name.
    EXPECT_EQ(splitSlotList(u",a b,,z,"), (std::vector<std::u16string>{u"A B", u"Z"}));
    // A list of commas alone gives no slots at all, not one empty slot.
    EXPECT_TRUE(splitSlotList(u",,").empty());

    struct Number {
        std::u16string text;
        int value;
    };
    // White space and one sign may come first, then digits are read up to the first other
    // character; with no digits the answer is 0. Values beyond the range of int stop at its ends
    // instead of wrapping. The lowest int is written as a subtraction because 2147483648 itself
    // does not fit an int literal.
    for (const auto& n : std::vector<Number>{{u"42", 42},
                                             {u" \t-7", -7},
                                             {u"+3abc", 3},
                                             {u"abc", 0},
                                             {u"", 0},
                                             {u"99999999999999", 2147483647},
                                             {u"-99999999999999", -2147483647 - 1}}) {
        EXPECT_EQ(parseCommandNumber(n.text), n.value) << narrowUtf8(n.text);
    }
}

}  // namespace
