// Turns the UI's draw data into OpenGL draw calls: each draw list goes into the frame's streaming
// buffers, or, when those run short, into a pool of reusable buffers that shrinks again when idle.
// Counts the frame's geometry for the performance trace. A single process-wide instance, used on
// the UI thread with the GPU backend's context current.
#pragma once

#include <cstdint>
#include <optional>

#include "ui/ui_renderer.hpp"

struct ImDrawData;

namespace zemb {

// One reusable buffer pair of the overflow pool.
struct UiGlBufferSlot {
    uint32_t vertexBuffer = 0;  // 0 = not created
    uint32_t indexBuffer = 0;
    uint32_t vertexCapacity = 0;  // elements
    uint32_t indexCapacity = 0;
    double lastUsedTime = 0;  // UI clock seconds
};

// The part of a list's buffers that one draw command uses.
struct UiGlCommandRange {
    uint32_t firstVertex = 0, vertexCount = 0;
    uint32_t firstIndex = 0, indexCount = 0;
};

class UiGlRenderer {
public:
    // Streaming buffer sizes of one frame (bytes) and the per-frame draw-call budget.
    static constexpr uint32_t kTransientVertexBytes = 0x400000;
    static constexpr uint32_t kTransientIndexBytes = 0x100000;
    static constexpr uint32_t kMaxDrawCalls = 65535;
    static constexpr uint32_t kVertexBytes = 20;

    // ---- Lifetime ------------------------------------------------------------------------------------
    // Compiles the program, makes the streaming buffers and the font texture; false on failure.
    static bool init();
    static void shutdown();

    // ---- Frames --------------------------------------------------------------------------------------
    // Size of the main view; prunes idle pool slots; resets the statistics.
    static void newFrame(uint32_t width, uint32_t height, float deltaSeconds);
    // The current draw data into the bound framebuffer at the size given to newFrame.
    static void renderMainViewport();
    // Draw data into the bound framebuffer (origin top-left, width x height pixels).
    static void renderDrawData(const ImDrawData* drawData, uint32_t width, uint32_t height);
    // Pop-out windows do not exist in this UI library version: these do nothing.
    static void installViewportHooks() {}
    static void removeViewportHooks() {}
    static void collectRetiredWindows() {}

    // ---- Textures ------------------------------------------------------------------------------------
    // Rebuilds the atlas and uploads it as the (linearly filtered) font texture.
    static bool rebuildFontTexture();
    // An image texture with clamped edges and nearest-texel sampling; kNoTexture on failure.
    static uint64_t createTexture(uint32_t width, uint32_t height, const uint8_t* rgba);
    // Replaces the pixels of a texture made here (same size); false when unknown or too large.
    static bool updateTexture(uint64_t id, uint32_t width, uint32_t height, const uint8_t* rgba);
    static bool ownsTexture(uint64_t id);
    static void destroyTexture(uint64_t id);

    // ---- Figures and helpers -------------------------------------------------------------------------
    static UiFrameStats frameStats();
    // 4096 up to 4096, else the next power of two (n itself beyond 2^31).
    static uint32_t growCapacity(uint32_t n);
    // The range a command draws, or none when it lies outside the list.
    static std::optional<UiGlCommandRange> commandRange(uint32_t vertexCount, uint32_t indexCount,
                                                        uint32_t vertexOffset, uint32_t indexOffset,
                                                        uint32_t elementCount);
};

}  // namespace zemb
