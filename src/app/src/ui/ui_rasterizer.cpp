// Sections: worker pool | geometry walk and hashing | change detection and drawing.
#include "ui/ui_rasterizer.hpp"

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zemb {

namespace {

constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kPrimitiveSeed = 0x51ED270B27A4C3F1ull;
constexpr int kParallelFromTiles = 4;

inline uint64_t mix(uint64_t z) {
    uint64_t t = z * kHashMultiplier;
    return t ^ (t >> 29);
}

inline uint64_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }

//==============================================================================================
// Worker pool
//==============================================================================================

class WorkerPool {
public:
    explicit WorkerPool(int count) {
        threads_.reserve(size_t(count));
        for (int i = 0; i < count; ++i) threads_.emplace_back([this] { workerLoop(); });
    }

    ~WorkerPool() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        for (auto& t : threads_) t.join();
    }

    size_t workerCount() const { return threads_.size(); }

    template <typename Job>
    void parallelFor(uint64_t count, const Job& job) {
        auto call = [](const void* context, uint64_t i) { (*static_cast<const Job*>(context))(i); };
        {
            std::lock_guard lock(mutex_);
            jobContext_ = &job;
            jobCall_ = call;
            jobCount_ = count;
            nextIndex_.store(0);
            busyWorkers_ = threads_.size();
            ++generation_;
        }
        work_.notify_all();
        runJobs();
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return busyWorkers_ == 0; });
        jobContext_ = nullptr;
    }

private:
    void runJobs() {
        for (uint64_t i = nextIndex_.fetch_add(1); i < jobCount_; i = nextIndex_.fetch_add(1)) jobCall_(jobContext_, i);
    }

    void workerLoop() {
        uint64_t served = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [&] { return stop_ || generation_ != served; });
                if (stop_) return;
                served = generation_;
            }
            runJobs();
            {
                std::lock_guard lock(mutex_);
                --busyWorkers_;
            }
            done_.notify_one();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable work_, done_;
    const void* jobContext_ = nullptr;
    void (*jobCall_)(const void*, uint64_t) = nullptr;
    std::atomic<uint64_t> nextIndex_{0};
    uint64_t jobCount_ = 0;
    size_t busyWorkers_ = 0;
    uint64_t generation_ = 0;
    bool stop_ = false;
};

}  // namespace

struct UiRasterizer::Impl {
    Impl(int workers, int tile) : pool(workers), tileSize(std::max(tile, 1)) {}

    WorkerPool pool;
    int tileSize;
    int width = 0, height = 0;
    // Left unwritten at a resize: the redraw that follows fills every tile, so each page is first
    // touched by the worker drawing it rather than all of them by the caller. Allocated only for
    // a render without a caller's target.
    std::unique_ptr<uint32_t[]> ownTarget;
    uint32_t* target = nullptr;  // the pixels drawn last, ownTarget's or the caller's
    int stride = 0;              // pixels from one row of `target` to the next
    int tilesX = 0, tilesY = 0;
    uint32_t clearColour = 0x121212;
    bool forceRedraw = true;
    std::vector<UiRasterPrimitive> primitives;
    std::vector<std::vector<uint32_t>> bins;
    std::vector<uint64_t> currentHashes, previousHashes;
    std::vector<int32_t> dirtyTiles;
    std::vector<UiRasterRect> rects;
    UiRasterStats stats;

    void resize(int w, int h) {
        width = w;
        height = h;
        tilesX = (w + tileSize - 1) / tileSize;
        tilesY = (h + tileSize - 1) / tileSize;
        ownTarget.reset();
        size_t tiles = size_t(tilesX) * size_t(tilesY);
        bins.assign(tiles, {});
        currentHashes.assign(tiles, 0);
        previousHashes.assign(tiles, 0);
        forceRedraw = true;
    }

    //============================================================================================
    // Geometry walk and hashing
    //============================================================================================

