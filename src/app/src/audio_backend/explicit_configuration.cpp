// Attaching the object in named effect slots and detaching it: the configurator itself when this
// process is elevated, else an elevated copy of this program with a windowless option.
#include "audio_backend/configurator_location.hpp"
#include "audio_backend/elevated_launch.hpp"
#include "audio_backend/endpoint_state.hpp"
#include "audio_backend/status_texts.hpp"
#include "audio_backend/windows_apo_backend.hpp"

namespace zemb {

namespace {

// Shared by the explicit slot paths and detaching, which return it with succeeded and exitCode
// left at their defaults.
constexpr const char* kNotInstalled = "Native Tallomir APO package is not installed.";

// The reason after a leading "Diagnosis: " up to the first line feed, without trailing line ends.
std::string diagnosisLine(const std::string& message) {
    // With "Diagnosis: Slot is taken\r\nMore text" the 11 prefix characters go, the search stops
    // at the line feed, and the loop drops the carriage return, leaving "Slot is taken". Without a
    // line feed the count is far too large and substr clamps it to the end of the text. The prefix
    // must stand at position 0; a diagnosis further down yields an empty string.
    constexpr std::string_view prefix = "Diagnosis: ";
    if (message.rfind(prefix, 0) != 0) return {};
    std::string line = message.substr(prefix.size(), message.find('\n', prefix.size()) - prefix.size());
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

}  // namespace

std::filesystem::path WindowsAPOBackend::selfExecutablePath() { return currentExecutablePath(); }

bool WindowsAPOBackend::isProcessElevated() { return currentProcessElevated(); }

// Guards come first, then "AUTO", then the package check, and last the elevated or unelevated run.
// Success of an explicit selection needs both exit code 0 and the endpoint reading back as active,
// so a configurator that merely ends well is not enough.
EndpointConfigResult WindowsAPOBackend::configureOutputSlots(const std::string& endpointId, const std::string& slots,
                                                             bool verifyLoad) {
    EndpointConfigResult result;
    if (endpointId.empty()) {
        result.message = "No selected render endpoint.";
        return result;
    }
    if (slots.empty()) {
        result.message = "No endpoint slot selection was provided.";
        return result;
    }
    // "AUTO" leaves the slot choice to autoConfigureOutput and is handled ahead of the package
    // check, so that case is reported through the status it returns. The whole status is also
    // handed on in autoConfig, for callers that need more than the text.
    if (slots == "AUTO") {
        const EndpointAutoConfigStatus status = autoConfigureOutput(endpointId);
        result.succeeded = autoConfigSucceeded(status);
        result.exitCode = status.exitCode;
        result.message = tallomir::windows::endpointConfigStatusText(status);
        if (!status.response.empty()) result.message += "\n\n" + status.response;
        result.autoConfig = status;
        return result;
    }
    if (!isApoPackageInstalled()) {
        result.message = kNotInstalled;
        return result;
    }
    if (isProcessElevated()) {
        std::vector<std::string> arguments = {"--configure-render", endpointId, "--slots", slots};
        if (!verifyLoad) arguments.push_back("--skip-load-verify");
        const CapturedRunResult run = runConfiguratorCaptured(configuratorExecutablePath(), arguments);
        result.exitCode = run.exitCode;
        result.message = run.output.empty() ? std::string("Endpoint configurator returned no output.") : run.output;
        // The endpoint is queried after the configurator has ended, and only when its exit code is
        // 0.
        result.succeeded = run.exitCode == 0 && isOutputActive(endpointId);
        result.message += "\n\nExit code: " + std::to_string(run.exitCode);
        result.message += "\nBackend status: " + describeOutputStatus(endpointId);
        return result;
    }
    // The last argument carries verifyLoad to the elevated copy as "1" or "0", where the direct
    // run above adds --skip-load-verify instead.
    const ElevatedRunResult run = runElevatedSelf(selfExecutablePath(), {"--tallomir-configure", endpointId, slots},
                                                  "eqc", verifyLoad ? "1" : "0");
    // Nothing ran, so the launcher's text is the whole message and exitCode keeps its default; no
    // backend status is added.
    if (!run.launched) {
        result.message = run.output;
        return result;
    }
    result.exitCode = run.exitCode;
    result.message = run.output.empty() ? std::string("Elevated endpoint configurator returned no output.") : run.output;
    result.succeeded = run.exitCode == 0 && isOutputActive(endpointId);
    result.message += "\n\nBackend status: " + describeOutputStatus(endpointId);
    return result;
}

// Same course as for outputs, with two differences: without load verification the class being in
// its slot is enough, and an elevated run that fails also fills secondaryText with a reason.
EndpointConfigResult WindowsAPOBackend::configureInputSlots(const std::string& endpointId, const std::string& slots,
                                                            bool verifyLoad) {
    EndpointConfigResult result;
    if (endpointId.empty()) {
        result.message = "No selected capture endpoint.";
        return result;
    }
    if (slots.empty()) {
        result.message = "No capture endpoint slot selection was provided.";
        return result;
    }
    // The qualified name calls the base class version without virtual dispatch; an unqualified
    // call would enter this method again without end.
    if (slots == "AUTO") return AudioBackend::configureInputSlots(endpointId, slots, verifyLoad);
    if (!isApoPackageInstalled()) {
        result.message = kNotInstalled;
        return result;
    }
    // Exit code 0 is needed in both modes. With verifyLoad the endpoint must also be active;
    // without it only state.classInSlot counts, so exit code 0 with the class in its slot succeeds
    // even if the endpoint is not active yet.
    const auto attached = [&](std::int32_t exitCode, const EndpointState& state) {
        return exitCode == 0 && (verifyLoad ? isInputActive(endpointId) : state.classInSlot);
    };
    if (isProcessElevated()) {
        std::vector<std::string> arguments = {"--configure-capture", endpointId, "--slots", slots};
        if (!verifyLoad) arguments.push_back("--skip-load-verify");
        const CapturedRunResult run = runConfiguratorCaptured(configuratorExecutablePath(), arguments);
        result.exitCode = run.exitCode;
        result.message =
            run.output.empty() ? std::string("Input endpoint configurator returned no output.") : run.output;
        // The state has to be read after the run, since one taken earlier would describe the slots
        // before the change.
        result.succeeded = attached(run.exitCode, readEndpointState(endpointId, true));
        result.message += "\n\nExit code: " + std::to_string(run.exitCode);
        result.message += "\nBackend status: " + describeInputStatus(endpointId);
        return result;
    }
    const ElevatedRunResult run = runElevatedSelf(
        selfExecutablePath(), {"--tallomir-configure-input", endpointId, slots}, "eqi", verifyLoad ? "1" : "0");
    if (!run.launched) {
        result.message = run.output;
        result.secondaryText = run.output;
        return result;
    }
    result.exitCode = run.exitCode;
    result.message = run.output;
    // One reading serves both the success test and the fallback diagnosis, so the two cannot
    // disagree about the slots.
    const EndpointState state = readEndpointState(endpointId, true);
    result.succeeded = attached(run.exitCode, state);
    if (!result.succeeded) {
        // The configurator's own diagnosis line wins; the text derived from the endpoint state is
        // used only when the output does not begin with one. This looks at the raw output, before
        // the fallback sentence and the backend status are added.
        result.secondaryText = diagnosisLine(result.message);
        if (result.secondaryText.empty()) result.secondaryText = captureDiagnosisText(state);
    }
    if (result.message.empty()) result.message = "Elevated input endpoint configurator returned no output.";
    result.message += "\n\nBackend status: " + describeInputStatus(endpointId);
    return result;
}

// The direction selects the wording, the configurator option and the status query. Unlike
// attaching, success rests on the exit code alone; the backend status is only appended for the
// reader. The keep-alive is paused after the guards, so a refused request leaves it untouched.
EndpointConfigResult WindowsAPOBackend::detachEndpoint(const std::string& endpointId, EndpointDirection direction) {
    EndpointConfigResult result;
    const bool capture = direction == EndpointDirection::Capture;
    if (endpointId.empty()) {
        result.message = capture ? "No selected capture endpoint." : "No selected render endpoint.";
        return result;
    }
    if (!isApoPackageInstalled()) {
        result.message = kNotInstalled;
        return result;
    }
    // A detached output keeps no processing object to hold loaded.
    pauseKeepAliveFor(endpointId, direction);
    // A lambda, so that the status is read where it is called, after the detaching run, and not
    // here before it.
    const auto statusText = [&] { return capture ? describeInputStatus(endpointId) : describeOutputStatus(endpointId); };
    if (isProcessElevated()) {
        const CapturedRunResult run = runConfiguratorCaptured(
            configuratorExecutablePath(), {capture ? "--detach-capture" : "--detach-render", endpointId});
        result.exitCode = run.exitCode;
        result.message = run.output.empty() ? std::string("Endpoint configurator returned no output.") : run.output;
        result.succeeded = run.exitCode == 0;
        result.message += "\nExit code: " + std::to_string(run.exitCode);
        result.message += "\nBackend status: " + statusText();
        return result;
    }
    const ElevatedRunResult run =
        runElevatedSelf(selfExecutablePath(), {"--tallomir-detach", endpointId}, "eqd", capture ? "capture" : "render");
    if (!run.launched) {
        result.message = run.output;
        return result;
    }
    result.exitCode = run.exitCode;
    result.message = run.output.empty() ? std::string("Elevated endpoint configurator returned no output.") : run.output;
    result.succeeded = run.exitCode == 0;
    result.message += "\n\nBackend status: " + statusText();
    return result;
}

}  // namespace zemb
