/*
 * Checks how a font choice travels from a name to glyphs on screen. A FontSpec in a theme is
 * resolved to a file path, rebuildFonts loads those paths into the current ImGui context's atlas
 * through a renderer, and roleFont and its relatives then hand out the fonts. The rebuild cases
 * therefore create a context, select a backend and rebuild, in that order, and read font pointers
 * only before the context is destroyed. They also share the process-wide current theme, which a
 * successful rebuild overwrites. The listing and preview cases work on UiFonts and themes alone
 * and need no context.
 */
#include <gtest/gtest.h>

#include "loaded_libraries.hpp"
#include "temporary_folder.hpp"

#include <imgui.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "demo_frame.hpp"
#include "ui/fonts.hpp"
#include "ui/theme_state.hpp"
#include "ui/ui_renderer.hpp"

namespace zemb {
namespace {

namespace fs = std::filesystem;

// A bracketed suffix, a slope and a weight may all go from one name, but a repeated word goes only
// once, so "Foo Bold Bold" keeps one "Bold". A name that is nothing but a style word stays, as
// stripping would leave it empty. The name with blanks around it comes back trimmed with its
// "Regular" intact.
TEST(FontFiles, StyleSuffixesAreStrippedOnce) {
    struct Case {
        const char* name;
        const char* family;
    } cases[] = {{"Noto Sans Semibold Italic (TrueType)", "Noto Sans"},
                 {"Arial Black", "Arial"},
                 {"Bold", "Bold"},
                 {"Foo Bold Bold", "Foo Bold"},
                 {"  Noto Sans Regular ", "Noto Sans Regular"},
                 {"Noto Sans Regular", "Noto Sans"}};
    for (const Case& c : cases) EXPECT_EQ(stripFontStyleSuffix(c.name), c.family) << c.name;
}

TEST(FontFiles, ShippedFilesAndInstalledFaces) {
    const fs::path folder = builtInFontsFolder();
    ASSERT_TRUE(fs::exists(folder / "NotoSans-Regular.ttf")) << folder;
    EXPECT_EQ(resolveShippedFontFile(folder, "NotoSans-Regular.ttf"), folder / "NotoSans-Regular.ttf");
    // The name must be a plain file name inside the folder: empty and hidden names, either kind of
    // slash and a drive prefix are refused, and so is a file that does not exist. Refusal is an
    // empty path.
    for (const char* bad : {"", ".hidden.ttf", "../noto/x.ttf", "a/b.ttf", "a\\b.ttf", "C:x.ttf", "missing.ttf"})
        EXPECT_TRUE(resolveShippedFontFile(folder, bad).empty()) << bad;

    const std::vector<InstalledFont> installed = {{"Default", "", false, false, ""},
                                                  {"Noto Sans", "/fonts/regular.ttf", false, false, ""},
                                                  {"Noto Sans", "/fonts/bold.ttf", true, false, ""}};
    FontSpec fontSpec;
    // A stored path that no longer exists gives way to the shipped file named in the spec.
    fontSpec.path = "/gone/file.ttf";
    fontSpec.file = "NotoSansMono-Regular.ttf";
    resolveFontPath(fontSpec, folder, installed);
    EXPECT_EQ(fs::path(fontSpec.path), folder / "NotoSansMono-Regular.ttf");

    FontSpec bold;
    // The family is matched without regard to case and rewritten in the listed spelling; the bold
    // flag selects between the two faces of that family.
    bold.family = "noto SANS";
    bold.bold = true;
    resolveFontPath(bold, folder, installed);
    EXPECT_EQ(bold.path, "/fonts/bold.ttf");
    EXPECT_EQ(bold.family, "Noto Sans");
    FontSpec italic;
    italic.family = "Noto Sans";
    // No italic face is listed, so the closest one wins, which is the regular and not the bold.
    italic.italic = true;
    resolveFontPath(italic, folder, installed);
    EXPECT_EQ(italic.path, "/fonts/regular.ttf");
    FontSpec none;
    // "Default" is the listed entry with an empty path, so the stale path must be cleared and not
    // kept.
    none.family = "Default";
    none.path = "/gone.ttf";
    resolveFontPath(none, folder, installed);
    EXPECT_TRUE(none.path.empty());

    // Either the family name or the file name is enough to mark a symbol font.
    EXPECT_TRUE(isSymbolFont("Segoe UI Symbol", ""));
    EXPECT_TRUE(isSymbolFont("Noto", "/x/NotoEmoji-Regular.ttf"));
    EXPECT_FALSE(isSymbolFont("Noto Sans", "/x/NotoSans-Regular.ttf"));
    // The search is given the parent folder, so finding the bold face depends on it going down
    // into subfolders.
    auto listed = listInstalledFonts({folder.parent_path()});
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                            [](const InstalledFont& f) { return f.family == "Noto Sans" && f.bold; }));
}

