#pragma once
// Files an import refused, each with the sentence that says why: the summaries the user reads
// name them, and the log keeps every one.
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

struct FileRejection {
    std::string file;    // the file's name as the user knows it (its last path component)
    std::string reason;  // why it was refused, without a final full stop; empty when `file` says it
};

// " (a.png: reason; b.txt: reason)" for the first three, then "; and N more"; empty for none.
std::string rejectionDetails(const std::vector<FileRejection>& rejections);

// One warning line per refused file under the tag: "Rejected <file>: <reason>.".
void logRejections(std::string_view tag, const std::vector<FileRejection>& rejections);

// The reason as the summaries quote it: trimmed, without its final full stop.
std::string rejectionReason(std::string_view sentence);

}  // namespace zemb
