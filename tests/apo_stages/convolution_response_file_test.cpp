// Loading the response a runtime names: a good file loads; every way a file other users can write
// could point the object elsewhere, or make it allocate or block, is refused.
#include "tallomir/windows/apo-runtime/stages/convolution_response_file.hpp"

#include "response_file_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace tallomir::windows;
using Refusal = ResponseFileRefusal;
using zemb::test::ResponseFile;

// GoogleTest builds a new fixture object for each test, so both members are set up again every
// time. `temporary` must stay declared above `folder`, whose initializer reads it. `folder` is the
// one the loader is told to accept; it sits one level down so that `elsewhere` and `linked-folder`
// can lie beside it, outside the accepted folder but in the same temporary tree.
class ResponseFileLoading : public ::testing::Test {
protected:
    zemb::test::TemporaryFolder temporary{"apo-responses"};
    std::filesystem::path folder = temporary / "convolution";
    void SetUp() override { std::filesystem::create_directories(folder); }
};

TEST_F(ResponseFileLoading, AGoodFileLoadsWithItsDeclaredShape) {
    const ResponseFile file = zemb::test::makeResponseFile(folder, 700, 2, 44100);
    const ResponseFileResult result = loadConvolutionResponse(zemb::test::payloadNaming(file), folder);
    EXPECT_EQ(result.refusal, Refusal::None);
    // Fatal on purpose: the next two lines dereference the response.
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->samples, file.response.samples);
    EXPECT_EQ(result.response->sampleRate, 44100u);
    // A trailing separator on the folder makes no difference.
    EXPECT_EQ(loadConvolutionResponse(zemb::test::payloadNaming(file), folder.string() + "/").refusal, Refusal::None);
}

TEST_F(ResponseFileLoading, RefusalTable) {
    const ResponseFile good = zemb::test::makeResponseFile(folder, 300, 2, 48000);
    std::filesystem::create_directories(temporary / "elsewhere");
    std::filesystem::create_directories(folder / "sub");
    const ResponseFile outside = zemb::test::makeResponseFile(temporary / "elsewhere", 300, 2, 48000);
    const ResponseFile nested = zemb::test::makeResponseFile(folder / "sub", 300, 2, 48000);
    // Both links lead to well-formed files, so nothing but the link itself can explain the refusal
    // of either row.
    std::filesystem::create_symlink(good.path, folder / "link.eqir");
    std::filesystem::create_symlink(outside.path, folder / "outside-link.eqir");
    // The name ends like a response file's, so only the type of the entry gives it away.
    std::filesystem::create_directory(folder / "folder.eqir");
    std::filesystem::create_directory_symlink(folder, temporary / "linked-folder");

    using Edit = std::function<void(RuntimeControlBlock&)>;
    // Captures the path by value because the edit runs later, in the loop, when the parameter of
    // the outer lambda is gone.
    auto named = [](std::string path) { return [path](RuntimeControlBlock& p) { zemb::test::setResponsePath(p, path); }; };
    struct Case {
        const char* name;
        Edit edit;
        Refusal refusal;
        // Left empty, it means the fixture's folder; only the row that reaches the folder through
        // a link sets it.
        std::filesystem::path folderUsed = {};
    };
    const std::string in = folder.string();
    const Case cases[] = {
        {"inline response", [](auto& p) { p.irReferenceVersion = 0; }, Refusal::NoReference},
        {"no size", [](auto& p) { p.irFileBytes = 0; }, Refusal::NoReference},
        {"empty path", named(""), Refusal::NoReference},
        {"unterminated path", [](auto& p) { p.irPath.fill(u'a'); }, Refusal::NoReference},
        {"relative path", named("convolution/response.eqir"), Refusal::BadPathText},
        {"dot-dot inside", named(in + "/../convolution/response.eqir"), Refusal::BadPathText},
        {"lone surrogate", [](auto& p) { p.irPath[3] = 0xD800; }, Refusal::BadPathText},
        {"another folder", named(outside.path.string()), Refusal::OutsideFolder},
        {"a subfolder", named(nested.path.string()), Refusal::OutsideFolder},
        {"a system file", named("/etc/passwd"), Refusal::OutsideFolder},
        {"a link in the folder", named(in + "/link.eqir"), Refusal::Link},
        {"a link out of the folder", named(in + "/outside-link.eqir"), Refusal::Link},
        {"the folder through a link", named((temporary / "linked-folder" / "response.eqir").string()), Refusal::Link,
         temporary / "linked-folder"},
        {"missing file", named(in + "/missing.eqir"), Refusal::NotRegularFile},
        {"a folder", named(in + "/folder.eqir"), Refusal::NotRegularFile},
        {"declared one byte more", [](auto& p) { p.irFileBytes += 1; }, Refusal::ShapeMismatch},
        {"declared frames unlike the size", [](auto& p) { p.irFrames += 1; }, Refusal::ShapeMismatch},
        {"no channels", [](auto& p) { p.irChannels = 0; }, Refusal::ShapeMismatch},
        {"a huge declared response",
         [](auto& p) {
             // The three numbers agree with one another, so the row gets past the shape comparison
             // and is refused for its size alone: 2147483648 x 2 x 4 + 68 = 17179869252 bytes.
             p.irFrames = 0x80000000u;
             p.irChannels = 2;
             // The ull suffix keeps the product in 64 bits; in 32 bits 0x80000000 x 2 would wrap
             // to 0.
             p.irFileBytes = 36 + 0x80000000ull * 2 * 4 + 32;
         },
         Refusal::TooLarge},
        {"another rate", [](auto& p) { p.irSampleRate = 44100; }, Refusal::Mismatch},
        {"another identity", [](auto& p) { p.irDigest[5] ^= 1; }, Refusal::Mismatch},
    };
    for (const Case& c : cases) {
        // Every row starts again from a payload naming the intact file, so its refusal comes from
        // its one edit and not from an earlier row.
        RuntimeControlBlock payload = zemb::test::payloadNaming(good);
        c.edit(payload);
        const ResponseFileResult result = loadConvolutionResponse(payload, c.folderUsed.empty() ? folder : c.folderUsed);
        EXPECT_EQ(result.refusal, c.refusal) << c.name << ": " << responseFileRefusalText(result.refusal);
        EXPECT_FALSE(result.response) << c.name;
    }
    // An empty folder contains nothing: even the good payload is refused, rather than the folder
    // check being dropped.
    EXPECT_EQ(loadConvolutionResponse(zemb::test::payloadNaming(good), std::filesystem::path()).refusal,
              Refusal::OutsideFolder);
}

