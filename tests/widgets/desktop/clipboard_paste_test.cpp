// Pasting a screenshot into the feedback window from the desktop's clipboard: another client of
// the display (a thread of this test with its own connection) owns the CLIPBOARD selection and
// serves a PNG as screenshot tools do, small pictures at once and large ones in INCR chunks.
#include "feedback_clipboard.hpp"
#include "feedback_window.hpp"
#include "platform/clipboard.hpp"
#include "ui/ui_image.hpp"

#include <gtest/gtest.h>
// After the test framework: the X headers define macros such as None and Bool.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zemb {
namespace {

// Owns CLIPBOARD and answers requests for TARGETS and for its one type; data above `chunk` bytes
// goes out by the INCR protocol. `silent` takes the selection but never answers.
class ClipboardOwner {
public:
    ClipboardOwner(std::string type, std::vector<std::uint8_t> data, std::size_t chunk = 1 << 16, bool silent = false)
        : type_(std::move(type)), data_(std::move(data)), chunk_(chunk), silent_(silent) {
        std::promise<bool> owning;
        ready_ = owning.get_future();
        thread_ = std::thread([this, owning = std::move(owning)]() mutable { serve(std::move(owning)); });
    }
    ~ClipboardOwner() {
        stop_ = true;
        thread_.join();
    }
    bool owns() { return ready_.get(); }

private:
    void serve(std::promise<bool> owning) {
        Display* d = XOpenDisplay(nullptr);
        if (d == nullptr) {
            owning.set_value(false);
            return;
        }
        const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        const Atom clipboard = XInternAtom(d, "CLIPBOARD", False), targets = XInternAtom(d, "TARGETS", False);
        const Atom incr = XInternAtom(d, "INCR", False), type = XInternAtom(d, type_.c_str(), False);
        XSetSelectionOwner(d, clipboard, w, CurrentTime);
        owning.set_value(XGetSelectionOwner(d, clipboard) == w);
        // An INCR transfer under way: the requestor, its property and how far it got.
        Window requestor = 0;
        Atom property = None;
        std::size_t sent = 0;
        bool sending = false;
        while (!stop_) {
            if (XPending(d) == 0) {
                pollfd p{ConnectionNumber(d), POLLIN, 0};
                (void)poll(&p, 1, 20);
                continue;
            }
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == PropertyNotify && sending && e.xproperty.window == requestor &&
                e.xproperty.atom == property && e.xproperty.state == PropertyDelete) {
                const std::size_t n = std::min(chunk_, data_.size() - sent);
                XChangeProperty(d, requestor, property, type, 8, PropModeReplace, data_.data() + sent, int(n));
                sent += n;
                if (n == 0) sending = false;  // the empty chunk ends it
                XFlush(d);
                continue;
            }
            if (e.type != SelectionRequest || silent_) continue;
            const XSelectionRequestEvent& r = e.xselectionrequest;
            XSelectionEvent answer{};
            answer.type = SelectionNotify;
            answer.requestor = r.requestor;
            answer.selection = r.selection;
            answer.target = r.target;
            answer.time = r.time;
            answer.property = r.property;
            if (r.target == targets) {
                const Atom offered[] = {targets, type};
                XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered), 2);
            } else if (r.target == type && data_.size() <= chunk_) {
                XChangeProperty(d, r.requestor, r.property, type, 8, PropModeReplace, data_.data(), int(data_.size()));
            } else if (r.target == type) {
                XSelectInput(d, r.requestor, PropertyChangeMask);
                const long size = long(data_.size());
                XChangeProperty(d, r.requestor, r.property, incr, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&size), 1);
                requestor = r.requestor;
                property = r.property;
                sent = 0;
                sending = true;
            } else {
                answer.property = None;
            }
            XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&answer));
            XFlush(d);
        }
        XDestroyWindow(d, w);
        XCloseDisplay(d);
    }

    std::string type_;
    std::vector<std::uint8_t> data_;
    std::size_t chunk_;
    bool silent_;
    std::atomic<bool> stop_{false};
    std::future<bool> ready_;
    std::thread thread_;
};

// A picture of w x h whose pixels tell their place, as PNG bytes.
std::vector<std::uint8_t> pngOf(int w, int h, UiImage& image) {
    image = UiImage{w, h, std::vector<std::uint8_t>(std::size_t(w) * std::size_t(h) * 4)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &image.pixels[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4];
            p[0] = std::uint8_t(x * 7 + y), p[1] = std::uint8_t(y * 13), p[2] = std::uint8_t(x ^ y), p[3] = 255;
        }
    std::vector<std::uint8_t> png;
    std::string error;
    EXPECT_TRUE(image.encodePng(png, error)) << error;
    return png;
}

