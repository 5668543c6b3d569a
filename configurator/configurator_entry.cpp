/*
 * Turns one command line into one handler call and returns that handler's result as the exit code.
 * runConfigurator enters COM, decides whether the command needs the machine lock, lets an elevated
 * process settle what an earlier run left, and then calls dispatch. Every return after COM was
 * entered leaves COM first. dispatch knows nothing of locks or elevation: it goes by the command
 * word and mostly the argument count, and a line that matches nothing ends in the usage text.
 */
#include "configurator/configurator_entry.hpp"

#include "configurator/command_line.hpp"
#include "platform/com/runtime.hpp"
#include "platform/security.hpp"
#include "tallomir/windows/endpoint_platform/configurator_strings.hpp"
#include "tallomir/windows/uninstall_cleanup/machine_transaction_lock.hpp"

#include <optional>

namespace tallomir::windows {
namespace {

// These commands are kept out of `mutating`, so a lock taken for recovery is given up before
// dispatch and their handlers can take it themselves.
bool locksItself(std::u16string_view word) {
    return word == u"--auto-configure" || word == u"--auto-configure-render" || word == u"--auto-configure-batch";
}

void writeError(std::ostream& errors, std::string_view text) {
    errors << text;
    errors.flush();
}

int usage(std::ostream& errors) {
    writeError(errors, configuratorUsage());
    return kEntryUsage;
}

// Goes through UTF-8 because a path built from char8_t text reads it as UTF-8, while plain char
// text on Windows would be read in the ANSI code page and could lose characters.
std::filesystem::path argumentPathFromWide(std::u16string_view text) {
    const std::string utf8 = narrowUtf8(text);
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The endpoint a command changes by name (configure, detach, restore one endpoint); empty for others.
std::u16string namedEndpoint(const std::vector<std::u16string>& args) {
    // args[0] is the program and args[1] the command word, so an endpoint id needs at least three
    // arguments.
    if (args.size() < 3) return {};
    const std::u16string_view word = args[1];
    const bool named = word == u"--configure-render" || word == u"--configure-capture" || word == u"--detach-render" ||
                       word == u"--detach-capture" || word == u"--restore-render" || word == u"--restore-capture";
    return named ? args[2] : std::u16string();
}

// Drops the program name, so the parser sees the command word first. Needs a non-empty `args`,
// which dispatch has checked; the views borrow their text from it.
int runParsedAutoConfigure(const std::vector<std::u16string>& args, const ConfiguratorHandlers& handlers) {
    std::vector<std::u16string_view> views(args.begin() + 1, args.end());
    const auto command = parseConfiguratorArguments(views);
    if (!command) return kEntryUsage;
    return handlers.runAutoConfigure(*command);
}

int dispatch(const std::vector<std::u16string>& args, const ConfiguratorHandlers& handlers, std::ostream& errors) {
    const std::size_t argc = args.size();
    if (argc < 2) return usage(errors);
    const std::u16string_view word = args[1];
    // The fallback stands in for an absent argument only; one that is present goes through
    // parseCommandNumber whatever it holds. "--benchmark-dsp" alone gives 1000.
    auto argOr = [&](std::size_t index, int fallback) {
        return index < argc ? parseCommandNumber(args[index]) : fallback;
    };

    if (word == u"--self-test" && argc == 2) return handlers.selfTest();
    if (word == u"--benchmark-snapshots") return handlers.snapshotBenchmark(argOr(2, 10000));
    if (word == u"--benchmark-dsp") return handlers.dspBenchmark(argOr(2, 1000));
    if (word == u"--benchmark-runtime" && argc >= 3) {
        const std::string mode = argc >= 5 ? narrowUtf8(args[4]) : std::string("full");
        return handlers.runtimeBenchmark(argumentPathFromWide(args[2]), argOr(3, 1000), mode);
    }
    if (word == u"--list-render" && argc == 2) return handlers.listEndpoints(EndpointDirection::Render);
    if (word == u"--list-capture" && argc == 2) return handlers.listEndpoints(EndpointDirection::Capture);
    if (word == u"--probe-render" && argc == 3) return handlers.probeRender(args[2]);
    if (word == u"--observe-render" && (argc == 3 || argc == 4)) {
        const int milliseconds = argOr(3, 5000);
        // A negative number becomes 0, while a missing one has already become 5000.
        return handlers.observeRender(args[2], milliseconds > 0 ? milliseconds : 0);
    }
    if (word == u"--auto-configure-batch") return runParsedAutoConfigure(args, handlers);
    if (word == u"--auto-configure" || word == u"--auto-configure-render") {
        // The short form has a fixed order: four arguments, or five with "--json" last. Any other
        // arrangement, such as "--json" before "--endpoint", goes to the full parser below.
        const bool shortForm =
            (argc == 4 || argc == 5) && args[2] == u"--endpoint" && (argc == 4 || args[4] == u"--json");
        if (shortForm) return handlers.autoConfigureEndpoint(args[3], EndpointDirection::Render);
        return runParsedAutoConfigure(args, handlers);
    }
    if ((word == u"--configure-render" || word == u"--configure-capture") && argc >= 3) {
        const std::u16string_view direction = word == u"--configure-render" ? u"Render" : u"Capture";
        const auto options = parseSlotConfigurationOptions(args, direction);
        return handlers.configureEndpoint(args[2], options.slots, options.dryRun, options.legacyReload,
                                          options.skipLoadVerify, direction);
    }
    // The detach handler takes the direction as a number: 0 for render, 1 for capture.
    if (word == u"--detach-render" && argc == 3) return handlers.detachEndpoint(args[2], 0);
    if (word == u"--detach-capture" && argc == 3) return handlers.detachEndpoint(args[2], 1);
    if ((word == u"--restore-render" || word == u"--restore-capture") && argc == 3) {
        return handlers.restoreEndpoint(args[2]);
    }
    if (word == u"--uninstall-cleanup" || word == u"--uninstall-cleanup-elevated") {
        return handlers.uninstallCleanup(args);
    }
    if (word == u"--restore-all" && (argc == 2 || argc == 3)) {
        return handlers.restoreAll(argc == 3 && args[2] == u"--dry-run");
    }
    return usage(errors);
}

}  // namespace

// A token that cannot be read counts as not elevated.
bool isProcessElevated() {
    const auto token = platform::currentToken();
    return token && token->elevated;
}

int runConfigurator(const std::vector<std::u16string>& args, const ConfiguratorHandlers& handlers,
                    std::ostream& errors) {
    // Only negative results are failures. S_FALSE, COM already initialised on this thread, passes
    // and still has to be balanced by CoUninitialize.
    if (platform::com::CoInitializeEx(nullptr, platform::com::COINIT_MULTITHREADED) < 0) return kEntryComFailed;

    const bool dryRun = isDryRunCommandLine(args);
    // The plain cleanup word takes the lock only in a process that is already elevated; without
    // elevation it goes to its handler unlocked.
    const bool elevatedCleanup = args.size() >= 2 && args[1] == u"--uninstall-cleanup" && handlers.isElevated();

    // A mutating command holds the lock from here until after COM is left, so the recovery and the
    // whole command run under it.
    const bool mutating =
        args.size() >= 2 && !dryRun && (isMutatingCommand(args[1]) || elevatedCleanup) && !locksItself(args[1]);
    std::optional<MachineTransactionLock> lock;
    if (mutating) {
        lock = MachineTransactionLock::acquire();
        if (!lock->owned()) {
            writeError(errors, "Machine APO transaction lock unavailable.\n");
            platform::com::CoUninitialize();
            return kEntryLockUnavailable;
        }
    } else if (args.size() >= 2 && handlers.isElevated()) {
        // Any other elevated command recovers too, unless another configurator holds the machine
        // (it recovers itself); it then runs without the lock.
        lock = MachineTransactionLock::acquire();
        // After this, a lock that is set is also owned, which the recovery below relies on.
        if (!lock->owned()) lock.reset();
    }
    // Every elevated command recovers first what an interrupted one left: the registration, then
    // every endpoint's transaction (a killed detach must not stay half done while only reads run).
    if (lock && handlers.isElevated()) {
        // The && keeps the order: when the registration cannot be recovered, the endpoint
        // transactions are not tried. recoverEndpointTransactions may be left unset; isElevated
        // and recoverComponentRegistration must be set, as calling an empty std::function throws.
        const bool recovered =
            handlers.recoverComponentRegistration() &&
            (!handlers.recoverEndpointTransactions || handlers.recoverEndpointTransactions(namedEndpoint(args)));
        // A failed recovery stops only a command that holds the lock for its own changes; the
        // others go on to their handler.
        if (!recovered && mutating) {
            writeError(errors, "Interrupted machine APO transaction requires recovery.\n");
            platform::com::CoUninitialize();
            return kEntryRecoveryRequired;
        }
        if (!mutating) lock.reset();  // a read or a command that locks itself goes on without it
    }

    const int exitCode = dispatch(args, handlers, errors);
    platform::com::CoUninitialize();
    return exitCode;
}

}  // namespace tallomir::windows
