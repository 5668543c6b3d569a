#include "logging/file_rejections.hpp"

#include "logging/logger.hpp"

namespace zemb {

std::string rejectionReason(std::string_view sentence) {
    while (!sentence.empty() && (sentence.back() == ' ' || sentence.back() == '\n' || sentence.back() == '.'))
        sentence.remove_suffix(1);
    while (!sentence.empty() && sentence.front() == ' ') sentence.remove_prefix(1);
    return std::string(sentence);
}

void logRejections(std::string_view tag, const std::vector<FileRejection>& rejections) {
    for (const FileRejection& rejection : rejections)
        logging::write(LogLevel::Warn, tag,
                       "Rejected " + rejection.file + (rejection.reason.empty() ? "" : ": " + rejection.reason) + ".");
}

}  // namespace zemb
