/*
 * Turns the configurator's argument list into a complete request or nothing. A single pass reads
 * options in whatever order they come, fills the command and marks what it has seen, so that a
 * repeat is refused at once and a gap is found after the loop. The file system is consulted last,
 * so a malformed command line is refused before either file is looked at.
 */
#include "configurator/auto_configure_command.hpp"

#include "platform/files.hpp"
#include "tallomir/windows/endpoint_platform/configurator_strings.hpp"

#include <algorithm>
#include <system_error>

namespace tallomir::windows {
namespace {

bool isOperationCharacter(char16_t unit) {
    return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9') ||
           unit == u'-' || unit == u'_';
}

// Goes through UTF-8 and char8_t so that the path constructor converts by a fixed encoding and not
// by the code page of the process.
std::filesystem::path pathFromWide(std::u16string_view text) {
    const std::string utf8 = narrowUtf8(text);
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

std::optional<std::string> parseOperationId(std::u16string_view text) {
    if (text.empty() || text.size() > kMaxOperationIdLength) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), isOperationCharacter)) return std::nullopt;
    // Narrowing unit by unit loses nothing here, because the check above let through ASCII
    // characters alone.
    return std::string(text.begin(), text.end());
}

bool isExistingRegularFile(const std::filesystem::path& path) {
    if (path.empty()) return false;
    std::error_code error;
    // The error_code overload reports a failure instead of throwing, so an unreachable path simply
    // counts as not being a regular file.
    const auto status = std::filesystem::status(path, error);
    return !error && status.type() == std::filesystem::file_type::regular;
}

std::optional<AutoConfigureCommand> parseConfiguratorArguments(const std::vector<std::u16string_view>& args) {
    if (args.empty()) return std::nullopt;
    const std::u16string_view word = args[0];
    if (word != u"--auto-configure" && word != u"--auto-configure-render" && word != u"--auto-configure-batch") {
        return std::nullopt;
    }
    AutoConfigureCommand command;
    command.batch = word == u"--auto-configure-batch";
    // The render word already fixes the direction, with the command's default of Render. Marking
    // it as seen makes an additional "--direction" a repeat, which is refused even when it says
    // "render".
    bool seenDirection = word == u"--auto-configure-render";
    bool seenEndpoint = false, seenOperation = false, seenResult = false, seenProgress = false, seenJson = false;

    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::u16string_view option = args[i];
        // This option takes no value, so it must be handled before the next argument is consumed
        // as one.
        if (option == u"--json") {
            if (seenJson) return std::nullopt;
            command.json = seenJson = true;
            continue;
        }
        if (i + 1 >= args.size()) return std::nullopt;
        const std::u16string_view value = args[++i];
        // Catches a forgotten value: in "--operation --json" the second word would otherwise
        // become the nonce. A single leading dash is allowed, so the operation id "-a" passes.
        if (value.size() >= 2 && value.starts_with(u"--")) return std::nullopt;

        if (option == u"--direction") {
            if (seenDirection) return std::nullopt;
            if (value == u"render") {
                command.direction = EndpointDirection::Render;
            } else if (value == u"capture") {
                command.direction = EndpointDirection::Capture;
            } else {
                return std::nullopt;
            }
            seenDirection = true;
        } else if (option == u"--endpoint") {
            if (value.empty() || value.size() > kMaxEndpointIdLength) return std::nullopt;
            // A batch may repeat "--endpoint", and the order of the ids is kept. A seventeenth id
            // or an exact repeat refuses the whole request and does not just drop that id. The
            // comparison is by code unit, so ids that differ in case count as different.
            if (command.batch) {
                auto& ids = command.endpointIds;
                if (ids.size() >= kMaxBatchEndpoints || std::find(ids.begin(), ids.end(), value) != ids.end()) {
                    return std::nullopt;
                }
                ids.emplace_back(value);
            } else {
                if (seenEndpoint) return std::nullopt;
                command.endpointId = value;
            }
            seenEndpoint = true;
        } else if (option == u"--operation") {
            if (seenOperation) return std::nullopt;
            auto nonce = parseOperationId(value);
            if (!nonce) return std::nullopt;
            command.operationId = std::move(*nonce);
            seenOperation = true;
        } else if (option == u"--result-file") {
            if (seenResult || value.empty()) return std::nullopt;
            command.resultFile = pathFromWide(value);
            seenResult = true;
        } else if (option == u"--progress-file") {
            if (seenProgress || value.empty()) return std::nullopt;
            command.progressFile = pathFromWide(value);
            seenProgress = true;
        } else {
            return std::nullopt;
        }
    }

    // For a batch the endpoint flag also guarantees that the list holds at least one id.
    if (!(seenDirection && seenEndpoint && seenOperation && seenResult && seenProgress && seenJson)) return std::nullopt;
    if (!isExistingRegularFile(command.resultFile) || !isExistingRegularFile(command.progressFile)) return std::nullopt;
    const auto result = platform::fileIdentity(command.resultFile);
    const auto progress = platform::fileIdentity(command.progressFile);
    // Compares file identities and not paths, since two spellings can name one file and the result
    // would then overwrite the progress. A file whose identity cannot be obtained refuses the
    // request too.
    if (!result || !progress || *result == *progress) return std::nullopt;
    return command;
}

}  // namespace tallomir::windows
