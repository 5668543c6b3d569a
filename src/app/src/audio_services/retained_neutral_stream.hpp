#pragma once
// A silent shared-mode render stream held open on one endpoint, so that the audio engine keeps
// the endpoint (and the processing object it loaded there) running. All calls of one object come
// from one thread.
#include <memory>
#include <string>

namespace zemb {

class IRetainedNeutralStreamPlatform {
public:
    virtual ~IRetainedNeutralStreamPlatform() = default;  // closes the stream
    // Opens and starts a stream on the endpoint with its buffer full of silence.
    virtual bool open(const std::string& endpointId) = 0;
    // Tops the buffer up with silence; false when the stream is not started or a call fails.
    virtual bool pump() = 0;
    virtual void close() = 0;
};

// The shared-mode implementation over the system's audio clients.
std::unique_ptr<IRetainedNeutralStreamPlatform> makeSharedModeNeutralStream();

}  // namespace zemb