// Role 0 has an unreadable file, role 1 a good one, and role 2 a good file under a symbol family's
// name, so one rebuild passes through all three outcomes.
TEST(UiFontsRebuild, BadFilesFallBackAndOnlySuccessPublishes) {
    ImGuiContext* ctx = ImGui::CreateContext();
    const test::TemporaryFolder folder("fonts");
    const fs::path& dir = folder.path();
    std::ofstream(dir / "broken.ttf") << "not a font";
    Theme base;
    base.fontFor(0).path = (dir / "broken.ttf").string();
    base.fontFor(1).path = (builtInFontsFolder() / "NotoSans-Regular.ttf").string();
    base.fontFor(2).family = "Some Symbol Font";
    // The file is the same as role 1's, which leaves the family name as the sole reason for
    // rejecting it.
    base.fontFor(2).path = base.fontFor(1).path;
    Theme scaled;
    UiFonts fonts;
    fonts.appliedScale = 0.75f;

    // This backend builds the atlas but reports the upload as failed, so the rebuild must return
    // false and leave the fonts marked dirty.
    UiRenderer failing([](UiRendererKind) { return std::make_unique<testing::AtlasOnlyBackend>(false); });
    std::string error;
    ASSERT_TRUE(failing.selectBackend({}, UiRendererKind::Software, error));
    EXPECT_FALSE(fonts.rebuildFonts(base, scaled, failing));
    EXPECT_TRUE(fonts.fontsDirty) << "a failed upload retries on the next frame";

    UiRenderer renderer([](UiRendererKind) { return std::make_unique<testing::AtlasOnlyBackend>(true); });
    ASSERT_TRUE(renderer.selectBackend({}, UiRendererKind::Software, error));
    // A marker value: the successful rebuild has to replace it with the scaled theme's size, which
    // is checked as 13 below.
    currentTheme().active.fontFor(0).sizePt = 99;
    ASSERT_TRUE(fonts.rebuildFonts(base, scaled, renderer));
    EXPECT_FALSE(fonts.fontsDirty);
    // In ImGui's FreeType builder bit 2 forces the auto-hinter and bit 3 asks for light hinting.
    // Back at scale 1 only bit 2 remains.
    EXPECT_EQ(ImGui::GetIO().Fonts->FontBuilderFlags, 1u << 2 | 1u << 3) << "light hinting below 0.9";
    // The broken file gives the built-in font at the scaled body size; so does a symbol family.
    EXPECT_NE(std::string(roleFont(0)->ConfigData->Name).find("ProggyClean"), std::string::npos);
    EXPECT_EQ(roleFont(0)->FontSize, 13.0f);
    EXPECT_NE(std::string(roleFont(2)->ConfigData->Name).find("ProggyClean"), std::string::npos);
    // 14 times 0.75 is 10.5, and the font is built at the whole size 11.
    EXPECT_EQ(roleFont(1)->FontSize, 11.0f);  // 14 pt at 0.75
    EXPECT_EQ(ImGui::GetIO().FontDefault, roleFont(0));
    EXPECT_EQ(currentTheme().active.fontFor(0).sizePt, 13.0f);
    EXPECT_EQ(compactAxisFont()->FontSize, 9.0f);
    fonts.appliedScale = 1.0f;
    ASSERT_TRUE(fonts.rebuildFonts(base, scaled, renderer));
    EXPECT_EQ(ImGui::GetIO().Fonts->FontBuilderFlags, 1u << 2);
    ImGui::DestroyContext(ctx);
}

