/*
 * Publishes mixed stereo frames into a memory-mapped file that another process reads. open
 * prepares the file and leaves it inactive; the caller then asks targetRates which rates are
 * wanted, passes them to start and feeds each stream through writeFrames until stop. Stream
 * positions live in the file and run on across starts, so a new start anchors itself to them
 * instead of resetting them. startCount_ serves as the clock by which consumer rates grow stale.
 */
#include "soundboard/feed_transport.hpp"

#include "platform/audio_endpoints.hpp"
#include "tallomir/windows/apo-runtime/stages/soundboard_feed.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/protected_files.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace system_audio {

namespace tw = tallomir::windows;

namespace {

constexpr char kMagic[8] = {'S', 'N', 'D', 'B', 'R', 'D', '0', '1'};
// Masking replaces a modulo, which holds only while the ring length is a power of two.
constexpr std::uint32_t kMask = static_cast<std::uint32_t>(tw::kSoundboardRingFrames) - 1;
// A consumer rate stays wanted for this many starts after its reader last registered anew.
constexpr std::int32_t kFreshStarts = 3;

template <typename T>
T load(T& word) {
    return platform::sharedLoad(&word);
}

template <typename T>
void store(T& word, T value) {
    platform::sharedStore(&word, value);
}

}  // namespace

void initializeSoundboardFeed(std::uint8_t* view) {
    // The first 16 bytes are the stamp: 8 of magic, 4 of version and 4 of size.
    std::memset(view + 16, 0, tw::kSoundboardFeedBytes - 16);
    std::memcpy(view, kMagic, 8);
    const std::uint32_t version = 1, size = tw::kSoundboardFeedBytes;
    std::memcpy(view + 8, &version, 4);
    std::memcpy(view + 12, &size, 4);
}

std::filesystem::path soundboardFeedPathFor(const std::string& endpointId) {
    return tw::runtimeFilePathFor(endpointId).replace_extension(".soundboard-v1.bin");
}

std::vector<std::string> listConfiguredCaptureEndpoints() {
    std::vector<std::string> ids;
    auto endpoints = platform::enumerateAudioEndpoints(platform::eCapture, platform::DEVICE_STATE_ACTIVE);
    if (!endpoints) return ids;
    for (const auto& endpoint : *endpoints) {
        const std::string& id = endpoint.id();
        std::error_code error;
        // With the error code passed, a failed check counts as a missing file instead of throwing.
        if (!id.empty() && std::filesystem::exists(tw::runtimeFilePathFor(id), error)) ids.push_back(id);
    }
    return ids;
}

std::unique_ptr<SoundboardFileTransport> SoundboardFileTransport::open(const std::filesystem::path& path,
                                                                     std::uint32_t engineRate) {
    if (engineRate == 0) return nullptr;
    if (!tw::createSharedRuntimeFile(path, tw::kSoundboardFeedBytes)) return nullptr;
    auto file = platform::openSharedFile(path, platform::MapAccess::ReadWrite);
    if (!file) return nullptr;
    auto size = file->size();
    if (!size || *size != tw::kSoundboardFeedBytes) return nullptr;
    auto view = file->map(platform::MapAccess::ReadWrite, tw::kSoundboardFeedBytes);
    if (!view) return nullptr;
    // A valid file is left alone, so positions and registrations survive a restart of the program.
    if (!tw::isValidSoundboardFeed(view->data(), view->size())) initializeSoundboardFeed(view->data());
    std::unique_ptr<SoundboardFileTransport> transport(new SoundboardFileTransport(std::move(*view), engineRate));
    // A previous run may have left the flag set; nothing is being written until start.
    store(transport->feed_->active, 0u);
    return transport;
}

SoundboardFileTransport::SoundboardFileTransport(platform::MappedView view, std::uint32_t engineRate)
    : view_(std::move(view)), feed_(reinterpret_cast<tw::SoundboardFeedRecord*>(view_.data())),
      engineRate_(engineRate) {}

SoundboardFileTransport::~SoundboardFileTransport() { stop(); }

