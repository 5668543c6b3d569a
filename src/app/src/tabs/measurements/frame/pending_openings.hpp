#pragma once
// The tab's desktop openings whose answers have not come yet, each with what the status line
// says once its answer comes: "Opened …" only after the opener has taken the file.
#include <string>
#include <vector>

#include "logging/logged_status.hpp"
#include "platform/file_manager.hpp"

namespace zemb::measurements {

class PendingOpenings {
public:
    // `opened` is shown for a success (nothing when empty), `failed` for a failure.
    void add(std::string target, std::string opened, std::string failed);
    // Shows each answer's text on the status line, in the order the answers came.
    void settle(const std::vector<platform::DesktopOpenings::Answer>& answers, LoggedStatus& status);

private:
    struct Opening {
        std::string target, opened, failed;
    };
    std::vector<Opening> openings_;
};

}  // namespace zemb::measurements
