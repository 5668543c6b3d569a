#pragma once
// Follows the mute switch of every capture endpoint the soundboard feeds and reports each change
// with the endpoint's id: a muted microphone silences the clips too, so the player stops feeding
// it and the tile warns.
//
// Threads: watch on the player's thread (the initial reports come on that thread); changes are
// reported on the audio system's notification thread, so onChange must be thread-safe. The
// constructor and destructor run on the user-interface thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace soundboard {

class MuteWatch {
public:
    using OnChange = std::function<void(const std::string& endpointId, bool muted)>;
    explicit MuteWatch(OnChange onChange);
    ~MuteWatch();
    MuteWatch(const MuteWatch&) = delete;
    MuteWatch& operator=(const MuteWatch&) = delete;

    // Watches exactly the listed endpoints that exist; reports the state of each newly watched
    // one at once. An endpoint that cannot be found is tried again by the next call.
    void watch(const std::vector<std::string>& endpointIds);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace soundboard