TEST_F(ResponseFileLoading, AFileUnlikeItsDeclarationIsRefused) {
    const ResponseFile good = zemb::test::makeResponseFile(folder, 300, 2, 48000);
    // Made once, while the file is intact; the loop then changes the bytes on disk under a
    // declaration that stays the same.
    const RuntimeControlBlock payload = zemb::test::payloadNaming(good);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        Refusal refusal;
    };
    // One byte to either side of the declared size, which must match exactly and is not a minimum
    // or a maximum.
    const std::vector<std::uint8_t> shorter(good.bytes.begin(), good.bytes.end() - 1);
    std::vector<std::uint8_t> longer(good.bytes.size() + 1, 0);
    std::copy(good.bytes.begin(), good.bytes.end(), longer.begin());
    auto damaged = good.bytes;
    // One flipped bit leaves the length alone, so the size check passes and the damage has to be
    // found in the contents.
    damaged[100] ^= 0x40;
    const Case cases[] = {
        {"one byte short", shorter, Refusal::SizeMismatch},
        {"one byte more", longer, Refusal::SizeMismatch},
        {"a damaged sample", damaged, Refusal::Unparsable},
    };
    for (const Case& c : cases) {
        // The last row needs the longer contents of the row before it fully replaced: a leftover
        // byte would give SizeMismatch instead of Unparsable.
        zemb::test::writeBytes(good.path, c.bytes);
        EXPECT_EQ(loadConvolutionResponse(payload, folder).refusal, c.refusal) << c.name;
    }
}

TEST(ResponseFileTexts, EveryRefusalHasASentence) {
    // Counts on the values running from 0 without gaps and on Mismatch being the last; a value
    // added after it would not be visited.
    for (int r = 0; r <= static_cast<int>(Refusal::Mismatch); ++r) {
        const auto text = responseFileRefusalText(static_cast<Refusal>(r));
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '.');
    }
}

}  // namespace
