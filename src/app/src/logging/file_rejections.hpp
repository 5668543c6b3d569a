#pragma once
// Files an import refused, each with the sentence that says why: the log keeps every one.
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

struct FileRejection {
    std::string file;    // the file's name as the user knows it (its last path component)
    std::string reason;  // why it was refused, without a final full stop; empty when `file` says it
};

// One warning line per refused file under the tag: "Rejected <file>: <reason>.".
void logRejections(std::string_view tag, const std::vector<FileRejection>& rejections);

// The reason as the log quotes it: trimmed, without its final full stop.
std::string rejectionReason(std::string_view sentence);

}  // namespace zemb
