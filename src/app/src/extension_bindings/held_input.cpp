/*
 * Hooks in the UI library's context swap its input fields before a frame and put them back after
 * it. beforeFrame queues what the platform wrote, then hands the frame either the last frame's
 * levels again or the oldest queued input, and afterFrame restores the platform's levels. given_
 * ties the frames together: it is what a held frame repeats and what folding and waiting compare
 * against. attach needs a current context with a frame under way, since it takes given_ from that
 * frame's fields.
 */
#include "extension_bindings/held_input.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <utility>

namespace zemb::immediate_ui {

// The pointer is left out on purpose, so frames that differ only in pointer position count as
// equal and can be folded together.
bool HeldInput::Levels::pressesAsIn(const Levels& other) const {
    return std::equal(std::begin(buttons), std::end(buttons), std::begin(other.buttons)) && ctrl == other.ctrl &&
           shift == other.shift && alt == other.alt && super == other.super &&
           std::equal(std::begin(keys), std::end(keys), std::begin(other.keys));
}

bool HeldInput::FrameInput::bringsNews(const Levels& given) const {
    return !levels.pressesAsIn(given) || levels.pointer.x != given.pointer.x || levels.pointer.y != given.pointer.y ||
           wheel != 0.0f || wheelH != 0.0f || !text.empty();
}

// One list of fields serves reading and writing alike. A level missing here would be neither held
// back nor restored.
template <typename Io, typename LevelsRef, typename Move>
void HeldInput::pairLevels(Io& io, LevelsRef& levels, Move move) {
    move(io.MousePos, levels.pointer);
    move(io.MouseDown, levels.buttons);
    move(io.KeyCtrl, levels.ctrl);
    move(io.KeyShift, levels.shift);
    move(io.KeyAlt, levels.alt);
    move(io.KeySuper, levels.super);
    move(io.KeysDown, levels.keys);
}

namespace {

template <typename T>
void copyLevel(const T& from, T& to) {
    if constexpr (std::is_array_v<T>)
        std::copy(std::begin(from), std::end(from), std::begin(to));
    else
        to = from;
}

}  // namespace

HeldInput::Levels HeldInput::levelsIn(const ImGuiIO& io) {
    Levels levels;
    pairLevels(io, levels, [](const auto& library, auto& level) { copyLevel(library, level); });
    return levels;
}

void HeldInput::writeLevels(ImGuiIO& io, const Levels& levels) {
    pairLevels(io, levels, [](auto& library, const auto& level) { copyLevel(level, library); });
}

void HeldInput::attach(HoldNextFrame holdNextFrame) {
    holdNextFrame_ = holdNextFrame;
    ImGuiContext* context = ImGui::GetCurrentContext();
    // Called inside a frame: what it was given is what a held frame is given again.
    given_ = levelsIn(context->IO);
    // Attaching again to the same context only renews the question and given_; a second set of
    // hooks would queue each frame's input twice.
    if (context == context_) return;
    if (context_ != nullptr)
        for (const ImGuiID id : hookIds_) ImGui::RemoveContextHook(context_, id);
    forget();
    context_ = context;
    ImGuiContextHook hook;
    hook.UserData = this;
    hook.Type = ImGuiContextHookType_NewFramePre;
    hook.Callback = [](ImGuiContext* c, ImGuiContextHook* h) { static_cast<HeldInput*>(h->UserData)->beforeFrame(*c); };
    hookIds_[0] = ImGui::AddContextHook(context, &hook);
    hook.Type = ImGuiContextHookType_EndFramePost;
    hook.Callback = [](ImGuiContext* c, ImGuiContextHook* h) { static_cast<HeldInput*>(h->UserData)->afterFrame(*c); };
    hookIds_[1] = ImGui::AddContextHook(context, &hook);
    hook.Type = ImGuiContextHookType_Shutdown;
    // Once the context ends, a later attach must not remove hooks from it, so the pointer is
    // cleared here.
    hook.Callback = [](ImGuiContext*, ImGuiContextHook* h) { static_cast<HeldInput*>(h->UserData)->forget(); };
    hookIds_[2] = ImGui::AddContextHook(context, &hook);
}

void HeldInput::beforeFrame(ImGuiContext& context) {
    const bool hold = holdNextFrame_ != nullptr && holdNextFrame_();
    if (!hold && kept_.empty()) return;
    ImGuiIO& io = context.IO;
    platform_ = levelsIn(io);
    // Even a frame that is not held joins the queue first, so its input cannot overtake what was
    // kept earlier.
    kept_.push_back(
        {platform_, io.MouseWheel, io.MouseWheelH, {io.InputQueueCharacters.begin(), io.InputQueueCharacters.end()}});
    FrameInput given;  // nothing new: what the last frame was given
    given.levels = given_;
    if (!hold) {
        // A frame that pressed and released nothing only moved the pointer: the next one says where to.
        while (kept_.size() > 1 && kept_.front().levels.pressesAsIn(given_)) {
            // Wheel steps add up and earlier text goes in front: wheel 1 with "a", then wheel 2
            // with "b", becomes wheel 3 with "ab".
            FrameInput& next = kept_[1];
            next.wheel += kept_.front().wheel;
            next.wheelH += kept_.front().wheelH;
            next.text.insert(next.text.begin(), kept_.front().text.begin(), kept_.front().text.end());
            kept_.pop_front();
        }
        // Only one kept frame is handed out per drawn frame. A press and its release kept in two
        // frames therefore reach the program as two frames, and the click is seen.
        given = std::move(kept_.front());
        kept_.pop_front();
    }
    given_ = given.levels;
    writeLevels(io, given.levels);
    io.MouseWheel = given.wheel;
    io.MouseWheelH = given.wheelH;
    io.InputQueueCharacters.resize(0);
    for (const ImWchar c : given.text) io.InputQueueCharacters.push_back(c);
    rewritten_ = true;
}

void HeldInput::afterFrame(ImGuiContext& context) {
    // The platform changes only what its next events change, so it must find its own state again.
    if (std::exchange(rewritten_, false)) writeLevels(context.IO, platform_);
}

bool HeldInput::waiting() const {
    return std::any_of(kept_.begin(), kept_.end(), [this](const FrameInput& kept) { return kept.bringsNews(given_); });
}

void HeldInput::forget() {
    context_ = nullptr;
    kept_.clear();
    rewritten_ = false;
}

}  // namespace zemb::immediate_ui
