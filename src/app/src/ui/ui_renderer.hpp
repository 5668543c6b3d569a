// The UI renderer: one object that the application owns, holding the exchangeable backend that
// turns the immediate-mode UI's draw data into pixels (GPU through OpenGL, or the tiled CPU
// rasterizer), and the texture ids it handed out. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

struct SDL_Window;

namespace zemb {

// ---- Types -----------------------------------------------------------------------------------

// The two backend kinds; any value other than Software reaching the default factory is Hardware.
enum class UiRendererKind : int32_t {
    Hardware = 0,  // shown as "GPU (OpenGL)"
    Software = 1,  // shown as "CPU (tiled software)"
};

// What a backend draws into.
struct UiRendererWindow {
    SDL_Window* window = nullptr;
    void* nativeWindowHandle = nullptr;
    void* nativeDisplayHandle = nullptr;
    uint32_t width = 0;   // pixels
    uint32_t height = 0;  // pixels
    bool vsync = true;
};

// Texture ids are the 64-bit values the draw commands carry.
inline constexpr uint64_t kNoTexture = ~uint64_t{0};                // -1: none / failure / "make a new one"
inline constexpr uint64_t kSoftwareFontTexture = ~uint64_t{0} - 1;  // -2: the CPU backend's font atlas

// Geometry figures of the last frame, for the performance trace (GPU backend only; zero otherwise).
struct UiFrameStats {
    uint32_t vertices = 0;
    uint32_t indices = 0;
    uint32_t overflowLists = 0;  // lists that went to the reusable buffer pool
    uint32_t drawCalls = 0;
    uint32_t drawCallsOverLimit = 0;
    uint32_t dynamicBufferBytes = 0;  // vertex bytes held by the pool at the start of the frame
};

// The contract every backend follows (see UiRenderer for the calling order).
class IUiRendererBackend {
public:
    // Frees memory only; the owner runs shutdown first.
    virtual ~IUiRendererBackend() = default;
    // Sets up drawing for the window, the UI's platform backend and the font texture; on failure
    // writes one sentence into `error`.
    virtual bool initialize(const UiRendererWindow& window, std::string& error) = 0;
    // Once per frame before ImGui::NewFrame.
    virtual void newFrame(float deltaSeconds) = 0;
    // Once per frame after ImGui::Render: draws and presents.
    virtual void render() = 0;
    // The main window's new pixel size (both positive).
    virtual void resize(uint32_t width, uint32_t height) = 0;
    // Uploads the current font atlas as the font texture; false when it gives no pixels or fails.
    virtual bool rebuildFontTexture() = 0;
    // RGBA8 rows top to bottom; creates (unknown id) or replaces (known id); the id or kNoTexture.
    virtual uint64_t uploadTexture(uint64_t id, uint32_t width, uint32_t height, const uint8_t* rgba,
                                   uint64_t byteCount) = 0;
    // Frees a texture; unknown ids are ignored.
    virtual void releaseTexture(uint64_t id) = 0;
    // Undoes initialize as far as it got; a second call does nothing.
    virtual void shutdown() = 0;
};

using UiRendererBackendFactory = std::function<std::unique_ptr<IUiRendererBackend>(UiRendererKind)>;

// The default factory: only constructs (Software gives the CPU backend, anything else the GPU one).
std::unique_ptr<IUiRendererBackend> createUiRendererBackend(UiRendererKind kind);

// The user-visible name of a kind.
const char* uiRendererKindLabel(UiRendererKind kind);

// ---- The renderer ------------------------------------------------------------------------------

class UiRenderer {
public:
    UiRenderer();
    explicit UiRenderer(UiRendererBackendFactory factory);
    ~UiRenderer();
    UiRenderer(const UiRenderer&) = delete;
    UiRenderer& operator=(const UiRenderer&) = delete;

    // Replaces the active backend by a new one of `kind`; false with a sentence in `error`.
    bool selectBackend(const UiRendererWindow& window, UiRendererKind kind, std::string& error);

    // Frame forwarding; nothing without a backend.
    void newFrame(float deltaSeconds);
    void render();
    void resize(uint32_t width, uint32_t height);
    bool rebuildFontTexture();

    // Textures of other parts of the program (extension UI, screenshot previews).
    uint64_t uploadTexture(uint64_t id, uint32_t width, uint32_t height, const uint8_t* rgba, uint64_t byteCount);
    void releaseTexture(uint64_t id);

    UiRendererKind activeKind() const { return activeKind_; }
    bool hasBackend() const { return backend_ != nullptr; }
    // Geometry figures of the last rendered frame.
    UiFrameStats frameStats() const;

    // Releases every tracked texture, shuts the backend down and destroys it.
    void shutdown();

private:
    UiRendererBackendFactory factory_;
    std::unique_ptr<IUiRendererBackend> backend_;
    std::unordered_set<uint64_t> trackedIds_;
    UiRendererKind activeKind_ = UiRendererKind::Hardware;
};

}  // namespace zemb