    static void setFlags(UiRasterPrimitive& p, int vertexCount, const UiRasterTexture& tex) {
        const UiRasterVertex& v0 = p.vertices[0];
        p.uniformUv = true;
        for (int k = 1; k < vertexCount; ++k)
            if (p.vertices[k].u != v0.u || p.vertices[k].v != v0.v) p.uniformUv = false;
        p.nearestSampling = !tex.filterLinear;
        if (p.uniformUv) {
            p.constantTexel = sampleNearest(tex, v0.u, v0.v);
        } else if (!p.isTriangle && tex.filterLinear) {
            const UiRasterVertex& b = p.vertices[1];
            float W = float(tex.width), H = float(tex.height);
            float a = W * v0.u - v0.x, c = H * v0.v - v0.y;
            p.nearestSampling = std::fabs((b.u - v0.u) * W - (b.x - v0.x)) < 0.001f &&
                                std::fabs((b.v - v0.v) * H - (b.y - v0.y)) < 0.001f &&
                                std::fabs(a - std::round(a)) < 0.001f && std::fabs(c - std::round(c)) < 0.001f;
        }
    }

    static uint64_t primitiveHash(const UiRasterPrimitive& p, uint64_t textureId) {
        uint64_t c = mix(uint64_t(p.isTriangle ? 1 : 0) ^ kPrimitiveSeed);
        int n = p.isTriangle ? 3 : 2;
        for (int k = 0; k < n; ++k) {
            const UiRasterVertex& v = p.vertices[k];
            c = mix(c ^ (bitsOf(v.x) << 32 | bitsOf(v.y)));
            c = mix(c ^ (bitsOf(v.u) << 32 | bitsOf(v.v)));
            c = mix(c ^ uint64_t(v.color));
        }
        c = mix(c ^ (uint64_t(uint32_t(p.clipX0)) << 32 | uint32_t(p.clipY0)));
        c = mix(c ^ (uint64_t(uint32_t(p.clipX1)) << 32 | uint32_t(p.clipY1)));
        c = mix(c ^ textureId);
        c = mix(c ^ (p.texture ? p.texture->revision : 0));
        return c;
    }

    void addPrimitive(const UiRasterPrimitive& p, float minX, float minY, float maxX, float maxY, uint64_t textureId) {
        // Bounds far off screen are held to the int range before conversion; the clip cuts them anyway.
        auto whole = [](float f) { return int(std::clamp(f, -1073741824.0f, 1073741824.0f)); };
        int x0 = std::max(p.clipX0, whole(std::floor(minX)));
        int y0 = std::max(p.clipY0, whole(std::floor(minY)));
        int x1 = std::min(whole(std::ceil(maxX)), p.clipX1);
        int y1 = std::min(whole(std::ceil(maxY)), p.clipY1);
        if (x0 >= x1 || y0 >= y1) return;
        auto index = uint32_t(primitives.size());
        primitives.push_back(p);
        uint64_t h = primitiveHash(p, textureId);
        for (int row = y0 / tileSize; row <= (y1 - 1) / tileSize; ++row) {
            for (int col = x0 / tileSize; col <= (x1 - 1) / tileSize; ++col) {
                size_t t = size_t(row) * size_t(tilesX) + size_t(col);
                currentHashes[t] = mix((currentHashes[t] * 31) ^ h);
                bins[t].push_back(index);
            }
        }
    }

    void walk(const ImDrawData& data, float sx, float sy, const UiRasterTextureSource& textures) {
        const ImVec2 d = data.DisplayPos;
        for (int l = 0; l < data.CmdListsCount; ++l) {
            const ImDrawList* list = data.CmdLists[l];
            for (const ImDrawCmd& cmd : list->CmdBuffer) {
                if (cmd.UserCallback) {
                    if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(list, &cmd);
                    continue;
                }
                float cx0 = std::max(0.0f, (cmd.ClipRect.x - d.x) * sx);
                float cy0 = std::max(0.0f, (cmd.ClipRect.y - d.y) * sy);
                float cw = std::min(float(width), (cmd.ClipRect.z - d.x) * sx) - cx0;
                float ch = std::min(float(height), (cmd.ClipRect.w - d.y) * sy) - cy0;
                if (cw <= 0 || ch <= 0 || cmd.ElemCount == 0) continue;
                auto textureId = uint64_t(reinterpret_cast<uintptr_t>(cmd.TextureId));
                const UiRasterTexture* tex = textures.findTexture(textureId);
                if (!tex || !tex->pixels || tex->width == 0 || tex->height == 0) continue;
                UiRasterPrimitive base;
                base.clipX0 = int32_t(cx0);
                base.clipY0 = int32_t(cy0);
                base.clipX1 = base.clipX0 + int32_t(cw);
                base.clipY1 = base.clipY0 + int32_t(ch);
                base.texture = tex;
                walkCommand(*list, cmd, base, d, sx, sy, *tex, textureId);
            }
        }
    }

