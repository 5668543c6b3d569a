// Drag-out to another desktop program through the X11 drag-and-drop protocol: a small X client
// acts as the drop target, the test drives the pointer with XTest.
#include "native_ui/drag_drop/output_batches.hpp"
#include "platform/xdnd_source.hpp"

#include <gtest/gtest.h>
// After the test framework: the X headers define macros such as None and Bool.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <poll.h>

namespace {

constexpr auto kWait = std::chrono::seconds(60);

// A window of another program that takes file drops and records the URIs it received.
class DropTarget {
public:
    DropTarget(int x, int y) {
        display_ = XOpenDisplay(nullptr);
        auto atom = [this](const char* n) { return XInternAtom(display_, n, False); };
        aware_ = atom("XdndAware");
        enter_ = atom("XdndEnter");
        position_ = atom("XdndPosition");
        status_ = atom("XdndStatus");
        drop_ = atom("XdndDrop");
        finished_ = atom("XdndFinished");
        selection_ = atom("XdndSelection");
        uriList_ = atom("text/uri-list");
        copy_ = atom("XdndActionCopy");
        property_ = atom("ZEMB_TEST_DROP");
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = StructureNotifyMask;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, 300, 300, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        const unsigned long version = 5;
        XChangeProperty(display_, window_, aware_, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&version), 1);
        XMapRaised(display_, window_);
        XEvent event;
        do {
            XNextEvent(display_, &event);
        } while (event.type != MapNotify);
        thread_ = std::thread([this] { serve(); });
    }

    ~DropTarget() {
        stop_ = true;
        thread_.join();
        XCloseDisplay(display_);
    }

    std::future<void> firstPosition() { return positioned_.get_future(); }
    std::future<std::string> received() { return received_.get_future(); }

private:
    void reply(Window to, Atom type, long l1, long l4) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = to;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(window_);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[4] = l4;
        XSendEvent(display_, to, False, NoEventMask, &event);
        XFlush(display_);
    }

    void serve() {
        bool positioned = false;
        Window source = None;
        while (!stop_) {
            if (XPending(display_) == 0) {
                pollfd fd{ConnectionNumber(display_), POLLIN, 0};
                poll(&fd, 1, 50);
                continue;
            }
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ClientMessage) {
                const Atom type = event.xclient.message_type;
                source = static_cast<Window>(event.xclient.data.l[0]);
                if (type == enter_) {
                    offeredUris_ = static_cast<Atom>(event.xclient.data.l[2]) == uriList_;
                } else if (type == position_) {
                    reply(source, status_, offeredUris_ ? 1 : 0, static_cast<long>(copy_));
                    if (!positioned) {
                        positioned = true;
                        positioned_.set_value();
                    }
                } else if (type == drop_) {
                    XConvertSelection(display_, selection_, uriList_, property_, window_,
                                      static_cast<Time>(event.xclient.data.l[2]));
                    XFlush(display_);
                }
            } else if (event.type == SelectionNotify && event.xselection.property == property_) {
                Atom type = None;
                int format = 0;
                unsigned long items = 0, after = 0;
                unsigned char* data = nullptr;
                XGetWindowProperty(display_, window_, property_, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                                   &items, &after, &data);
                received_.set_value(data != nullptr ? std::string(reinterpret_cast<char*>(data), items) : "");
                if (data != nullptr) XFree(data);
                reply(source, finished_, 1, static_cast<long>(copy_));
            }
        }
    }

    Display* display_ = nullptr;
    Window window_ = None;
    Atom aware_, enter_, position_, status_, drop_, finished_, selection_, uriList_, copy_, property_;
    bool offeredUris_ = false;
    std::atomic<bool> stop_{false};
    std::promise<void> positioned_;
    std::promise<std::string> received_;
    std::thread thread_;
};

