// Sections: process-wide fonts | font files | installed fonts | rebuild | preview.
#include "ui/fonts.hpp"

#include <imgui.h>
#include <imgui_freetype.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <system_error>

#include "platform/shared_file.hpp"
#include "ui/theme_state.hpp"
#include "ui/ui_renderer.hpp"

namespace zemb {

namespace {

std::array<ImFont*, kFontRoleCount> gRoleFonts{};
ImFont* gLargeGraphLabelFont = nullptr;
ImFont* gCompactAxisFont = nullptr;
ImFont* gCompactMetaFont = nullptr;

// What the program's texts and the user's names need of a role's own file: Latin-1, general
// punctuation (dashes, quotes), arrows, miscellaneous symbols, and the replacement mark, which the
// atlas then draws for any character no font of the role holds (instead of a "?" that reads as one).
const ImWchar kGlyphRange[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0x2190, 0x21FF, 0x2600, 0x26FF, 0xFFFD, 0xFFFD, 0};
// Arrows and symbols that a text face lacks come from the shipped symbol faces, merged into each
// atlas font at its size; only the glyphs a file holds are rasterised.
const ImWchar kSymbolRange[] = {0x2190, 0x21FF, 0x2600, 0x26FF, 0};
constexpr const char* kSymbolFiles[] = {"NotoSansSymbols-Regular.ttf", "NotoSansSymbols2-Regular.ttf"};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool isRegularFile(const std::filesystem::path& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// The file mapped read-only when FreeType accepts it as a face; an unmapped view otherwise. Mapped,
// not read: a copy is fresh memory that the first frame waits for (five files, about 600 pages at
// start), while the mapping shows the system's cached pages, and only those FreeType touches.
platform::MappedView mapFontFile(const std::filesystem::path& path, FT_Library library) {
    auto file = platform::openSharedFile(path, platform::MapAccess::ReadOnly);
    if (!file) return {};
    auto view = file->map(platform::MapAccess::ReadOnly);
    if (!view || view->size() > std::size_t(std::numeric_limits<int>::max())) return {};
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, view->data(), FT_Long(view->size()), 0, &face) != 0) return {};
    FT_Done_Face(face);
    return std::move(view).value();
}

ImFontConfig baseConfig(float pixels) {
    ImFontConfig config;
    config.SizePixels = pixels;
    config.OversampleH = 2;
    config.OversampleV = 1;
    config.PixelSnapH = true;
    return config;
}

}  // namespace

//==============================================================================================
// Process-wide fonts
//==============================================================================================

ImFont* roleFont(FontRole role) { return roleFont(int(role)); }
ImFont* roleFont(int role) { return role >= 0 && role < kFontRoleCount ? gRoleFonts[size_t(role)] : nullptr; }
std::array<ImFont*, kFontRoleCount> roleFonts() { return gRoleFonts; }
void setRoleFonts(const std::array<ImFont*, kFontRoleCount>& fonts) { gRoleFonts = fonts; }
ImFont* largeGraphLabelFont() { return gLargeGraphLabelFont; }
ImFont* compactMetaFont() { return gCompactMetaFont; }
ImFont* compactAxisFont() { return gCompactAxisFont; }
void forgetProcessFonts() {
    gRoleFonts.fill(nullptr);
    gLargeGraphLabelFont = gCompactAxisFont = gCompactMetaFont = nullptr;
}

bool InstalledFont::operator<(const InstalledFont& o) const {
    const std::string mine = lower(label), theirs = lower(o.label);
    return std::tie(mine, path, family, bold, italic) < std::tie(theirs, o.path, o.family, o.bold, o.italic);
}

//==============================================================================================
// Font files
//==============================================================================================

std::string fontTypeSuffix(std::string name) {
    for (std::string_view type : {" (TrueType)", " (OpenType)", " (Type 1)", " (Raster)"}) {
        if (endsWith(name, type)) {
            name.resize(name.size() - type.size());
            break;
        }
    }
    return name;
}

