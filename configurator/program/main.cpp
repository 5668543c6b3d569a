// TallomirEndpointConfigurator: the console program that changes machine-wide audio state.
#include "configurator/apo_registration.hpp"
#include "configurator/auto_configure_files.hpp"
#include "configurator/benchmark_commands.hpp"
#include "configurator/command_line.hpp"
#include "configurator/component_registration_journal.hpp"
#include "configurator/configurator_entry.hpp"
#include "configurator/configure_endpoint_command.hpp"
#include "configurator/detach_command.hpp"
#include "configurator/endpoint_listing.hpp"
#include "configurator/endpoint_transaction_recovery.hpp"
#include "configurator/observe_command.hpp"
#include "configurator/probe_command.hpp"
#include "configurator/restore_command.hpp"
#include "configurator/self_test_command.hpp"
#include "configurator/uninstall_cleanup_command.hpp"
#include "tallomir/windows/endpoint_platform/configurator_strings.hpp"
#include "tallomir/windows/endpoint_platform/deployed_module.hpp"

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

using namespace tallomir::windows;

namespace {

// Builds the table of callbacks that links parsed commands to the functions that do the work, and
// main passes it with the arguments to runConfigurator, whose result becomes the exit code. The
// lambdas capture nothing and mostly adapt types: endpoint ids arrive as UTF-16 and are narrowed
// where a command takes UTF-8, and direction names or numbers become EndpointDirection. They also
// bind the streams, so command functions write to whatever stream they are given and std::cout and
// std::cerr are chosen here. Nothing touches the machine while the table is built; work starts
// when runConfigurator calls a handler.
ConfiguratorHandlers machineHandlers() {
    ConfiguratorHandlers handlers;
    // The module path is looked up when the handler runs. With no resolved module it is an empty
    // path, which the self-test reports as failed classes.
    handlers.selfTest = [] { return runSelfTest(deployedApoModulePath(), std::cout); };
    handlers.snapshotBenchmark = [](int iterations) { return runSnapshotBenchmark(iterations, std::cout); };
    handlers.dspBenchmark = [](int iterations) { return runDspBenchmark(iterations, std::cout); };
    handlers.runtimeBenchmark = [](const std::filesystem::path& file, int iterations, const std::string& mode) {
        return runRuntimeBenchmark(file, iterations, mode, std::cout);
    };
    handlers.listEndpoints = [](EndpointDirection direction) { return listEndpoints(direction, std::cout); };
    handlers.probeRender = [](const std::u16string& id) { return probeRenderEndpoint(narrowUtf8(id), std::cout); };
    handlers.observeRender = [](const std::u16string& id, int milliseconds) {
        return observeRenderEndpoint(narrowUtf8(id), static_cast<std::uint32_t>(milliseconds), std::cout);
    };
    handlers.runAutoConfigure = [](const AutoConfigureCommand& command) {
        return runAutoConfigureCommand(command, std::cout);
    };
    handlers.autoConfigureEndpoint = [](const std::u16string& id, EndpointDirection direction) {
        const auto result = autoConfigureEndpointCommand(id, direction, {});
        // This command hands back a result object and leaves the printing to the handler. The
        // flush puts the JSON line out before the exit code travels back through runConfigurator.
        std::cout << writeAutoConfigureResultJson(result) << '\n' << std::flush;
        return result.exitCode;
    };
    handlers.configureEndpoint = [](const std::u16string& id, const std::vector<std::u16string>& slots, bool dryRun,
                                    bool legacyReload, bool skipLoadVerify, std::u16string_view direction) {
        SlotConfigurationRequest request;
        request.endpointId = narrowUtf8(id);
        for (const auto& slot : slots) request.slots.push_back(narrowUtf8(slot));
        request.dryRun = dryRun;
        request.legacyReload = legacyReload;
        request.skipLoadVerify = skipLoadVerify;
        // A name that isCaptureDirectionName does not accept selects render; there is no error
        // path here for an unknown direction.
        request.direction = isCaptureDirectionName(direction) ? EndpointDirection::Capture : EndpointDirection::Render;
        return configureEndpointCommand(request, deployedApoModulePath(), std::cout, std::cerr);
    };
    handlers.detachEndpoint = [](const std::u16string& id, int direction) {
        // Only 1 means capture; other numbers select render.
        return detachEndpointCommand(id, direction == 1 ? EndpointDirection::Capture : EndpointDirection::Render,
                                     std::cout, std::cerr);
    };
    handlers.restoreEndpoint = [](const std::u16string& id) { return restoreEndpointCommand(narrowUtf8(id), std::cerr); };
    handlers.restoreAll = [](bool dryRun) { return restoreAllCommand(dryRun, std::cout, std::cerr); };
    handlers.uninstallCleanup = [](const std::vector<std::u16string>& args) {
        return uninstallCleanupCommand(args, std::cerr);
    };
    handlers.recoverComponentRegistration = [] {
        Win32ComponentRegistrationStore store;
        Win32ComponentRegistrationJournal journal(componentRegistrationJournalPath(), {}, 0, 0);
        const auto module = locateDeployedApoModule();
        return journal.recover(store, registerApoClasses(module.path, apoClassDescriptions()));
    };
    handlers.recoverEndpointTransactions = [](const std::u16string& endpointId) {
        // Recovery runs for the whole machine, but the answer concerns only the named endpoint. If
        // A stays unrecovered, asking about A gives false and asking about B gives true. An empty
        // id gives true whatever is left over.
        const auto unrecovered = recoverInterruptedEndpointTransactions();
        return endpointId.empty() ||
               std::find(unrecovered.begin(), unrecovered.end(), narrowUtf8(endpointId)) == unrecovered.end();
    };
    handlers.isElevated = isProcessElevated;
    return handlers;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::u16string> args;
    args.reserve(static_cast<std::size_t>(argc));
    // The program name stays at index 0, so the code that reads args has to skip it. The bytes of
    // argv are taken as UTF-8.
    for (int i = 0; i < argc; ++i) args.push_back(widenUtf8(argv[i]));
    return runConfigurator(args, machineHandlers(), std::cerr);
}