    void walkCommand(const ImDrawList& list, const ImDrawCmd& cmd, const UiRasterPrimitive& base, ImVec2 d, float sx,
                     float sy, const UiRasterTexture& tex, uint64_t textureId) {
        const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
        const ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
        const size_t count = std::min<size_t>(
            cmd.ElemCount, size_t(list.IdxBuffer.Size) - std::min<size_t>(cmd.IdxOffset, size_t(list.IdxBuffer.Size)));
        const size_t vtxAvailable =
            size_t(list.VtxBuffer.Size) - std::min<size_t>(cmd.VtxOffset, size_t(list.VtxBuffer.Size));
        auto vertex = [&](ImDrawIdx i) {
            const ImDrawVert& s = vtx[i];
            return UiRasterVertex{(s.pos.x - d.x) * sx, (s.pos.y - d.y) * sy, s.uv.x, s.uv.y, s.col};
        };
        size_t k = 0;
        while (k + 3 <= count) {
            // Indices past the list's vertices would read outside it: such geometry is skipped.
            auto ok = [&](size_t m) { return size_t(idx[m]) < vtxAvailable; };
            if (!ok(k) || !ok(k + 1) || !ok(k + 2)) {
                k += 3;
                continue;
            }
            if (k + 6 <= count && ok(k + 3) && ok(k + 4) && ok(k + 5) && idx[k] == idx[k + 3] &&
                idx[k + 2] == idx[k + 4]) {
                UiRasterVertex a = vertex(idx[k]), b = vertex(idx[k + 1]), c = vertex(idx[k + 2]),
                               e = vertex(idx[k + 5]);
                if (a.y == b.y && c.y == e.y && a.x == e.x && b.x == c.x && a.x < b.x && a.y < c.y && a.u == e.u &&
                    b.u == c.u && a.v == b.v && c.v == e.v && a.color == b.color && b.color == c.color &&
                    c.color == e.color) {
                    UiRasterPrimitive p = base;
                    p.isTriangle = false;
                    p.vertices[0] = a;
                    p.vertices[1] = c;
                    setFlags(p, 2, tex);
                    addPrimitive(p, a.x, a.y, c.x, c.y, textureId);
                    k += 6;
                    continue;
                }
            }
            UiRasterPrimitive p = base;
            p.isTriangle = true;
            p.vertices[0] = vertex(idx[k]);
            p.vertices[1] = vertex(idx[k + 1]);
            p.vertices[2] = vertex(idx[k + 2]);
            const UiRasterVertex* v = p.vertices;
            // Positions that are not numbers, or so far away that the exact edge test would overflow,
            // come only from broken geometry: such a triangle is skipped.
            auto near = [](const UiRasterVertex& q) {
                return std::fabs(q.x) <= kTriangleCoordLimit && std::fabs(q.y) <= kTriangleCoordLimit;
            };
            if (!near(v[0]) || !near(v[1]) || !near(v[2])) {
                k += 3;
                continue;
            }
            setFlags(p, 3, tex);
            addPrimitive(p, std::min({v[0].x, v[1].x, v[2].x}), std::min({v[0].y, v[1].y, v[2].y}),
                         std::max({v[0].x, v[1].x, v[2].x}), std::max({v[0].y, v[1].y, v[2].y}), textureId);
            k += 3;
        }
    }

    //============================================================================================
    // Change detection and drawing
    //============================================================================================

    void rasterizeTile(int t) {
        int tx0 = (t % tilesX) * tileSize, ty0 = (t / tilesX) * tileSize;
        int tx1 = std::min(tx0 + tileSize, width), ty1 = std::min(ty0 + tileSize, height);
        for (int y = ty0; y < ty1; ++y)
            std::fill(target + size_t(y) * size_t(stride) + tx0, target + size_t(y) * size_t(stride) + tx1, clearColour);
        for (uint32_t index : bins[size_t(t)]) {
            const UiRasterPrimitive& p = primitives[index];
            UiRasterClip clip{std::max(p.clipX0, tx0), std::max(p.clipY0, ty0), std::min(p.clipX1, tx1),
                              std::min(p.clipY1, ty1)};
            if (p.isTriangle)
                fillTriangle(target, stride, p, clip);
            else
                fillRect(target, stride, p, clip);
        }
    }
};

