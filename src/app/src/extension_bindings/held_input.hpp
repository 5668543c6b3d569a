#pragma once
// The user's input held back through frames that must not take it, and given to the frames after
// them in the order it came, so nothing the user does meanwhile is lost. A frame's input is what
// the platform wrote into the UI library before it: the pointer, its buttons, the modifiers, the
// keys, the wheel and typed text. A held frame is given the frame before it again, with nothing
// new. Given back, a kept frame that presses and releases nothing is folded into the next one, so
// the program catches up at the user's first pause.
//
// Once attached, it runs inside the UI library's frames of the context that was current, until that
// context ends. Thread: the UI thread.
#include <imgui.h>

#include <deque>
#include <vector>

namespace zemb::immediate_ui {

class HeldInput {
public:
    // Answers, before each frame, whether that frame must be held.
    using HoldNextFrame = bool (*)();

    HeldInput() = default;
    HeldInput(const HeldInput&) = delete;
    HeldInput& operator=(const HeldInput&) = delete;

    // Called inside a frame after which frames may have to be held: from then on it runs before and
    // after every frame of the current UI context.
    void attach(HoldNextFrame holdNextFrame);
    // True while kept input the program has not seen waits for a frame: one should be drawn at once.
    bool waiting() const;

private:
    // What stays as it is from frame to frame until an event changes it.
    struct Levels {
        ImVec2 pointer;
        bool buttons[IM_ARRAYSIZE(ImGuiIO::MouseDown)];
        bool ctrl, shift, alt, super;
        bool keys[IM_ARRAYSIZE(ImGuiIO::KeysDown)];
        bool pressesAsIn(const Levels& other) const;
    };
    struct FrameInput {
        Levels levels;
        float wheel = 0.0f, wheelH = 0.0f;
        std::vector<ImWchar> text;
        bool bringsNews(const Levels& given) const;
    };

    // Each level beside the UI library's own field: `move(libraryField, levelField)`.
    template <typename Io, typename LevelsRef, typename Move>
    static void pairLevels(Io& io, LevelsRef& levels, Move move);
    static Levels levelsIn(const ImGuiIO& io);
    static void writeLevels(ImGuiIO& io, const Levels& levels);
    void beforeFrame(ImGuiContext& context);
    void afterFrame(ImGuiContext& context);
    void forget();

    HoldNextFrame holdNextFrame_ = nullptr;
    ImGuiContext* context_ = nullptr;
    ImGuiID hookIds_[3] = {};
    std::deque<FrameInput> kept_;
    Levels given_{};     // what the frame under way, or else the last one, was given
    Levels platform_{};  // what the platform wrote for this frame, put back after it
    bool rewritten_ = false;
};

}  // namespace zemb::immediate_ui