// Compares font pointers, so equality means the very same atlas entry. All roles use one file;
// role 5 differs in size alone, which is enough to give it a font of its own.
TEST(UiFontsRebuild, RolesOfOneFaceAndSizeShareOneAtlasFont) {
    ImGuiContext* ctx = ImGui::CreateContext();
    Theme base;
    for (int role = 0; role < kFontRoleCount; ++role) {
        base.fontFor(role).path = (builtInFontsFolder() / "NotoSans-Regular.ttf").string();
        base.fontFor(role).family = "Noto Sans";
        base.fontFor(role).sizePt = 14;
    }
    base.fontFor(5).sizePt = 20;
    Theme scaled;
    UiFonts fonts;
    UiRenderer renderer([](UiRendererKind) { return std::make_unique<testing::AtlasOnlyBackend>(true); });
    std::string error;
    ASSERT_TRUE(renderer.selectBackend({}, UiRendererKind::Software, error));
    ASSERT_TRUE(fonts.rebuildFonts(base, scaled, renderer));
    for (int role = 0; role < kFontRoleCount; ++role) {
        if (role == 5) continue;
        EXPECT_EQ(roleFont(role), roleFont(0)) << role;
    }
    EXPECT_NE(roleFont(5), roleFont(0));
    EXPECT_EQ(roleFont(5)->FontSize, 20.0f);
    EXPECT_EQ(compactMetaFont(), compactAxisFont());
    // The control font at 13, the roles at 14 and 20, the large graph labels at 18, the compact
    // fonts at 11: five faces, where every role once had its own.
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 5);
    ImGui::DestroyContext(ctx);
}

// A name with a snowman, the sort button's arrows and an en dash draw with glyphs of their own; a
// character that no font holds draws as the replacement mark, which no one takes for a "?".
TEST(UiFontsRebuild, SymbolsAndDashesHaveGlyphsAndAMissingOneShowsTheReplacementMark) {
    ImGuiContext* ctx = ImGui::CreateContext();
    Theme base;
    base.fontFor(0).path = (builtInFontsFolder() / "NotoSans-Regular.ttf").string();
    base.fontFor(1).path = (builtInFontsFolder() / "NotoSansMono-Regular.ttf").string();
    Theme scaled;
    UiFonts fonts;
    // The symbol faces are taken from this folder; it must be set before the rebuild.
    fonts.fontsFolder = builtInFontsFolder();
    UiRenderer renderer([](UiRendererKind) { return std::make_unique<testing::AtlasOnlyBackend>(true); });
    std::string error;
    ASSERT_TRUE(renderer.selectBackend({}, UiRendererKind::Software, error));
    ASSERT_TRUE(fonts.rebuildFonts(base, scaled, renderer));
    for (int role : {0, 1}) {
        ImFont* font = roleFont(role);
        for (ImWchar c : {ImWchar(0x2603), ImWchar(0x2191), ImWchar(0x2193), ImWchar(0x2013)}) {
            // The lookup without fallback returns null for a missing character. FindGlyph would
            // return the replacement glyph instead and hide the gap.
            const ImFontGlyph* glyph = font->FindGlyphNoFallback(c);
            ASSERT_NE(glyph, nullptr) << role << " U+" << std::hex << int(c);
            EXPECT_TRUE(glyph->Visible) << role << " U+" << std::hex << int(c);
        }
        EXPECT_EQ(font->FallbackChar, ImWchar(0xFFFD)) << role;
        // The glyph's own code point shows which glyph was really returned: the replacement mark,
        // not the character asked for.
        EXPECT_EQ(font->FindGlyph(ImWchar(0x4E00))->Codepoint, 0xFFFDu) << role;  // a CJK ideograph
    }
    ImGui::DestroyContext(ctx);
}