class XdndDragOut : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) {
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        }
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
        own_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 300, 300, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(display_, own_);
        XEvent event;
        do {
            XNextEvent(display_, &event);
        } while (event.type != MapNotify);
        source_ = platform::XdndSource::open();
        ASSERT_TRUE(source_);
    }

    void TearDown() override {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }

    void moveTo(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
    }

    void button(bool down) {
        XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
        XSync(display_, False);
    }

    // Presses over our window and starts the drag; returns once the drag holds the pointer.
    std::future<platform::XdndOutcome> startDrag(const std::string& uris) {
        moveTo(100, 100);
        button(true);
        EXPECT_TRUE(source_->pointerOverWindow(own_));
        auto grabbed = std::make_shared<std::promise<void>>();
        std::future<void> ready = grabbed->get_future();
        request_.ownWindow = own_;
        request_.uriList = uris;
        request_.onPointerGrabbed = [grabbed] { grabbed->set_value(); };
        Display* display = display_;
        request_.releaseOtherGrab = [display] {
            XUngrabPointer(display, CurrentTime);
            XSync(display, False);
        };
        auto outcome = std::async(std::launch::async, [this] { return source_->drag(request_); });
        EXPECT_EQ(ready.wait_for(kWait), std::future_status::ready);
        return outcome;
    }

    Display* display_ = nullptr;
    Window own_ = None;
    std::unique_ptr<platform::XdndSource> source_;
    platform::XdndDragRequest request_;
};

}  // namespace

TEST_F(XdndDragOut, TargetReceivesTheUrisOfAnExportedPreset) {
    std::string error;
    const auto batch =
        zemb::DragDrop::writeOutputBatch({{"EQ Preset.txt", "Preamp: -3 dB\nFilter 1: ON PK Fc 1000 Hz Gain 2 dB Q 1\n",
                                           zemb::DragDrop::ItemType::PresetFile}},
                                         error);
    ASSERT_TRUE(batch) << error;
    const std::filesystem::path file(batch->items[0].value);
    const std::string uris = platform::fileUriList(std::span(&file, 1));
    EXPECT_EQ(uris, "file://" + file.parent_path().string() + "/EQ%20Preset.txt\r\n");

    DropTarget target(600, 100);
    std::future<void> positioned = target.firstPosition();
    std::future<std::string> received = target.received();
    auto outcome = startDrag(uris);
    moveTo(700, 200);
    ASSERT_EQ(positioned.wait_for(kWait), std::future_status::ready);
    EXPECT_FALSE(source_->pointerOverWindow(own_));
    button(false);
    ASSERT_EQ(outcome.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(outcome.get(), platform::XdndOutcome::Dropped);
    ASSERT_EQ(received.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(received.get(), uris);
}

// A hand quicker than the drag's thread: the move onto the other program and the release happen
// as soon as the drag says it holds the pointer, before that thread runs again. The drop still
// lands, since the drag looked at the button before it said so.
TEST_F(XdndDragOut, AMoveAndReleaseRightAfterTheGrabStillDrop) {
    DropTarget target(600, 100);
    std::future<std::string> received = target.received();
    moveTo(100, 100);
    button(true);
    request_.ownWindow = own_;
    request_.uriList = "file:///tmp/quick.txt\r\n";
    Display* display = display_;
    request_.releaseOtherGrab = [display] {
        XUngrabPointer(display, CurrentTime);
        XSync(display, False);
    };
    request_.onPointerGrabbed = [this] {
        moveTo(690, 190);
        moveTo(700, 200);
        button(false);
    };
    auto outcome = std::async(std::launch::async, [this] { return source_->drag(request_); });
    ASSERT_EQ(outcome.wait_for(kWait), std::future_status::ready);
    ASSERT_EQ(outcome.get(), platform::XdndOutcome::Dropped);
    ASSERT_EQ(received.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(received.get(), "file:///tmp/quick.txt\r\n");
}

TEST_F(XdndDragOut, ReleaseOverOurOwnWindowCancels) {
    DropTarget target(600, 100);
    std::future<void> positioned = target.firstPosition();
    auto outcome = startDrag("file:///tmp/x.txt\r\n");
    moveTo(700, 200);  // over the other program first, then back
    ASSERT_EQ(positioned.wait_for(kWait), std::future_status::ready);
    moveTo(150, 150);
    button(false);
    ASSERT_EQ(outcome.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(outcome.get(), platform::XdndOutcome::Cancelled);
}

TEST_F(XdndDragOut, ReleaseOverNoTargetCancelsAndButtonUpBeforeTheGrabCancels) {
    auto outcome = startDrag("file:///tmp/x.txt\r\n");
    moveTo(1000, 900);
    button(false);
    ASSERT_EQ(outcome.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(outcome.get(), platform::XdndOutcome::Cancelled);

    request_.onPointerGrabbed = nullptr;
    EXPECT_EQ(source_->drag(request_), platform::XdndOutcome::Cancelled);
}
