#pragma once
// The processing object's side of an endpoint's runtime file: mapped as the object maps it, and
// the adoption it attempts at the start of each engine period. In a file of its own: the runtime
// block's headers and the program's settings headers name a bass-effect record alike.
#include <cstdint>
#include <memory>
#include <string>

namespace zemb::bench {

// The endpoint's runtime file as the main program prepares it before its first publication.
bool prepareRuntimeFile(const std::string& endpointId);

class ObjectAdoption {
public:
    explicit ObjectAdoption(const std::string& endpointId);
    ~ObjectAdoption();
    // One attempt, as the object makes it: true when a newer complete block was adopted.
    bool adopt();
    std::uint32_t adoptedBandCount() const;
    std::uint32_t adoptedTransitionMs() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zemb::bench
