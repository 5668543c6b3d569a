/*
 * Each recording takes one path: start opens the source, then the file, then the thread; run polls
 * the source and drainOnce copies blocks into the writer until a stop request or the cap; stop
 * joins the thread, drains what is left and finalizes the file. The writer, the block buffer and
 * the source have no lock, so stop touches them only after the join. Progress crosses threads
 * through atomics, and the mutex guards only the notice.
 */
#include "soundboard/recorder.hpp"

#include "platform/files.hpp"

#include <chrono>
#include <cmath>
#include <cstring>

namespace soundboard {

namespace {

// Must not exceed the 4096 stereo frames that block_ has room for, since drainOnce asks the source
// for this many.
constexpr std::uint64_t kBlockFrames = 4096;
constexpr auto kPoll = std::chrono::milliseconds(10);

// Writes the low byte first whatever the host's byte order, as WAV requires: 0x12345678 becomes 78
// 56 34 12.
void put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

// Any file still open is finished first. The two size fields, at bytes 4 and 40, stay zero until
// finish knows the length.
bool FloatWavWriter::open(const std::filesystem::path& path, std::uint32_t sampleRate) {
    finish();
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) return false;
    frames_ = 0;
    unsigned char header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    put32(header + 16, 16);
    header[20] = 3;   // IEEE float
    header[22] = 2;   // channels
    put32(header + 24, sampleRate);
    // Bytes per second: two channels of four bytes, so 48000 Hz gives 384000.
    put32(header + 28, sampleRate * 8);
    header[32] = 8;   // block align
    header[34] = 32;  // bits per sample
    std::memcpy(header + 36, "data", 4);
    return std::fwrite(header, 1, 44, file_) == 44 && std::ferror(file_) == 0;
}

void FloatWavWriter::write(const float* frames, std::uint64_t count) {
    if (file_ == nullptr || count == 0) return;
    // fwrite counts whole 8-byte frames, so a short write adds only complete frames and the
    // patched sizes match them.
    frames_ += std::fwrite(frames, 8, count, file_);
}

bool FloatWavWriter::finish() {
    if (file_ == nullptr) return false;
    bool patched = false;
    // The limit is 2^32 - 1 - 36, the largest data size whose RIFF size still fits in 32 bits. For
    // 48000 frames the fields become 384000 and 384036.
    if (frames_ * 8 <= 4294967259ull) {
        unsigned char riff[4], data[4];
        put32(riff, static_cast<std::uint32_t>(frames_ * 8 + 36));
        put32(data, static_cast<std::uint32_t>(frames_ * 8));
        const bool first = std::fseek(file_, 4, SEEK_SET) == 0 && std::fwrite(riff, 1, 4, file_) == 4;
        const bool second = std::fseek(file_, 40, SEEK_SET) == 0 && std::fwrite(data, 1, 4, file_) == 4;
        patched = first && second;
    }
    // Read before fclose, after which the stream may not be touched. fclose flushes buffered data
    // and can fail by itself, so its result counts too.
    const bool clean = std::ferror(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return patched && clean && closed;
}

Recorder::~Recorder() {
    // Joins the thread while the members it uses still exist; destroying a joinable std::thread
    // would end the process.
    stop();
    {
        std::lock_guard lock(mutex_);
        notice_.clear();
    }
    writer_.finish();
    source_.reset();
}

bool Recorder::start(const std::filesystem::path& path) {
    if (recording_.load()) return false;
    source_ = factory_ ? factory_() : nullptr;
    if (!source_) return false;
    // The source starts before the file is opened because the header needs the sample rate, which
    // is read from the started source.
    if (!source_->start()) {
        source_.reset();
        return false;
    }
    sampleRate_ = source_->sampleRate();
    finalPath_ = path;
    temporaryPath_ = path;
    temporaryPath_ += ".recording";
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    if (!writer_.open(temporaryPath_, sampleRate_)) {
        source_->stop();
        source_.reset();
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        // A copy taken once, so notice() still answers after stop has released the source.
        notice_ = source_->notice();
    }
    framesRecorded_ = 0;
    stopRequested_ = false;
    recording_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

bool Recorder::drainOnce() {
    for (;;) {
        const std::uint64_t got = source_->read(block_.data(), kBlockFrames);
        if (got == 0) return true;
        // The inner min keeps the unsigned subtraction from wrapping. At 48000 Hz the cap is
        // 2880000 frames: with 2878000 recorded and 4096 read, 2000 are written, the rest is
        // dropped and the result is false.
        const std::uint64_t room = cap() - std::min(cap(), framesRecorded_.load());
        const std::uint64_t taken = std::min(got, room);
        writer_.write(block_.data(), taken);
        framesRecorded_ += taken;
        if (taken < got) return false;
    }
}

void Recorder::run() {
    // Reaching the cap ends this thread, but recording_ stays true and the file stays open until
    // stop is called.
    while (!stopRequested_.load() && framesRecorded_.load() < cap()) {
        std::this_thread::sleep_for(kPoll);
        if (!drainOnce()) break;
    }
}

bool Recorder::stop() {
    if (!recording_.load()) return false;
    stopRequested_ = true;
    if (thread_.joinable()) thread_.join();
    if (source_) {
        // Collects frames that arrived after the thread's last poll, so it must come before the
        // source is stopped.
        drainOnce();
        source_->stop();
        source_.reset();
    }
    const bool finished = writer_.finish();
    recording_ = false;
    if (finished && framesRecorded_.load() > 0)
        return platform::moveFile(temporaryPath_, finalPath_, {.replaceExisting = true}).ok();
    std::error_code ignored;
    std::filesystem::remove(temporaryPath_, ignored);
    return false;
}

double Recorder::recordedSeconds() const {
    const std::uint32_t rate = sampleRate_.load();
    return rate == 0 ? 0.0 : static_cast<double>(framesRecorded_.load()) / rate;
}

std::string Recorder::notice() const {
    std::lock_guard lock(mutex_);
    return notice_;
}

}  // namespace soundboard