UiRasterizer::UiRasterizer(int workerCount, int tileSize)
    : impl_(std::make_unique<Impl>(std::min(workerCount < 0 ? defaultWorkerCount() : workerCount, kMaxWorkers),
                                   tileSize)) {}

UiRasterizer::~UiRasterizer() = default;

int UiRasterizer::defaultWorkerCount() {
    int h = int(std::thread::hardware_concurrency());
    int n = std::max(h, 1) / 2;
    if (n > 0) --n;
    return std::min(n, kMaxWorkers);
}

void UiRasterizer::invalidate() { impl_->forceRedraw = true; }

void UiRasterizer::setClearColor(uint32_t color) {
    if (color != impl_->clearColour) impl_->forceRedraw = true;
    impl_->clearColour = color;
}

const uint32_t* UiRasterizer::pixels() const { return impl_->target; }
int UiRasterizer::width() const { return impl_->width; }
int UiRasterizer::height() const { return impl_->height; }
const UiRasterStats& UiRasterizer::stats() const { return impl_->stats; }

const std::vector<UiRasterRect>& UiRasterizer::render(const ImDrawData& drawData, float scaleX, float scaleY, int width,
                                                      int height, const UiRasterTextureSource& textures) {
    return render(drawData, scaleX, scaleY, width, height, textures, nullptr, 0);
}

const std::vector<UiRasterRect>& UiRasterizer::render(const ImDrawData& drawData, float scaleX, float scaleY, int width,
                                                      int height, const UiRasterTextureSource& textures,
                                                      uint32_t* into, int intoStride) {
    Impl& s = *impl_;
    s.rects.clear();
    s.stats = {};
    if (width <= 0 || height <= 0 || (into != nullptr && intoStride < width)) return s.rects;
    if (width != s.width || height != s.height) s.resize(width, height);
    if (into == nullptr) {
        if (!s.ownTarget) s.ownTarget = std::make_unique_for_overwrite<uint32_t[]>(size_t(width) * size_t(height));
        into = s.ownTarget.get();
        intoStride = width;
    }
    // Other pixels than last time hold nothing drawn yet.
    if (into != s.target || intoStride != s.stride) s.forceRedraw = true;
    s.target = into;
    s.stride = intoStride;
    s.primitives.clear();
    for (auto& bin : s.bins) bin.clear();
    std::fill(s.currentHashes.begin(), s.currentHashes.end(), mix(uint64_t(s.clearColour)));

    s.walk(drawData, scaleX, scaleY, textures);

    s.dirtyTiles.clear();
    for (size_t i = 0; i < s.currentHashes.size(); ++i)
        if (s.forceRedraw || s.previousHashes[i] != s.currentHashes[i]) s.dirtyTiles.push_back(int32_t(i));
    std::swap(s.currentHashes, s.previousHashes);
    s.forceRedraw = false;

    if (s.dirtyTiles.size() < size_t(kParallelFromTiles) || s.pool.workerCount() == 0) {
        for (int32_t t : s.dirtyTiles) s.rasterizeTile(t);
    } else {
        auto job = [&s](uint64_t i) { s.rasterizeTile(s.dirtyTiles[size_t(i)]); };
        s.pool.parallelFor(s.dirtyTiles.size(), job);
    }

    for (size_t i = 0; i < s.dirtyTiles.size();) {
        size_t j = i;
        while (j + 1 < s.dirtyTiles.size() && s.dirtyTiles[j + 1] == s.dirtyTiles[j] + 1 &&
               s.dirtyTiles[j + 1] / s.tilesX == s.dirtyTiles[i] / s.tilesX)
            ++j;
        int f = s.dirtyTiles[i], l = s.dirtyTiles[j];
        int x = (f % s.tilesX) * s.tileSize, y = (f / s.tilesX) * s.tileSize;
        int w = std::min(((l % s.tilesX) + 1) * s.tileSize, s.width) - x;
        int h = std::min(s.height - y, s.tileSize);
        s.rects.push_back({x, y, w, h});
        i = j + 1;
    }
    s.stats.tileCount = uint64_t(s.tilesX) * uint64_t(s.tilesY);
    s.stats.dirtyTileCount = s.dirtyTiles.size();
    s.stats.primitiveCount = s.primitives.size();
    return s.rects;
}

}  // namespace zemb
