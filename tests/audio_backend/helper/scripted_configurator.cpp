// Plays the endpoint configurator's side of the file protocol for the backend tests, and the
// elevated copy of the main program: it reads a script (scripted-configurator.json in the machine's
// root, ZEMB_PLATFORM_ROOT, which an elevated run keeps), records its arguments, writes progress and result documents
// and files the script names, and ends with the script's exit code.
//
//   {"results": {"<endpoint id>": {"outcome": "verified", "exitCode": 0}},  (default: failed-restored, 1)
//    "stopAfter": 2,               batch: only the first endpoints get a result
//    "rawResult": "text",          written as the result instead of a document
//    "writeFiles": {"path": "text"},
//    "output": "text", "exitCode": 3,   explicit and elevated-copy modes: standard output / result file
//    "log": "path"}                each run appends its arguments as one JSON line
#include "tallomir/windows/auto_config_records.hpp"
#include "tallomir/windows/auto_config_result.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace tw = tallomir::windows;
using nlohmann::json;

namespace {

void replaceFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << text;
    std::filesystem::rename(temporary, path);
}

tw::AutoConfigureOutcome outcomeNamed(const std::string& name) {
    for (auto outcome : {tw::AutoConfigureOutcome::Verified, tw::AutoConfigureOutcome::FailedRestored,
                         tw::AutoConfigureOutcome::RestartRequired, tw::AutoConfigureOutcome::ConcurrentChange,
                         tw::AutoConfigureOutcome::RecoveryRequired, tw::AutoConfigureOutcome::Cancelled}) {
        if (tw::autoConfigureOutcomeName(outcome) == name) return outcome;
    }
    return tw::AutoConfigureOutcome::FailedRestored;
}

// The result document of one endpoint and its exit code.
std::pair<std::string, int> resultFor(const json& script, const std::string& endpointId) {
    json row = {{"outcome", "failed-restored"}, {"exitCode", 1}};
    if (script.contains("results") && script["results"].contains(endpointId)) row = script["results"][endpointId];
    tw::AutoConfigureResult result;
    result.outcome = outcomeNamed(row.value("outcome", "failed-restored"));
    result.endpointId = endpointId;
    result.summary = row.value("summary", "scripted");
    result.recoveryJournalPath = row.value("recoveryJournalPath", "");
    result.componentRegistration.state = tw::ComponentRegistrationState::Current;
    result.componentRegistration.verified = true;
    if (result.outcome == tw::AutoConfigureOutcome::Verified) {
        result.committedCandidateId = "efx-composite";
        tw::AutoConfigureAttempt attempt;
        attempt.candidateId = "efx-composite";
        attempt.stage = "efx";
        attempt.storage = "composite";
        attempt.proofPhase = "processing";
        attempt.registryApplied = attempt.serviceReloaded = attempt.endpointOpened = true;
        attempt.initializationVerified = attempt.processVerified = attempt.vendorPreserved = true;
        result.attempts.push_back(attempt);
    }
    return {tw::writeAutoConfigureResultJson(result), row.value("exitCode", 1)};
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    json script = json::object();
    if (const char* root = std::getenv("ZEMB_PLATFORM_ROOT")) {
        std::ifstream in(std::filesystem::path(root) / "scripted-configurator.json");
        script = json::parse(in, nullptr, false);
        if (!script.is_object()) script = json::object();
    }
    if (script.contains("log")) {
        std::ofstream(script["log"].get<std::string>(), std::ios::app) << json(args).dump() << "\n";
    }
    if (script.contains("writeFiles")) {
        for (const auto& [path, text] : script["writeFiles"].items()) {
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::ofstream(path, std::ios::binary | std::ios::trunc) << text.get<std::string>();
        }
    }
    if (args.empty()) return 2;

    const std::string mode = args[0];
    if (mode == "--auto-configure" || mode == "--auto-configure-batch") {
        std::string direction = "render", operation, resultFile, progressFile;
        std::vector<std::string> endpoints;
        for (std::size_t i = 1; i + 1 < args.size(); ++i) {
            if (args[i] == "--direction") direction = args[++i];
            else if (args[i] == "--endpoint") endpoints.push_back(args[++i]);
            else if (args[i] == "--operation") operation = args[++i];
            else if (args[i] == "--result-file") resultFile = args[++i];
            else if (args[i] == "--progress-file") progressFile = args[++i];
        }
        const auto parsedDirection = tw::parseEndpointDirection(direction).value_or(tw::EndpointDirection::Render);
        for (std::size_t i = 0; i < endpoints.size(); ++i) {
            tw::EndpointAutoConfigProgress progress;
            progress.operationId = operation;
            progress.endpointId = endpoints[i];
            progress.direction = parsedDirection;
            progress.phase = tw::EndpointAutoConfigPhase::Applying;
            progress.index = static_cast<std::uint32_t>(i);
            progress.total = static_cast<std::uint32_t>(endpoints.size());
            replaceFile(progressFile, tw::autoConfigProgressToJson(progress));
        }
        if (script.contains("rawResult")) {
            replaceFile(resultFile, script["rawResult"].get<std::string>());
            return script.value("exitCode", 0);
        }
        if (mode == "--auto-configure") {
            const auto [text, code] = resultFor(script, endpoints.empty() ? std::string() : endpoints[0]);
            replaceFile(resultFile, text);
            return code;
        }
        const std::size_t stopAfter = script.value("stopAfter", endpoints.size());
        json batch = {{"results", json::array()}};
        for (std::size_t i = 0; i < endpoints.size() && i < stopAfter; ++i) {
            const auto [text, code] = resultFor(script, endpoints[i]);
            batch["results"].push_back({{"endpointId", endpoints[i]}, {"exitCode", code}, {"result", json::parse(text)}});
        }
        replaceFile(resultFile, batch.dump());
        return 0;
    }
    if (mode.rfind("--tallomir-", 0) == 0) {
        // The elevated copy of the main program: the result file follows the operation's values.
        const std::size_t resultIndex = mode == "--tallomir-detach" ? 2 : 3;
        if (resultIndex < args.size()) {
            std::ofstream(args[resultIndex], std::ios::binary | std::ios::trunc) << script.value("output", "");
        }
        return script.value("exitCode", 0);
    }
    // The explicit configuration and detach commands print a report.
    std::cout << script.value("output", "");
    return script.value("exitCode", 0);
}