std::string stripFontStyleSuffix(std::string_view name) {
    std::string out = fontTypeSuffix(std::string(name));
    static constexpr std::string_view kStyles[] = {" bold italic",
                                                   " bold oblique",
                                                   " semibold italic",
                                                   " semibold italic",
                                                   " demibold italic",
                                                   " demi bold italic",
                                                   " black italic",
                                                   " heavy italic",
                                                   " light italic",
                                                   " medium italic",
                                                   " italic",
                                                   " oblique",
                                                   " bold",
                                                   " semibold",
                                                   " semibold",
                                                   " demibold",
                                                   " demi bold",
                                                   " black",
                                                   " heavy",
                                                   " medium",
                                                   " light",
                                                   " regular"};
    std::string lowered = lower(out);
    for (std::string_view style : kStyles) {
        if (endsWith(lowered, style)) {
            out.resize(out.size() - style.size());
            break;
        }
    }
    size_t first = out.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    size_t last = out.find_last_not_of(" \t\r\n");
    return out.substr(first, last - first + 1);
}

std::filesystem::path resolveShippedFontFile(const std::filesystem::path& folder, std::string_view name) {
    if (name.empty() || name.front() == '.' || name.find_first_of("/\\:") != std::string_view::npos) return {};
    std::filesystem::path candidate = folder / std::filesystem::path(std::u8string(name.begin(), name.end()));
    return isRegularFile(candidate) ? candidate : std::filesystem::path{};
}

bool isSymbolFont(std::string_view family, std::string_view filePath) {
    std::string f = lower(family);
    std::string file = lower(std::filesystem::path(std::string(filePath)).filename().string());
    for (std::string_view word : {"emoji", "symbol", "icons", "icon", "webdings", "wingdings", "marlett", "eudc",
                                  "holomdl2", "segmdl2", "math"})
        if (f.find(word) != std::string::npos || file.find(word) != std::string::npos) return true;
    return false;
}

namespace {

// The font's file when it is one the atlas may take (a TrueType or OpenType text face).
std::filesystem::path atlasFontFile(const FontSpec& fontSpec) {
    if (fontSpec.path.empty()) return {};
    std::filesystem::path path(std::u8string(fontSpec.path.begin(), fontSpec.path.end()));
    std::string ext = lower(path.extension().string());
    if ((ext == ".ttf" || ext == ".otf") && !isSymbolFont(fontSpec.family, fontSpec.path) && isRegularFile(path))
        return path;
    return {};
}

ImFont* addDefaultFont(float fallbackSize) {
    ImFontConfig config = baseConfig(std::max(fallbackSize, 6.0f));
    return ImGui::GetIO().Fonts->AddFontDefault(&config);
}

// The font files of one atlas build, each mapped and checked once: every size of a face reads the
// one mapping, which the atlas never frees; they stay mapped until the next build has cleared
// the atlas (UiFonts::atlasFontFiles).
class AtlasFontFiles {
public:
    ~AtlasFontFiles() {
        if (library_) FT_Done_FreeType(library_);
    }
    AtlasFontFiles(const AtlasFontFiles&) = delete;
    AtlasFontFiles& operator=(const AtlasFontFiles&) = delete;

    explicit AtlasFontFiles(const std::filesystem::path& fontsFolder) : fontsFolder_(fontsFolder) {
        if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
    }

    // Adds the fontSpec's file to the UI atlas (kGlyphRange, with the shipped symbol faces merged
    // in), or the built-in font at the fallback size; always returns a font.
    ImFont* add(const FontSpec& fontSpec, float fallbackSize) {
        const std::filesystem::path path = atlasFontFile(fontSpec);
        const platform::MappedView* view = path.empty() ? nullptr : mapped(path);
        if (!view) return addDefaultFont(fallbackSize);
        ImFontConfig config = baseConfig(std::max(fontSpec.sizePt, 6.0f));
        // The file's name is the font's name in the atlas: it tells which face a role shows.
        std::snprintf(config.Name, sizeof config.Name, "%s", path.filename().string().c_str());
        ImFont* font = addMapped(*view, config, kGlyphRange);
        for (const char* name : kSymbolFiles) {
            const std::filesystem::path symbols = resolveShippedFontFile(fontsFolder_, name);
            const platform::MappedView* symbolView = symbols.empty() ? nullptr : mapped(symbols);
            if (!symbolView) continue;
            ImFontConfig merged = baseConfig(config.SizePixels);
            merged.MergeMode = true;
            std::snprintf(merged.Name, sizeof merged.Name, "%s", name);
            addMapped(*symbolView, merged, kSymbolRange);
        }
        return font;
    }