class ClipboardPaste : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
    }
    // The pasted screenshot decoded back to RGBA pixels (through the same PNG reader the paste uses).
    static std::vector<std::uint8_t> pastedPixels(FeedbackWindow& window, int& w, int& h) {
        EXPECT_TRUE(window.screenshot.has_value()) << window.notice;
        if (!window.screenshot) return {};
        const std::vector<std::uint8_t> block = bitmapBlockFromPng(window.screenshot->bytes);
        if (block.size() < 40) return {};
        std::memcpy(&w, &block[4], 4);
        std::memcpy(&h, &block[8], 4);
        h = -h;  // top-down
        std::vector<std::uint8_t> rgba(block.begin() + 40, block.end());
        for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
        return rgba;
    }
};

TEST_F(ClipboardPaste, APngOnTheClipboardBecomesTheScreenshotSmallOrInChunks) {
    for (const auto& [w, h] : {std::pair{64, 48}, std::pair{700, 500}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        UiImage picture;
        const std::vector<std::uint8_t> png = pngOf(w, h, picture);
        ClipboardOwner owner("image/png", png, 4096);  // the larger picture travels in INCR chunks
        ASSERT_TRUE(owner.owns());
        FeedbackWindow window("1.0.4", {});
        window.pasteScreenshot();
        EXPECT_EQ(window.notice, "");
        EXPECT_EQ(window.screenshotName, "Pasted screenshot.png");
        int pw = 0, ph = 0;
        const std::vector<std::uint8_t> pixels = pastedPixels(window, pw, ph);
        EXPECT_EQ(pw, w);
        EXPECT_EQ(ph, h);
        EXPECT_TRUE(pixels == picture.pixels) << "the picture changed on the way";
    }
}

TEST_F(ClipboardPaste, NoPictureABusyOwnerAndABrokenPictureAreSaid) {
    {
        ClipboardOwner text("text/plain", {'h', 'i'});
        ASSERT_TRUE(text.owns());
        FeedbackWindow window("1.0.4", {});
        window.pasteScreenshot();
        EXPECT_EQ(window.notice.rfind("There is no picture on the clipboard. ", 0), 0u) << window.notice;
    }
    {
        ClipboardOwner silent("image/png", {1, 2, 3}, 4096, true);
        ASSERT_TRUE(silent.owns());
        FeedbackWindow window("1.0.4", {});
        window.pasteScreenshot();
        EXPECT_EQ(window.notice, "The clipboard is busy. Try again.");
        EXPECT_FALSE(window.screenshot);
    }
    {
        ClipboardOwner broken("image/png", {0x89, 'P', 'N', 'G', 0, 0, 0, 0});
        ASSERT_TRUE(broken.owns());
        FeedbackWindow window("1.0.4", {});
        window.pasteScreenshot();
        EXPECT_EQ(window.notice, "The clipboard's picture could not be read.");
    }
}

// A BMP file (what some programs offer) gives its bitmap block as it stands: a 2 x 2 picture,
// bottom-up, 24 bits with padded rows.
TEST(ClipboardBitmapBlock, BmpFilesAndPngsBecomeBitmapBlocks) {
    std::vector<std::uint8_t> bmp(14 + 40 + 16, 0);
    bmp[0] = 'B', bmp[1] = 'M';
    bmp[14] = 40, bmp[18] = 2, bmp[22] = 2, bmp[26] = 1, bmp[28] = 24;
    const std::vector<std::uint8_t> block = bitmapBlockFromBmpFile(bmp);
    ASSERT_EQ(block.size(), 56u);
    EXPECT_EQ(block[0], 40);
    EXPECT_TRUE(bitmapBlockFromBmpFile(std::vector<std::uint8_t>{'G', 'I', 'F'}).empty());
    EXPECT_TRUE(bitmapBlockFromPng(std::vector<std::uint8_t>{1, 2, 3}).empty());
    UiImage picture;
    const std::vector<std::uint8_t> png = pngOf(3, 2, picture);
    const std::vector<std::uint8_t> fromPng = bitmapBlockFromPng(png);
    ASSERT_EQ(fromPng.size(), 40u + 3 * 2 * 4);
    EXPECT_EQ(fromPng[40], picture.pixels[2]);  // blue first
    EXPECT_EQ(fromPng[42], picture.pixels[0]);
}

}  // namespace
}  // namespace zemb
