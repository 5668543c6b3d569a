// The frame loop's split of one pass's input: a button's or key's second change waits for the next
// frame, so each frame sees a press held and a later one sees it released, whatever reached the
// program at once; a modifier's change after a key press waits too, so the press is read with the
// modifiers held when it came.
#include "input_pass_split.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zemb {
namespace {

SDL_Event button(Uint32 type, Uint8 which) {
    SDL_Event event{};
    event.type = type;
    event.button.button = which;
    return event;
}

SDL_Event key(Uint32 type, SDL_Scancode code, Uint8 repeat = 0) {
    SDL_Event event{};
    event.type = type;
    event.key.keysym.scancode = code;
    event.key.repeat = repeat;
    return event;
}

SDL_Event plain(Uint32 type) {
    SDL_Event event{};
    event.type = type;
    return event;
}

std::string nameOf(const SDL_Event& event) {
    const char* side = event.button.button == SDL_BUTTON_LEFT ? "left" : "right";
    switch (event.type) {
        case SDL_MOUSEBUTTONDOWN: return std::string(side) + " down";
        case SDL_MOUSEBUTTONUP: return std::string(side) + " up";
        case SDL_KEYDOWN:
            return std::string(SDL_GetScancodeName(event.key.keysym.scancode)) + (event.key.repeat ? " repeat" : " down");
        case SDL_KEYUP: return std::string(SDL_GetScancodeName(event.key.keysym.scancode)) + " up";
        case SDL_TEXTINPUT: return "text";
        case SDL_MOUSEMOTION: return "motion";
        case SDL_MOUSEWHEEL: return "wheel";
        default: return "other";
    }
}

// The frames the loop draws for events that all wait when it wakes, as the loop hands them over:
// a kept event first in the next frame, then the queue up to the next event kept back.
std::vector<std::string> framesFor(const std::vector<SDL_Event>& queue) {
    InputPassSplit split;
    std::vector<std::string> frames;
    std::optional<SDL_Event> held;
    std::size_t next = 0;
    while (next < queue.size() || held) {
        std::string frame;
        const auto take = [&](const SDL_Event& event) {
            if (split.holdsBack(event)) {
                held = event;
                return;
            }
            frame += (frame.empty() ? "" : ", ") + nameOf(event);
        };
        if (held) {
            const SDL_Event event = *held;
            held.reset();
            take(event);
        }
        while (!held && next < queue.size()) take(queue[next++]);
        frames.push_back(frame);
        split.frameDrawn();
    }
    return frames;
}

struct SplitCase {
    const char* name;
    std::vector<SDL_Event> queue;
    std::vector<std::string> frames;
};

class InputPassSplitTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(InputPassSplitTable, GivesEachChangeOfAButtonOrKeyAFrameOfItsOwn) {
    EXPECT_EQ(framesFor(GetParam().queue), GetParam().frames);
}

INSTANTIATE_TEST_SUITE_P(
    Queues, InputPassSplitTable,
    ::testing::Values(
        SplitCase{"ClickAtOnce",
                  {plain(SDL_MOUSEMOTION), button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT),
                   button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT)},
                  {"motion, left down", "left up"}},
        SplitCase{"DoubleClickAtOnce",
                  {button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT), button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT),
                   button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT), button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT)},
                  {"left down", "left up", "left down", "left up"}},
        SplitCase{"TwoButtonsShareAFrame",
                  {button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT), button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT),
                   button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT)},
                  {"left down, right down", "right up"}},
        SplitCase{"KeyTapAtOnceKeepsItsText",
                  {key(SDL_KEYDOWN, SDL_SCANCODE_A), plain(SDL_TEXTINPUT), key(SDL_KEYUP, SDL_SCANCODE_A),
                   key(SDL_KEYDOWN, SDL_SCANCODE_RETURN), key(SDL_KEYUP, SDL_SCANCODE_RETURN)},
                  {"A down, text", "A up, Return down", "Return up"}},
        SplitCase{"HeldKeyRepeatsWithoutChanging",
                  {key(SDL_KEYDOWN, SDL_SCANCODE_A), key(SDL_KEYDOWN, SDL_SCANCODE_A, 1),
                   key(SDL_KEYDOWN, SDL_SCANCODE_A, 1), key(SDL_KEYUP, SDL_SCANCODE_A)},
                  {"A down, A repeat, A repeat", "A up"}},
        // A quick Ctrl+S whose Ctrl came in an earlier pass and was let go just after the S.
        SplitCase{"ModifierLetGoAfterAKeyPressWaits",
                  {key(SDL_KEYDOWN, SDL_SCANCODE_S), key(SDL_KEYUP, SDL_SCANCODE_LCTRL), key(SDL_KEYUP, SDL_SCANCODE_S)},
                  {"S down", "Left Ctrl up, S up"}},
        SplitCase{"ModifierBeforeAKeyPressSharesItsFrame",
                  {key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT), key(SDL_KEYDOWN, SDL_SCANCODE_A), plain(SDL_TEXTINPUT),
                   key(SDL_KEYDOWN, SDL_SCANCODE_RALT)},
                  {"Left Shift down, A down, text", "Right Alt down"}},
        SplitCase{"MotionAndWheelNeverWait",
                  {button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT), plain(SDL_MOUSEMOTION), plain(SDL_MOUSEWHEEL),
                   plain(SDL_MOUSEMOTION)},
                  {"left down, motion, wheel, motion"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zemb
