#include "ui/ui_image.hpp"

#include <imgui_impl_sdlrenderer.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "ui/imgui_compat.hpp"

namespace zemb {

namespace {

constexpr int kImageWindowFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;

void appendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// Everything the call creates, torn down in order whatever happened.
struct ImageResources {
    ImGuiContext* appContext = nullptr;
    ImGuiContext* imageContext = nullptr;
    ImFontAtlas* atlas = nullptr;
    SDL_Surface* surface = nullptr;
    SDL_Renderer* renderer = nullptr;
    bool backendUp = false;

    ~ImageResources() {
        if (imageContext) {
            ImGui::SetCurrentContext(imageContext);
            if (backendUp) ImGui_ImplSDLRenderer_Shutdown();
            ImGui::DestroyContext(imageContext);
        }
        if (renderer) SDL_DestroyRenderer(renderer);
        if (surface) imgui_compat::destroySurface(surface);
        ImGui::SetCurrentContext(appContext);
        if (atlas) {
            // A drawing callback that threw left the image frame open with the atlas locked.
            atlas->Locked = false;
            IM_DELETE(atlas);
        }
    }
};

}  // namespace

ImFont* UiImageFonts::find(const ImFont* applicationFont) const {
    for (const auto& [app, image] : fonts)
        if (app == applicationFont) return image;
    return ImGui::GetFont();
}

bool UiImage::encodePng(std::vector<uint8_t>& out, std::string& error) const {
    if (width <= 0 || height <= 0 || uint64_t(pixels.size()) != uint64_t(width) * uint64_t(height) * 4) {
        error = "Invalid RGBA image.";
        return false;
    }
    try {
        out.clear();
        if (!stbi_write_png_to_func(&appendBytes, &out, width, height, 4, pixels.data(), width * 4)) {
            error = "PNG encoding failed.";
            return false;
        }
    } catch (const std::exception& e) {
        out.clear();
        error = std::string("PNG encoding failed: ") + e.what();
        return false;
    }
    error.clear();
    return true;
}

bool renderUiImage(int32_t width, int32_t height, float fontScale, const UiImageDrawCallback& draw, UiImage& image,
                   std::string& error, std::span<const ImFont* const> fonts) {
    if (width < 1 || width > 16384 || height < 1 || height > 16384 ||
        uint64_t(width) * uint64_t(height) * 4 > 0x10000000ull || !std::isfinite(fontScale) || !(fontScale > 0)) {
        error = "Invalid image dimensions or font scale.";
        return false;
    }
    ImGuiContext* appContext = ImGui::GetCurrentContext();
    if (!appContext) {
        error = "Image rendering requires the application's font context.";
        return false;
    }
    ImageResources r;
    r.appContext = appContext;
    try {
        ImFontAtlas* appAtlas = ImGui::GetIO().Fonts;
        r.atlas = IM_NEW(ImFontAtlas)();
        UiImageFonts imageFonts;
        ImFont* mergeTarget = nullptr;
        for (const ImFontConfig& source : appAtlas->ConfigData) {
            if (!fonts.empty() && std::find(fonts.begin(), fonts.end(), source.DstFont) == fonts.end()) continue;
            ImFontConfig copy = source;
            copy.FontDataOwnedByAtlas = false;  // the new atlas makes and owns its own copy of the data
            copy.SizePixels = fontScale * source.SizePixels > 1.0f ? fontScale * source.SizePixels : 1.0f;
            copy.DstFont = source.MergeMode ? mergeTarget : nullptr;
            ImFont* font = r.atlas->AddFont(&copy);
            if (!source.MergeMode) {
                imageFonts.fonts.emplace_back(source.DstFont, font);
                mergeTarget = font;
            }
        }
        if (r.atlas->Fonts.empty()) r.atlas->AddFontDefault();

        r.imageContext = ImGui::CreateContext(r.atlas);
        ImGui::SetCurrentContext(r.imageContext);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DisplaySize = ImVec2(float(width), float(height));
        io.DeltaTime = 1.0f / 60.0f;

        r.surface = imgui_compat::createSurface(width, height, SDL_PIXELFORMAT_RGBA32);
        if (!r.surface) throw std::runtime_error(SDL_GetError());
        r.renderer = SDL_CreateSoftwareRenderer(r.surface);
        if (!r.renderer) throw std::runtime_error(SDL_GetError());
        if (!ImGui_ImplSDLRenderer_Init(r.renderer))
            throw std::runtime_error("SDL ImGui image backend initialization failed.");
        r.backendUp = true;
        if (!ImGui_ImplSDLRenderer_CreateDeviceObjects())
            throw std::runtime_error("Could not create the screenshot font texture.");
        ImGui_ImplSDLRenderer_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always, ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::Begin("image", nullptr, kImageWindowFlags);
        if (draw) draw(imageFonts);
        ImGui::End();
        ImGui::PopStyleVar(2);
        ImGui::Render();
        SDL_SetRenderDrawColor(r.renderer, 0, 0, 0, 255);
        SDL_RenderClear(r.renderer);
        ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
        SDL_RenderPresent(r.renderer);

        std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
        for (int row = 0; row < height; ++row)
            std::copy_n(static_cast<const uint8_t*>(r.surface->pixels) + size_t(row) * size_t(r.surface->pitch),
                        size_t(width) * 4, pixels.data() + size_t(row) * size_t(width) * 4);
        image = UiImage{width, height, std::move(pixels)};
        error.clear();
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

}  // namespace zemb