    // The mappings, handed to whoever keeps them for as long as the atlas reads them.
    std::shared_ptr<const void> release() { return std::move(files_); }

private:
    struct File {
        std::filesystem::path path;
        platform::MappedView view;
    };

    // The file's one mapping, made on first use; null when it is no face FreeType reads.
    const platform::MappedView* mapped(const std::filesystem::path& path) {
        if (!library_) return nullptr;
        auto known = std::find_if(files_->begin(), files_->end(), [&](const File& f) { return f.path == path; });
        if (known == files_->end()) known = files_->insert(files_->end(), File{path, mapFontFile(path, library_)});
        return known->view.isMapped() ? &known->view : nullptr;
    }
    // Added as the atlas's own bytes, since it copies bytes it does not own; then marked as not
    // its own, so that it never frees the mapping.
    static ImFont* addMapped(const platform::MappedView& view, ImFontConfig& config, const ImWchar* ranges) {
        ImFontAtlas* atlas = ImGui::GetIO().Fonts;
        ImFont* font = atlas->AddFontFromMemoryTTF(view.data(), int(view.size()),
                                                   config.SizePixels, &config, ranges);
        atlas->ConfigData.back().FontDataOwnedByAtlas = false;
        return font;
    }

    std::filesystem::path fontsFolder_;
    FT_Library library_ = nullptr;
    std::shared_ptr<std::vector<File>> files_ = std::make_shared<std::vector<File>>();
};

}  // namespace

void resolveFontPath(FontSpec& fontSpec, const std::filesystem::path& fontsFolder,
                     const std::vector<InstalledFont>& installed) {
    if (isRegularFile(std::filesystem::path(std::u8string(fontSpec.path.begin(), fontSpec.path.end())))) return;
    std::filesystem::path shipped = resolveShippedFontFile(fontsFolder, fontSpec.file);
    if (!shipped.empty()) {
        auto text = shipped.u8string();
        fontSpec.path.assign(text.begin(), text.end());
        return;
    }
    fontSpec.path.clear();
    std::string family = lower(fontSpec.family);
    if (family.empty() || family == "default") return;
    const InstalledFaceMatch match = findInstalledFace(installed, fontSpec);
    if (const InstalledFont* found = match.styled ? match.styled : match.anyStyle) {
        fontSpec.path = found->path;
        fontSpec.family = found->family;
    }
}

InstalledFaceMatch findInstalledFace(const std::vector<InstalledFont>& installed, const FontSpec& fontSpec) {
    InstalledFaceMatch match;
    const std::string family = lower(fontSpec.family);
    for (const InstalledFont& f : installed) {
        if (f.path.empty() || lower(f.family) != family) continue;
        if (!match.anyStyle) match.anyStyle = &f;
        if (f.bold == fontSpec.bold && f.italic == fontSpec.italic) {
            match.styled = &f;
            break;
        }
    }
    return match;
}

void restyleFontSpec(FontSpec& fontSpec, const std::vector<InstalledFont>& installed) {
    const InstalledFaceMatch match = findInstalledFace(installed, fontSpec);
    if (match.styled) {
        fontSpec.path = match.styled->path;
        fontSpec.family = match.styled->family;
    } else if (match.anyStyle) {
        fontSpec.path = match.anyStyle->path;
    }
}

std::filesystem::path builtInFontsFolder() {
#ifdef ZEMB_BUILD_FONTS_DIR
    return std::filesystem::path(ZEMB_BUILD_FONTS_DIR);
#else
    return {};
#endif
}

//==============================================================================================
// Installed fonts
//==============================================================================================

std::string installedFontLabel(std::string_view family, std::string_view style) {
    std::string label(family);
    if (!style.empty() && lower(style) != "regular" && lower(style) != "book") label.append(" ").append(style);
    return label;
}

