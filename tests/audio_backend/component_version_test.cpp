// This build's component version text, formed from the one tag, and the version note the built
// processing object carries: the backend counts a library as this build's by that text.
#include "audio_backend/component_identity.hpp"
#include "diagnostics/diagnostics_info.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zemb {
namespace {

template <VersionTag tag>
std::string compiledText() {
    constexpr auto text = versionTextOf<tag>();
    return std::string(text.data(), text.size());
}

TEST(ComponentVersion, TheBuiltLibraryCarriesTheTextTheBackendExpects) {
    EXPECT_EQ(componentVersionText(), "W.1.3");
    EXPECT_EQ(componentVersionText(), formatVersion(apoVersionTag));
    // The library's note is formed at compile time; it reads as the program's own text does.
    EXPECT_EQ(compiledText<apoVersionTag>(), formatVersion(apoVersionTag));
    EXPECT_EQ((compiledText<VersionTag{'X', 10, 0}>()), "X.10.0");
    EXPECT_EQ((compiledText<VersionTag{'T', 0, 123456789012}>()), "T.0.123456789012");
#ifdef TALLOMIR_APO_LIBRARY
    EXPECT_EQ(readComponentVersion(TALLOMIR_APO_LIBRARY), componentVersionText());
#endif
}

}  // namespace
}  // namespace zemb
