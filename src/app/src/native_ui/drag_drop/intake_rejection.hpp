#pragma once
// A file of a dropped batch that was not taken, or taken only in part, with the reason in a few
// words ("a link"). Shared by the file intake queue, the pages that read dropped files and the
// application's import summary.
#include <filesystem>
#include <string>

namespace zemb {

struct IntakeRejection {
    std::filesystem::path file;
    std::string reason;
};

}  // namespace zemb