std::vector<InstalledFont> listInstalledFonts(const std::vector<std::filesystem::path>& folders) {
    std::vector<InstalledFont> out;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return out;
    for (const auto& folder : folders) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file(ec)) continue;
            std::string ext = lower(it->path().extension().string());
            if (ext != ".ttf" && ext != ".otf") continue;
            FT_Face face = nullptr;
            if (FT_New_Face(library, it->path().c_str(), 0, &face) != 0) continue;
            InstalledFont font;
            font.label = installedFontLabel(face->family_name ? face->family_name : "",
                                            face->style_name ? face->style_name : "");
            font.family = stripFontStyleSuffix(font.label);
            font.path = it->path().string();
            const std::string label = lower(font.label);
            font.bold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0 || label.find("bold") != std::string::npos;
            font.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0 ||
                          label.find("italic") != std::string::npos || label.find("oblique") != std::string::npos;
            FT_Done_Face(face);
            if (!font.family.empty() && !isSymbolFont(font.family, font.path)) out.push_back(std::move(font));
        }
    }
    FT_Done_FreeType(library);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void UiFonts::ensureInstalledFontsListed() {
    if (!installedFonts.empty()) return;
    if (installedFontFolders.empty()) {
        installedFontFolders.emplace_back("/usr/share/fonts");
        if (const char* home = std::getenv("HOME"))
            installedFontFolders.push_back(std::filesystem::path(home) / ".local/share/fonts");
    }
    installedFonts.push_back(InstalledFont{"Default", "", false, false, "Default"});
    for (InstalledFont& f : listInstalledFonts(installedFontFolders)) installedFonts.push_back(std::move(f));
    // "Default" takes its place by name among the others, as the picker lists them.
    std::sort(installedFonts.begin(), installedFonts.end());
}

void UiFonts::refreshFontChoices(Theme& base) {
    // A program run from its build folder has no installed fonts folder: the build's own serves.
    std::error_code ec;
    const std::filesystem::path folder =
        std::filesystem::is_directory(fontsFolder, ec) ? fontsFolder : builtInFontsFolder();
    // The installed faces are listed once, at the first refresh (during start-up).
    ensureInstalledFontsListed();
    for (int role = 0; role < kFontRoleCount; ++role) resolveFontPath(base.fontFor(role), folder, installedFonts);
}

//==============================================================================================
// Rebuild
//==============================================================================================

