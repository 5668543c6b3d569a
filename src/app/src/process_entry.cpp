#include "process_entry.hpp"

#include "audio_backend/backend_factory.hpp"
#include "audio_backend/backend_write_policy.hpp"
#include "logging/logger.hpp"

#include <filesystem>
#include <fstream>
#include <memory>

namespace zemb {

namespace {

constexpr std::string_view kHelperPrefix = "--tallomir-";
constexpr const char* kNoBackendMessage = "No Tallomir backend was available.";

// One row of the windowless table: the option and the argument counts it accepts.
struct ModeRow {
    const char* option;
    WindowlessMode mode;
    int minCount;
    int maxCount;
};

// In the order the entry compares them.
constexpr ModeRow kModes[] = {
    {"--tallomir-initialize", WindowlessMode::Initialize, 3, 3},
    {"--tallomir-auto-configure", WindowlessMode::AutoConfigure, 4, 4},
    {"--tallomir-detach", WindowlessMode::Detach, 4, 5},
    {"--tallomir-configure", WindowlessMode::Configure, 5, 6},
    {"--tallomir-configure-input", WindowlessMode::ConfigureInput, 5, 6},
};

// The outcome of one endpoint operation: success and the text for the result file.
struct OperationOutcome {
    bool ok = false;
    std::string text;
};

// One backend operation per run, on a backend made for this run (read-only when the policy
// forbids writing, so that its refusals carry the reason).
OperationOutcome performOperation(const WindowlessRequest& request) {
    const std::unique_ptr<AudioBackend> backend = createAudioBackend();
    if (!backend) return {false, kNoBackendMessage};
    switch (request.mode) {
        case WindowlessMode::Initialize: return {backend->ensureOutputConfigured(request.endpointId), ""};
        case WindowlessMode::AutoConfigure: {
            const EndpointAutoConfigStatus status = backend->autoConfigureOutput(request.endpointId);
            return {autoConfigSucceeded(status), status.response};
        }
        case WindowlessMode::Detach: {
            const EndpointConfigResult result = backend->detachEndpoint(
                request.endpointId, request.capture ? EndpointDirection::Capture : EndpointDirection::Render);
            return {result.succeeded, result.message};
        }
        case WindowlessMode::Configure: {
            const EndpointConfigResult result =
                backend->configureOutputSlots(request.endpointId, request.slotSelection, request.verifyLoad);
            return {result.succeeded, result.message};
        }
        case WindowlessMode::ConfigureInput: {
            const EndpointConfigResult result =
                backend->configureInputSlots(request.endpointId, request.slotSelection, request.verifyLoad);
            return {result.succeeded, result.message};
        }
    }
    return {false, kNoBackendMessage};
}

}  // namespace

std::string buildModeText(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2 || arguments[1].rfind(kHelperPrefix, 0) != 0) {
        return "app";
    }
    std::string text = "helper";
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        text += ' ';
        text += arguments[i];
    }
    return text;
}

std::optional<WindowlessRequest> parseWindowlessMode(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) {
        return std::nullopt;
    }
    const int count = static_cast<int>(arguments.size());
    for (const ModeRow& row : kModes) {
        if (arguments[1] != row.option || count < row.minCount || count > row.maxCount) {
            continue;
        }
        WindowlessRequest request;
        request.mode = row.mode;
        request.endpointId = arguments[2];
        switch (row.mode) {
            case WindowlessMode::Initialize: break;
            case WindowlessMode::AutoConfigure: request.resultFile = arguments[3]; break;
            case WindowlessMode::Detach:
                request.resultFile = arguments[3];
                request.capture = count == 5 && arguments[4] == "capture";
                break;
            case WindowlessMode::Configure:
            case WindowlessMode::ConfigureInput:
                request.slotSelection = arguments[3];
                request.resultFile = arguments[4];
                request.verifyLoad = !(count == 6 && arguments[5] == "0");
                break;
        }
        return request;
    }
    return std::nullopt;
}

int countSofaMeasurementsOptions(const std::vector<std::string>& arguments) {
    int count = 0;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--sofa-measurements") ++count;
    }
    return count;
}

int reportHelperExit(bool ok, const std::string& message) {
    std::string text = ok ? "succeeded" : "failed";
    if (!message.empty()) {
        text += '\n';
        text += message;
    }
    logging::write(ok ? LogLevel::Info : LogLevel::Warn, "helper", text);
    return ok ? 0 : 1;
}

int runWindowlessMode(const WindowlessRequest& request) {
    const OperationOutcome outcome = performOperation(request);
    std::ofstream resultFile;
    if (request.mode != WindowlessMode::Initialize) {
        // A file that cannot be opened gets nothing; the exit code still tells the outcome. This
        // copy runs elevated and the path lies in the user's temporary folder, so a link placed
        // there is never written through.
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(request.resultFile, error))) {
            resultFile.open(request.resultFile, std::ios::binary | std::ios::trunc);
        }
        if (resultFile.is_open()) {
            resultFile.write(outcome.text.data(), static_cast<std::streamsize>(outcome.text.size()));
            resultFile.flush();
        }
    }
    const int code = reportHelperExit(outcome.ok, outcome.text);
    resultFile.close();
    return code;
}

}  // namespace zemb
