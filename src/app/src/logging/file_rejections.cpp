#include "logging/file_rejections.hpp"

#include <algorithm>

#include "logging/logger.hpp"

namespace zemb {

namespace {

constexpr std::size_t kNamedInSummary = 3;

}  // namespace

std::string rejectionReason(std::string_view sentence) {
    while (!sentence.empty() && (sentence.back() == ' ' || sentence.back() == '\n' || sentence.back() == '.'))
        sentence.remove_suffix(1);
    while (!sentence.empty() && sentence.front() == ' ') sentence.remove_prefix(1);
    return std::string(sentence);
}

std::string rejectionDetails(const std::vector<FileRejection>& rejections) {
    if (rejections.empty()) return {};
    std::string text = " (";
    const std::size_t named = std::min(rejections.size(), kNamedInSummary);
    for (std::size_t i = 0; i < named; ++i) {
        if (i != 0) text += "; ";
        text += rejections[i].file + (rejections[i].reason.empty() ? "" : ": " + rejections[i].reason);
    }
    if (rejections.size() > named) text += "; and " + std::to_string(rejections.size() - named) + " more";
    return text + ")";
}

void logRejections(std::string_view tag, const std::vector<FileRejection>& rejections) {
    for (const FileRejection& rejection : rejections)
        logging::write(LogLevel::Warn, tag,
                       "Rejected " + rejection.file + (rejection.reason.empty() ? "" : ": " + rejection.reason) + ".");
}

}  // namespace zemb
