#pragma once
// The page's rows draw with the process's role fonts once a UI context with fonts made them; a
// case on a plain UI context of its own goes without them while it runs.
#include <array>

#include "ui/fonts.hpp"

namespace zemb::test {

class WithoutRoleFonts {
public:
    WithoutRoleFonts() : saved_(roleFonts()) { setRoleFonts({}); }
    ~WithoutRoleFonts() { setRoleFonts(saved_); }
    WithoutRoleFonts(const WithoutRoleFonts&) = delete;
    WithoutRoleFonts& operator=(const WithoutRoleFonts&) = delete;

private:
    std::array<ImFont*, kFontRoleCount> saved_;
};

}  // namespace zemb::test
