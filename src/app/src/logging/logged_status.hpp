#pragma once
// A one-line status text that also records each new, different, non-empty value in the log.
// Not synchronised: it belongs to the thread of its owner.
#include <string>
#include <string_view>

namespace zemb {

class LoggedStatus {
public:
    explicit LoggedStatus(std::string tag);

    // Assigns the text; a new non-empty text unlike the last logged one is written to the log,
    // as a warning when it reads like a failure.
    LoggedStatus& set(std::string&& newText);
    LoggedStatus& set(const std::string& newText);
    LoggedStatus& set(const char* newText);  // null counts as the empty text

    const std::string& text() const { return text_; }
    const std::string& tag() const { return tag_; }
    const std::string& lastLogged() const { return lastLogged_; }  // read by tests

private:
    std::string tag_;
    std::string text_;
    std::string lastLogged_;
};

namespace logging {

// True when the text contains one of the failure words, in any letter case.
bool looksLikeFailure(std::string_view text);

}  // namespace logging
}  // namespace zemb