// Notes which rates have shown activity since the last look. lastAccess is only compared for
// change, never read as a time. A new entry starts with counter 0 and change -1000, so a slot
// whose lastAccess is still 0 does not count as active.
void SoundboardFileTransport::refreshConsumers() {
    for (auto& slot : feed_->readers) {
        const std::uint32_t rate = load(slot.sampleRate);
        const std::int64_t seen = load(slot.lastAccess);
        // Any value may stand in the slots, so implausible rates are ignored; the engine rate
        // already has stream 0.
        if (rate < 8000 || rate > 384000 || rate == engineRate_) continue;
        ConsumerSeen& entry = consumersSeen_[rate];
        if (entry.lastSeenCounter != seen) {
            entry.lastSeenCounter = seen;
            entry.lastChangeStart = startCount_;
        }
    }
}

soundboard::SoundboardRateSet SoundboardFileTransport::targetRates() {
    soundboard::SoundboardRateSet set;
    set.rates[0] = engineRate_;
    if (feed_ == nullptr) return set;
    refreshConsumers();
    std::vector<std::pair<std::int32_t, std::uint32_t>> fresh;
    // A rate last seen changing at start 5 is offered up to start 8 and dropped at 9.
    for (const auto& [rate, seen] : consumersSeen_)
        if (startCount_ - seen.lastChangeStart <= kFreshStarts) fresh.emplace_back(seen.lastChangeStart, rate);
    // Latest activity first, the lower rate on a tie, so the choice is repeatable. Changes of
    // 16000 and 44100 at start 5 and 96000 at start 4 give 16000 and 44100; 96000 finds no stream.
    std::sort(fresh.begin(), fresh.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    for (std::size_t i = 0; i < fresh.size() && i < 2; ++i) set.rates[i + 1] = fresh[i].second;
    return set;
}

void SoundboardFileTransport::start(std::uint64_t epochCounter, std::uint64_t counterFrequency,
                                    const std::uint32_t rates[3]) {
    if (feed_ == nullptr) return;
    ++startCount_;
    for (std::uint32_t s = 0; s < tw::kSoundboardStreams; ++s) {
        auto& stream = feed_->streams[s];
        store(stream.sampleRate, rates[s]);
        // Ties anchorTime below to the position where this stream's next write begins.
        store(stream.anchorFrame, load(stream.endFrame));
    }
    store(feed_->anchorTime, static_cast<std::int64_t>(epochCounter));
    store(feed_->counterFrequency, static_cast<std::int64_t>(counterFrequency));
    // The epoch moves only after the rates and anchors are stored, and active is raised last, once
    // all it announces is in place.
    store(feed_->epoch, load(feed_->epoch) + 1u);
    store(feed_->active, 1u);
}

void SoundboardFileTransport::writeFrames(std::uint32_t stream, const float* frames, std::uint32_t count) {
    if (feed_ == nullptr || stream >= tw::kSoundboardStreams || frames == nullptr || count == 0) return;
    auto& descriptor = feed_->streams[stream];
    // Positions are unsigned on the file; another user's rewrite may hold any value, so the sums
    // wrap instead of overflowing.
    const auto commit = static_cast<std::uint64_t>(load(descriptor.endFrame));
    const auto next = static_cast<std::int64_t>(commit + count);
    // writeFrame advances before the copy and endFrame after it. While they differ, the frames
    // between them are still being written and the oldest ones in the ring are being overwritten.
    store(descriptor.writeFrame, next);
    float* ring = feed_->rings[stream].data();
    // More than a ring in one call overwrites its own earlier frames; only the newest stay.
    const std::uint32_t skip = count > kMask + 1 ? count - (kMask + 1) : 0;
    for (std::uint32_t i = skip; i < count; ++i) {
        // Were the ring 1024 frames long, position 1030 would land in slot 6.
        const std::uint32_t slot = static_cast<std::uint32_t>(commit + i) & kMask;
        ring[2 * slot] = frames[2ull * i];
        ring[2 * slot + 1] = frames[2ull * i + 1];
    }
    store(descriptor.endFrame, next);
}

void SoundboardFileTransport::stop() {
    if (feed_ != nullptr) store(feed_->active, 0u);
}

}  // namespace system_audio
