#include "logging/logged_status.hpp"

#include "logging/logger.hpp"

#include <array>
#include <cctype>

namespace zemb {

namespace {

constexpr std::array<std::string_view, 19> kFailureWords = {
    "fail",    "could not", "couldn't", "cannot",   "can't",       "unable",  "error",
    "exceed",  "too large", "too long", "too many", "too big",     "invalid", "not found",
    "refused", "rejected",  "denied",   "missing",  "unavailable",
};

}  // namespace

LoggedStatus::LoggedStatus(std::string tag) : tag_(std::move(tag)) {}

LoggedStatus& LoggedStatus::set(std::string&& newText) {
    if (&newText != &text_) text_ = std::move(newText);
    if (text_.empty() || text_ == lastLogged_) return *this;
    lastLogged_ = text_;
    logging::write(logging::looksLikeFailure(text_) ? LogLevel::Warn : LogLevel::Info, tag_, text_);
    return *this;
}

LoggedStatus& LoggedStatus::set(const std::string& newText) {
    if (&newText == &text_) return set(std::move(text_));
    return set(std::string(newText));
}

LoggedStatus& LoggedStatus::set(const char* newText) { return set(std::string(newText ? newText : "")); }

namespace logging {

bool looksLikeFailure(std::string_view text) {
    std::string lower(text);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto word : kFailureWords) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

}  // namespace logging
}  // namespace zemb
