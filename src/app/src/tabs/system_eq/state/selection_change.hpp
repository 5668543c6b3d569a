#pragma once
// What a user's choice on the page selected anew: a profile, a preset or a channel correction.
// The tab raises it once the document's selection has moved, and each role then drops the state of
// its own that pointed into the old choice.
namespace zemb::system_eq {

enum class SelectionChange : int { Profile, Preset, Correction };

}  // namespace zemb::system_eq
