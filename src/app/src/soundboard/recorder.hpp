#pragma once
// Records the desktop into a pad: frames pulled from a recording source on a thread of its own
// into a 32-bit float stereo WAV file of at most 60 seconds, written as "<name>.recording" and
// moved over the final name only when the recording ends with at least one frame.
//
// Threads: start, stop, recordedSeconds and notice from the user-interface thread; the recording
// thread runs only inside the recorder.

#include "soundboard/desktop_recording_source.hpp"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace soundboard {

class FloatWavWriter {
public:
    ~FloatWavWriter() { finish(); }
    bool open(const std::filesystem::path& path, std::uint32_t sampleRate);
    void write(const float* frames, std::uint64_t count);
    // Patches the sizes and closes; false when nothing was open or anything failed.
    bool finish();
    bool isOpen() const { return file_ != nullptr; }

private:
    std::FILE* file_ = nullptr;
    std::uint64_t frames_ = 0;
};

using RecordingSourceFactory = std::function<std::unique_ptr<RecordingSource>()>;

class Recorder {
public:
    explicit Recorder(RecordingSourceFactory factory) : factory_(std::move(factory)) {}
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    bool start(const std::filesystem::path& path);
    // True only when a file with at least one frame reached the final path.
    bool stop();
    bool isRecording() const { return recording_.load(); }
    double recordedSeconds() const;
    std::string notice() const;

private:
    void run();
    // Reads and writes until a read is empty or the cap is reached; false when capped.
    bool drainOnce();
    std::uint64_t cap() const { return static_cast<std::uint64_t>(static_cast<double>(sampleRate_) * 60.0); }

    RecordingSourceFactory factory_;
    std::unique_ptr<RecordingSource> source_;
    FloatWavWriter writer_;
    std::filesystem::path finalPath_, temporaryPath_;
    std::atomic<bool> recording_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<std::uint64_t> framesRecorded_{0};
    std::atomic<std::uint32_t> sampleRate_{0};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string notice_;
    std::vector<float> block_ = std::vector<float>(2 * 4096);
};

}  // namespace soundboard