// Every size of a file reads one mapping of the file, not a copy (each page of a copy is fresh
// memory the first frame waits for); the atlas owns none of it, and the mapping stays while the
// atlas may read it.
TEST(UiFontsRebuild, EverySizeOfAFileReadsTheOneMappingOfTheFile) {
    ImGuiContext* ctx = ImGui::CreateContext();
    const fs::path regular = builtInFontsFolder() / "NotoSans-Regular.ttf";
    Theme base;
    for (int role = 0; role < kFontRoleCount; ++role) {
        base.fontFor(role).path = regular.string();
        base.fontFor(role).family = "Noto Sans";
        // Sizes rise by one from 10, so no two roles can share a font and the atlas gets many
        // entries that read the same file.
        base.fontFor(role).sizePt = float(10 + role);
    }
    Theme scaled;
    UiFonts fonts;
    UiRenderer renderer([](UiRendererKind) { return std::make_unique<testing::AtlasOnlyBackend>(true); });
    std::string error;
    ASSERT_TRUE(renderer.selectBackend({}, UiRendererKind::Software, error));
    std::ifstream file(regular, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The mapping is looked up by the file's real path, so links and relative parts are resolved
    // first.
    const std::string mappedName = fs::canonical(regular).string();
    // A second rebuild clears the first atlas and maps the file again (the sanitizer build
    // reports a free of bytes the atlas does not own, or a leak).
    for (int rebuild = 0; rebuild < 2; ++rebuild) {
        ASSERT_TRUE(fonts.rebuildFonts(base, scaled, renderer));
        const ImVector<ImFontConfig>& configs = ImGui::GetIO().Fonts->ConfigData;
        // With a single entry the comparison of data pointers below would prove nothing.
        ASSERT_GT(configs.Size, 2);
        for (const ImFontConfig& config : configs) {
            EXPECT_EQ(config.FontData, configs[0].FontData) << config.Name;
            EXPECT_EQ(config.FontDataSize, int(bytes.size()));
            // If the atlas owned the bytes, ImGui would free them with its own allocator, which is
            // wrong for mapped memory.
            EXPECT_FALSE(config.FontDataOwnedByAtlas) << config.Name;
        }
        EXPECT_EQ(std::memcmp(configs[0].FontData, bytes.data(), bytes.size()), 0);
        EXPECT_NE(test::mappedFiles().find(mappedName), std::string::npos) << mappedName << " is not mapped";
    }
    // The order matters: the context and its atlas, which point into the mapping, go first, and
    // only then is the last holder of the file released. The check after it shows that nothing
    // else kept the file mapped.
    ImGui::DestroyContext(ctx);
    fonts.atlasFontFiles.reset();
    EXPECT_EQ(test::mappedFiles().find(mappedName), std::string::npos) << mappedName << " stays mapped";
}

// The installed faces are listed at the first refresh, whether or not a role needs one, and only
// then: a face installed later is not listed in this run.
TEST(UiFontsChoices, TheSystemFontsAreListedAtTheFirstRefreshAndOnlyThen) {
    const test::TemporaryFolder folder("installed-fonts");
    // The copy has a file name unrelated to its face, so the later match on "Noto Sans" bold has
    // to come from the name stored inside the font.
    fs::copy_file(builtInFontsFolder() / "NotoSans-Bold.ttf", folder.path() / "Other.ttf");
    // A face whose name sorts before "Default" (a one-glyph bitmap font FreeType reads as any other).
    const auto writeAbel = [&](const fs::path& file) {
        std::ofstream(file) << "STARTFONT 2.1\nFONT -misc-Abel-medium-r-normal--8-80-75-75-c-80-iso10646-1\n"
                               "SIZE 8 75 75\nFONTBOUNDINGBOX 8 8 0 0\nSTARTPROPERTIES 3\n"
                               "FAMILY_NAME \"Abel\"\nFONT_ASCENT 8\nFONT_DESCENT 0\nENDPROPERTIES\n"
                               "CHARS 1\nSTARTCHAR A\nENCODING 65\nSWIDTH 500 0\nDWIDTH 8 0\n"
                               "BBX 8 8 0 0\nBITMAP\n00\n00\n00\n00\n00\n00\n00\n00\nENDCHAR\n"
                               "ENDFONT\n";
    };
    writeAbel(folder.path() / "Abel.ttf");
    UiFonts fonts;
    fonts.fontsFolder = builtInFontsFolder();
    fonts.installedFontFolders = {folder.path()};
    Theme shipped;
    for (int role = 0; role < kFontRoleCount; ++role) {
        // With a shipped file for each role, no role needs an installed face, so a filled list
        // shows that listing does not wait for a need. Its three entries are Abel, Default and the
        // copied Noto Sans.
        shipped.fontFor(role).path.clear();
        shipped.fontFor(role).file = "NotoSans-Regular.ttf";
        shipped.fontFor(role).family = "Noto Sans";
    }
    fonts.refreshFontChoices(shipped);
    ASSERT_EQ(fonts.installedFonts.size(), 3u) << "listed although every role has its shipped file";
    EXPECT_EQ(fonts.installedFonts[0].label, "Abel");
    EXPECT_EQ(fonts.installedFonts[1].family, "Default") << "sorted in by name, not put first";
    EXPECT_EQ(fs::path(shipped.fontFor(3).path), builtInFontsFolder() / "NotoSans-Regular.ttf");

    Theme other = shipped;
    // Role 3 loses both file and path, so it can be resolved only through the installed list, by
    // family and weight, which leads to Other.ttf.
    other.fontFor(3).file.clear();
    other.fontFor(3).path.clear();
    other.fontFor(3).bold = true;
    // Arrives after the first refresh; the count staying at 3 shows that the folder is not read
    // again.
    writeAbel(folder.path() / "Later.ttf");
    fonts.refreshFontChoices(other);
    EXPECT_EQ(fonts.installedFonts.size(), 3u) << "the list is built once per run";
    EXPECT_EQ(fs::path(other.fontFor(3).path), folder.path() / "Other.ttf");
}

// A request at 10.0 falls due at 10.18. Processing at 10.1 leaves the theme at its size of 24 and
// passes the due time to the callback; processing at 10.2 applies size 30 and marks the fonts
// dirty.
TEST(UiFontsPreview, DebouncedAndRestored) {
    Theme base;
    UiFonts fonts;
    // Cleared by hand so that the later check can only see the mark set by the preview.
    fonts.fontsDirty = false;
    FontSpec big = base.fontFor(3);
    big.sizePt = 30;
    fonts.requestFontPreview(base, 3, big, 10.0);
    double requested = 0;
    fonts.processFontPreview(base, 10.1, [&](double at) { requested = at; });
    EXPECT_DOUBLE_EQ(requested, 10.18);
    EXPECT_EQ(base.fontFor(3).sizePt, 24);
    fonts.processFontPreview(base, 10.2, {});
    EXPECT_EQ(base.fontFor(3).sizePt, 30);
    EXPECT_TRUE(fonts.fontsDirty);
    // Previewing another role restores the first.
    FontSpec small = base.fontFor(1);
    small.bold = true;
    fonts.requestFontPreview(base, 1, small, 11.0);
    fonts.processFontPreview(base, 12.0, {});
    // Role 3 returns to 24, its size before the preview, when role 1's preview takes over.
    EXPECT_EQ(base.fontFor(3).sizePt, 24);
    EXPECT_TRUE(base.fontFor(1).bold);
    fonts.fontsDirty = false;
    // The reset takes effect at once, without the delay of a preview, and asks for a rebuild. The
    // flag was cleared just before to show this.
    fonts.resetFontOverride(base, 1);
    EXPECT_FALSE(base.fontFor(1).bold);
    EXPECT_TRUE(fonts.fontsDirty);
    // Roles run from 0 to 13, so 14 is one past the end; the request is ignored and the pending
    // role stays at -1, meaning none.
    fonts.requestFontPreview(base, 14, small, 0);
    EXPECT_EQ(fonts.pendingFontPreviewRole, -1);
}

}  // namespace
}  // namespace zemb
