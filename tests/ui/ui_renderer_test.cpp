#include <gtest/gtest.h>

#include <map>

#include "ui/ui_renderer.hpp"

namespace zemb {
namespace {

// A backend that records calls; ids count up from 10.
struct Journal {
    int initializeCalls = 0, shutdownCalls = 0, destroyed = 0, uploads = 0;
    std::vector<uint64_t> released;
};

class FakeBackend final : public IUiRendererBackend {
public:
    FakeBackend(Journal& j, bool initOk) : journal_(j), initOk_(initOk) {}
    ~FakeBackend() override { ++journal_.destroyed; }
    bool initialize(const UiRendererWindow&, std::string& error) override {
        ++journal_.initializeCalls;
        if (!initOk_) error = "fake backend refused";
        return initOk_;
    }
    void newFrame(float) override {}
    void render() override {}
    void resize(uint32_t, uint32_t) override {}
    bool rebuildFontTexture() override { return true; }
    uint64_t uploadTexture(uint64_t id, uint32_t, uint32_t, const uint8_t*, uint64_t byteCount) override {
        ++journal_.uploads;
        if (byteCount == 1) return kNoTexture;  // refuses
        if (textures_.contains(id)) return id;
        textures_[next_] = true;
        return next_++;
    }
    void releaseTexture(uint64_t id) override {
        journal_.released.push_back(id);
        textures_.erase(id);
    }
    void shutdown() override { ++journal_.shutdownCalls; }

private:
    Journal& journal_;
    bool initOk_;
    std::map<uint64_t, bool> textures_;
    uint64_t next_ = 10;
};

const uint8_t kPixels[16] = {};

UiRendererBackendFactory factoryFor(Journal& j, bool initOk = true) {
    return [&j, initOk](UiRendererKind) { return std::make_unique<FakeBackend>(j, initOk); };
}

TEST(UiRenderer, SelectBackendFailuresLeaveNoBackend) {
    std::string error;
    UiRenderer noFactory{UiRendererBackendFactory{}};
    EXPECT_FALSE(noFactory.selectBackend({}, UiRendererKind::Software, error));
    EXPECT_EQ(error, "UI renderer factory is unavailable");

    UiRenderer nothing([](UiRendererKind) { return std::unique_ptr<IUiRendererBackend>{}; });
    EXPECT_FALSE(nothing.selectBackend({}, UiRendererKind::Software, error));
    EXPECT_EQ(error, "UI renderer backend is unavailable");
    EXPECT_EQ(nothing.activeKind(), UiRendererKind::Hardware);

    Journal j;
    UiRenderer refusing(factoryFor(j, false));
    EXPECT_FALSE(refusing.selectBackend({}, UiRendererKind::Software, error));
    EXPECT_EQ(error, "fake backend refused");
    EXPECT_EQ(j.shutdownCalls, 1);
    EXPECT_EQ(j.destroyed, 1);
    EXPECT_FALSE(refusing.hasBackend());
    EXPECT_FALSE(refusing.rebuildFontTexture());
    EXPECT_EQ(refusing.uploadTexture(kNoTexture, 1, 1, kPixels, 4), kNoTexture);
}

TEST(UiRenderer, TracksTheTextureIdsItHandsOut) {
    Journal j;
    std::string error;
    UiRenderer renderer(factoryFor(j));
    ASSERT_TRUE(renderer.selectBackend({}, UiRendererKind::Software, error));
    EXPECT_EQ(renderer.activeKind(), UiRendererKind::Software);

    EXPECT_EQ(renderer.uploadTexture(kNoTexture, 0, 1, kPixels, 4), kNoTexture);
    EXPECT_EQ(renderer.uploadTexture(kNoTexture, 1, 1, nullptr, 4), kNoTexture);
    EXPECT_EQ(j.uploads, 0) << "bad uploads never reach the backend";

    uint64_t a = renderer.uploadTexture(kNoTexture, 1, 1, kPixels, 4);
    uint64_t b = renderer.uploadTexture(kNoTexture, 1, 1, kPixels, 4);
    EXPECT_NE(a, b);
    EXPECT_EQ(renderer.uploadTexture(a, 1, 1, kPixels, 4), a);
    EXPECT_NE(renderer.uploadTexture(999, 1, 1, kPixels, 4), 999u) << "an id it never handed out makes a new texture";
    renderer.releaseTexture(a);
    renderer.releaseTexture(a);
    renderer.releaseTexture(12345);
    EXPECT_EQ(j.released, std::vector<uint64_t>{a});
    EXPECT_EQ(renderer.uploadTexture(b, 1, 1, kPixels, 4), b);
    // A refused update drops the id.
    EXPECT_EQ(renderer.uploadTexture(b, 1, 1, kPixels, 1), kNoTexture);
    renderer.releaseTexture(b);
    EXPECT_EQ(j.released.size(), 1u);

    // A second selection releases everything that is still tracked first.
    ASSERT_TRUE(renderer.selectBackend({}, UiRendererKind::Hardware, error));
    EXPECT_EQ(j.released.size(), 2u);
    EXPECT_EQ(j.shutdownCalls, 1);
    renderer.shutdown();
    renderer.shutdown();
    EXPECT_EQ(j.shutdownCalls, 2);
    EXPECT_EQ(renderer.uploadTexture(kNoTexture, 1, 1, kPixels, 4), kNoTexture);
    EXPECT_EQ(renderer.activeKind(), UiRendererKind::Hardware);
}

TEST(UiRenderer, DefaultFactoryMakesBothKinds) {
    EXPECT_NE(createUiRendererBackend(UiRendererKind::Software), nullptr);
    EXPECT_NE(createUiRendererBackend(UiRendererKind(7)), nullptr);
    EXPECT_STREQ(uiRendererKindLabel(UiRendererKind::Software), "CPU (tiled software)");
}

}  // namespace
}  // namespace zemb
