#pragma once
// Pipes between this process and a child it starts (CreatePipe / a duplex named pipe): both
// directions over one connected pair of descriptors. Our end never blocks longer than the caller
// allows, and writing to a child that has gone reports ERROR_BROKEN_PIPE (109) instead of raising
// a signal. Each end is owned by one thread.
#include "platform/errors.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace platform {

// One end of a duplex pipe; closed when destroyed.
class PipeEnd {
public:
    PipeEnd() = default;
    explicit PipeEnd(int descriptor) : descriptor_(descriptor) {}
    PipeEnd(PipeEnd&& other) noexcept;
    PipeEnd& operator=(PipeEnd&& other) noexcept;
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;
    ~PipeEnd();

    bool isOpen() const { return descriptor_ >= 0; }
    // The descriptor, to hand to a child through SpawnOptions::descriptors.
    int descriptor() const { return descriptor_; }
    void close();

    // Writes as much of `bytes` as the pipe takes now; the number written. ERROR_BROKEN_PIPE when
    // the other end is closed.
    Result<std::size_t> writeSome(std::string_view bytes);
    // Appends what has arrived to `into`, waiting at most `timeout` for the first byte; the number
    // of bytes read (0 when none came in time). ERROR_BROKEN_PIPE once the other end is closed
    // and everything it sent was read.
    Result<std::size_t> readSome(std::string& into, std::chrono::milliseconds timeout);

private:
    int descriptor_ = -1;
};

struct DuplexPipe {
    PipeEnd ours;    // kept by this process
    PipeEnd theirs;  // given to the child, then closed here
};

// A new pair; neither end is inherited by children unless handed over explicitly.
Result<DuplexPipe> createDuplexPipe();

}  // namespace platform