bool UiFonts::rebuildFonts(Theme& base, Theme& scaled, UiRenderer& renderer) {
    scaled = Theme::scaled(base, appliedScale);
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    atlas->Clear();
    atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas->FontBuilderFlags = appliedScale >= 0.8999f
                                  ? ImGuiFreeTypeBuilderFlags_ForceAutoHint
                                  : ImGuiFreeTypeBuilderFlags_ForceAutoHint | ImGuiFreeTypeBuilderFlags_LightHinting;
    atlasFontFiles.reset();  // the cleared atlas reads none of them any more
    handles.fill(nullptr);
    forgetProcessFonts();
    // Roles that ask for the same face at the same size share one atlas font: every font added is
    // rasterised, and several roles of a theme usually agree.
    struct Built {
        std::filesystem::path file;  // empty for the built-in font
        float pixels;
        ImFont* font;
    };
    std::vector<Built> built;
    AtlasFontFiles files(fontsFolder);
    const auto loadShared = [&built, &files](const FontSpec& face, float fallbackSize) {
        const std::filesystem::path file = atlasFontFile(face);
        const float pixels = std::max(file.empty() ? fallbackSize : face.sizePt, 6.0f);
        for (const Built& b : built)
            if (b.file == file && b.pixels == pixels) return b.font;
        ImFont* font = files.add(face, fallbackSize);
        built.push_back({file, pixels, font});
        return font;
    };

    const float controlSize = scalePxBy(13.0f, appliedScale);
    FontSpec compactControl = base.fontFor(int(FontRole::control));
    compactControl.sizePt = controlSize;
    handles[kFontRoleCount] = loadShared(compactControl, controlSize);

    for (int role = 0; role < kFontRoleCount; ++role) {
        float fallback = scaled.bodyFontSizePt;
        switch (FontRole(role)) {
            case FontRole::small:
            case FontRole::listMeta:
            case FontRole::graphLabel:
            case FontRole::graphAxis:
            case FontRole::graphAxisTitle: fallback = scaled.smallFontSizePt; break;
            case FontRole::header:
            case FontRole::large:
            case FontRole::windowTitle: fallback = scaled.headerFontSizePt; break;
            default: break;
        }
        handles[size_t(role)] = gRoleFonts[size_t(role)] = loadShared(scaled.fontFor(role), fallback);
    }

    FontSpec large = base.fontFor(int(FontRole::graphLabel));
    large.sizePt = std::round(large.sizePt * 1.25f);
    gLargeGraphLabelFont = loadShared(large, std::round(base.smallFontSizePt * 1.25f));
    auto compact = [](float x) { return std::max(std::round(0.75f * x), 9.0f); };
    FontSpec axis = scaled.fontFor(int(FontRole::graphAxis));
    axis.sizePt = compact(axis.sizePt);
    gCompactAxisFont = loadShared(axis, compact(scaled.smallFontSizePt));
    FontSpec meta = scaled.fontFor(int(FontRole::listMeta));
    meta.sizePt = axis.sizePt;
    gCompactMetaFont = loadShared(meta, compact(scaled.smallFontSizePt));

    atlasFontFiles = files.release();
    ImGui::GetIO().FontDefault = gRoleFonts[0] ? gRoleFonts[0] : (atlas->Fonts.Size > 0 ? atlas->Fonts[0] : nullptr);
    base.bodyFontPath = base.fontFor(int(FontRole::body)).path;
    base.bodyFontSizePt = base.fontFor(int(FontRole::body)).sizePt;
    base.smallFontSizePt = base.fontFor(int(FontRole::small)).sizePt;
    base.headerFontSizePt = base.fontFor(int(FontRole::header)).sizePt;

    if (!renderer.rebuildFontTexture()) return false;
    setCurrentTheme(currentTheme(), scaled);
    applyThemeToImGuiStyle(scaled);
    fontsDirty = false;
    return true;
}

//==============================================================================================
// Preview
//==============================================================================================

void UiFonts::requestFontPreview(const Theme& base, int role, const FontSpec& fontSpec, double now) {
    if (role < 0 || role >= kFontRoleCount) return;
    if (pendingFontPreviewRole == role && pendingFontPreview == fontSpec) return;
    if (overriddenRole == role && base.fontFor(role) == fontSpec) return;
    pendingFontPreviewRole = role;
    pendingFontPreview = fontSpec;
    fontPreviewDueTime = now + kPreviewDelaySeconds;
}

void UiFonts::processFontPreview(Theme& base, double now, const std::function<void(double)>& requestFrameAt) {
    if (pendingFontPreviewRole < 0) return;
    if (now < fontPreviewDueTime) {
        if (requestFrameAt) requestFrameAt(fontPreviewDueTime);
        return;
    }
    int role = pendingFontPreviewRole;
    FontSpec fontSpec = pendingFontPreview;
    pendingFontPreviewRole = -1;
    if (overriddenRole >= 0 && overriddenRole != role) {
        base.fontFor(overriddenRole) = savedFontSpec;
        overriddenRole = -1;
    }
    if (overriddenRole != role) {
        overriddenRole = role;
        savedFontSpec = base.fontFor(role);
    }
    base.fontFor(role) = fontSpec;
    fontsDirty = true;
}

void UiFonts::commitFontSelection(int role) {
    if (pendingFontPreviewRole == role) pendingFontPreviewRole = -1;
    if (overriddenRole == role) overriddenRole = -1;
}

void UiFonts::resetFontOverride(Theme& base, int role) {
    if (pendingFontPreviewRole == role) pendingFontPreviewRole = -1;
    if (overriddenRole == role && role >= 0) {
        base.fontFor(role) = savedFontSpec;
        overriddenRole = -1;
        fontsDirty = true;
    }
}

}  // namespace zemb
