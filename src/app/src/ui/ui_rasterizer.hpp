// The tiled CPU rasterizer: draws one frame of UI draw data into a 0x00RRGGBB pixel buffer cut
// into 64 x 64 tiles, redraws only the tiles whose content hash changed (in parallel on a small
// worker pool), and reports the changed rectangles. Used by one thread at a time (the UI thread).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ui/raster_primitives.hpp"

struct ImDrawData;

namespace zemb {

// ---- Types -----------------------------------------------------------------------------------

// A horizontal run of changed tiles within one tile row, clipped to the target.
struct UiRasterRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const UiRasterRect&) const = default;
};

// How the rasterizer finds the pixels of a texture id; the texture must stay unchanged until the
// current render returns.
class UiRasterTextureSource {
public:
    virtual ~UiRasterTextureSource() = default;
    virtual const UiRasterTexture* findTexture(uint64_t id) const = 0;
};

struct UiRasterStats {
    uint64_t tileCount = 0;
    uint64_t dirtyTileCount = 0;
    uint64_t primitiveCount = 0;
};

// ---- The rasterizer ----------------------------------------------------------------------------

class UiRasterizer {
public:
    static constexpr int kTileSize = 64;
    static constexpr int kMaxWorkers = 7;

    // workerCount < 0 takes defaultWorkerCount(); 0 draws every tile on the caller's thread.
    // tileSize other than 64 serves reference renders (one tile covering a whole frame).
    explicit UiRasterizer(int workerCount = -1, int tileSize = kTileSize);
    ~UiRasterizer();
    UiRasterizer(const UiRasterizer&) = delete;
    UiRasterizer& operator=(const UiRasterizer&) = delete;

    // Draws a frame into a width x height target of its own; the changed rectangles, valid until
    // the next call.
    const std::vector<UiRasterRect>& render(const ImDrawData& drawData, float scaleX, float scaleY, int width,
                                            int height, const UiRasterTextureSource& textures);
    // The same into the caller's pixels (`intoStride` pixels from one row to the next, at least
    // `width`), which must keep what was drawn into them until the next call: only changed tiles
    // are drawn again. Other pixels than last time are drawn whole.
    const std::vector<UiRasterRect>& render(const ImDrawData& drawData, float scaleX, float scaleY, int width,
                                            int height, const UiRasterTextureSource& textures, uint32_t* into,
                                            int intoStride);
    // The next render redraws and reports every tile.
    void invalidate();
    // A different colour (0x00RRGGBB) redraws every tile at the next render.
    void setClearColor(uint32_t color);

    // The pixels drawn last, its own or the caller's.
    const uint32_t* pixels() const;
    int width() const;
    int height() const;
    const UiRasterStats& stats() const;

    // Half the hardware threads, less one for the caller, at most 7.
    static int defaultWorkerCount();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zemb
