/*
 * Passes fixed-size records between processes through one mapped block, with a sequence word
 * beside each section that is odd while a write is under way. Writers check a record against its
 * rules, make the word odd, copy the bytes and make the word even again. Readers copy the section,
 * accept the copy when the word was even and unchanged around it, and then apply the same rules,
 * since the bytes come from another process. Requests and answers are written plainly and read
 * with retries; gains and channel state are read in a single attempt; those two and the memory
 * record are written under a try-lock.
 */
#include "tallomir/windows/prepared_audio_channel.hpp"

#include "platform/shared_file.hpp"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace tallomir::windows {

namespace {

constexpr char kMagic[8] = {'P', 'R', 'E', 'P', 'A', 'U', 'D', '1'};
constexpr int kReadAttempts = 8;
// A counter at this value is not advanced: one more step would wrap it to 0, which stands for a
// section nobody has written yet.
constexpr std::uint64_t kLastGeneration = std::numeric_limits<std::uint64_t>::max();

template <std::size_t N>
bool isZero(const std::array<std::uint8_t, N>& bytes) {
    for (std::uint8_t byte : bytes)
        if (byte != 0) return false;
    return true;
}

// Looks at the raw bytes of the record, so reserved fields, and padding if there is any, must be
// zero as well.
template <typename Record>
bool isAllZero(const Record& record) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
    for (std::size_t i = 0; i < sizeof(Record); ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// Accepts 1 to 1023 characters with no NUL among them and a NUL right after. For "a.bin" the
// length must be 5; with 4, path[4] is 'n' and the path is refused. The range test has to come
// first, because it keeps both the search and path[length] inside the 1024 bytes.
bool isValidPath(const std::array<char, 1024>& path, std::uint32_t length) {
    if (length < 1 || length > 1023) return false;
    if (std::memchr(path.data(), '\0', length) != nullptr) return false;
    return path[length] == '\0';
}

// The read methods are const and hold const pointers, while the shared loads are handed a
// non-const word; this cast bridges the two and nothing is written through it.
std::uint32_t* mutableWord(const std::uint32_t* word) { return const_cast<std::uint32_t*>(word); }
std::uint64_t* mutableWord(const std::uint64_t* word) { return const_cast<std::uint64_t*>(word); }

// Plain write: an odd word left by a writer that died is stepped over (odd + 2).
template <typename Record>
void plainWrite(std::uint32_t* sequence, Record* section, const Record& record) {
    // Exchanging 0 for 0 changes nothing and serves as a read of the word. From 6 the word goes to
    // 7 and then 8; from a leftover 7 it goes to 9 and then 10. No claim is made on the section,
    // so there must be one writer at a time.
    std::uint32_t odd = platform::sharedCompareExchange(sequence, 0u, 0u);
    odd += (odd & 1u) ? 2u : 1u;
    // The odd word has to be out before the first byte changes, and the even one after the last;
    // otherwise a reader could accept a mixture of two records.
    platform::sharedExchange(sequence, odd);
    platform::sharedWriteBytesRelease(section, &record, sizeof(Record));
    platform::sharedExchange(sequence, odd + 1);
}

// An odd word uses up an attempt just as a changed one does, and there is no waiting in between,
// so the call is bounded even if a writer died halfway. If the word reads 4 before the copy and 6
// after it, the copy is dropped and taken again. On false, the contents of `copy` must not be
// used.
template <typename Record>
bool copyWithRetries(const std::uint32_t* sequence, const Record* section, Record& copy) {
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const std::uint32_t before = platform::sharedLoad(mutableWord(sequence));
        if (before & 1u) continue;
        platform::sharedReadBytesAcquire(&copy, section, sizeof(Record));
        if (platform::sharedLoad(mutableWord(sequence)) == before) return true;
    }
    return false;
}

// The rules are tested before the age, so a broken record reads as Invalid even when its
// generation is old, and a section never written (generation 0) is Invalid rather than NotNewer.
// With lastGeneration 5, a valid record of generation 5 is NotNewer and one of 6 is Read. `out`
// changes only on Read.
template <typename Request>
PreparedAudioControlReadResult readRequest(const std::uint32_t* sequence, const Request* section,
                                           std::uint64_t lastGeneration, bool (*valid)(const Request&),
                                           Request& out) {
    Request copy;
    if (!copyWithRetries(sequence, section, copy)) return PreparedAudioControlReadResult::Busy;
    if (copy.generation == 0 || !valid(copy)) return PreparedAudioControlReadResult::Invalid;
    if (copy.generation <= lastGeneration) return PreparedAudioControlReadResult::NotNewer;
    out = copy;
    return PreparedAudioControlReadResult::Read;
}

// Answers have no age test, so the same record is returned again on every call until it is
// replaced; a caller that wants news must compare the contents itself.
template <typename Record>
PreparedAudioControlReadResult readAnswer(const std::uint32_t* sequence, const Record* section,
                                          bool (*valid)(const Record&), Record& out) {
    Record copy;
    if (!copyWithRetries(sequence, section, copy)) return PreparedAudioControlReadResult::Busy;
    if (!valid(copy)) return PreparedAudioControlReadResult::Invalid;
    out = copy;
    return PreparedAudioControlReadResult::Read;
}

// Numbering continues from the generation stored in the block, so it carries on when the writing
// process restarts: after 41 the request is stamped 42, and `generation` receives the same number.
// Loading the counter and writing the record are separate steps, so two simultaneous writers could
// hand out one number twice. When the call returns false, neither `request` nor `generation` has
// been changed.
template <typename Request>
bool writeRequest(std::uint32_t* sequence, Request* section, Request& request, bool (*valid)(const Request&),
                  std::uint64_t& generation) {
    if (!valid(request)) return false;
    const std::uint64_t current = platform::sharedLoad(&section->generation);
    if (current == kLastGeneration) return false;
    request.generation = current + 1;
    generation = request.generation;
    plainWrite(sequence, section, request);
    return true;
}

// The writing process's own threads take turns on a try-lock section through this lock, so an
// odd word found while holding it was left by a writer that died, never by a live one. One lock
// per kind of section for the whole process: a second channel written at the same moment is
// refused once, like a busy section, and its caller tries again.
enum TryLockSection { kGainsSection, kChannelStateSection, kMemorySection, kTryLockSections };
std::atomic<bool> tryLockHeld[kTryLockSections];

// Holds one section for the length of a scope: the constructor tries to take the process lock and
// then the sequence word, and the destructor closes both. It never waits, so the caller must test
// claimed() before writing anything.
class TryLockWrite {
public:
    TryLockWrite(TryLockSection section, std::uint32_t* sequence) : section_(section), sequence_(sequence) {
        // When another thread has the lock, held_ and claimed_ stay false, so the destructor
        // leaves that thread's lock and word alone.
        if (tryLockHeld[section_].exchange(true, std::memory_order_acquire)) return;
        held_ = true;
        const std::uint32_t found = platform::sharedLoad(sequence_);
        // Rounds up to an even start. A word of 8 becomes 9 while writing and 10 afterwards; a
        // leftover 9 gives start 10, then 11 and 12.
        start_ = found + (found & 1u);
        // The exchange succeeds only if the word still has the value just loaded; if it moved in
        // between, the section is not claimed.
        claimed_ = platform::sharedCompareExchange(sequence_, start_ + 1, found) == found;
    }
    // The section's words are written with release while the word is odd.
    ~TryLockWrite() {
        // The word is made even before the lock is released. In the other order the next thread
        // could take this write's odd word for a leftover. This also runs when a caller gives up
        // after claiming, so the word can advance by two with the record unchanged.
        if (claimed_) platform::sharedExchange(sequence_, start_ + 2);
        if (held_) tryLockHeld[section_].store(false, std::memory_order_release);
    }
    // A copy would close the word and release the lock a second time, possibly while another
    // thread holds it.
    TryLockWrite(const TryLockWrite&) = delete;
    TryLockWrite& operator=(const TryLockWrite&) = delete;
    bool claimed() const { return claimed_; }

private:
    TryLockSection section_;
    std::uint32_t* sequence_;
    std::uint32_t start_ = 0;
    bool held_ = false;
    bool claimed_ = false;
};

}  // namespace

// ---- Record rules --------------------------------------------------------------------------

void PreparedGraphStatus::setGain(float value) {
    // Zero is the stored form of "no change": 1.0, NaN, infinities, zero and negative values all
    // become 0 and read back as 1.0, while 0.5 is kept as it is.
    gain = std::isfinite(value) && value > 0.0f && value != 1.0f ? value : 0.0f;
}

// Compares bits rather than values, so only positive zero means 1.0. Negative zero equals 0.0f but
// has its sign bit set, and so falls through to the result 0, which marks a gain that cannot be
// used and makes isValidGraphStatus refuse the record.
float PreparedGraphStatus::effectiveGain() const {
    std::uint32_t bits;
    std::memcpy(&bits, &gain, 4);
    if (bits == 0) return 1.0f;
    return std::isfinite(gain) && gain > 0.0f ? gain : 0.0f;
}

// Kind 0 names no graph and must leave size, path and id empty, yet it still needs an owner. Kinds
// 1 and 2 need an id, a path and a file of at least 128 bytes. The generation is not tested here,
// because writeRequest stamps it after this check.
bool isValidGraphRequest(const PreparedGraphRequest& request) {
    if (request.ownerToken == 0) return false;
    if (request.kind == 0)
        return request.fileSize == 0 && request.pathLength == 0 && request.path[0] == '\0' && isZero(request.graphId);
    if (request.kind != 1 && request.kind != 2) return false;
    return request.fileSize >= 128 && isValidPath(request.path, request.pathLength) && !isZero(request.graphId);
}

bool isValidPresentationRequest(const PreparedPresentationRequest& request) {
    return request.bindingValue1 != 0 && request.bindingValue2 != 0 && request.fileSize >= 64 && request.reserved == 0 &&
           isValidPath(request.path, request.pathLength) && !isZero(request.presentationId);
}

// Status 4 describes no graph: id, latency and rate are zero and the gain is zero bit for bit, so
// even negative zero fails. The other codes need an id and a usable gain. A latency of 480 frames
// with rate 0 is refused, since frames have no duration without a rate.
bool isValidGraphStatus(const PreparedGraphStatus& status) {
    if (status.requestGeneration == 0 || status.ownerToken == 0) return false;
    if (status.status < 1 || status.status > 6) return false;
    if (status.latencyFrames != 0 && status.sampleRate == 0) return false;
    if (status.status == 4) {
        std::uint32_t gainBits;
        std::memcpy(&gainBits, &status.gain, 4);
        return isZero(status.graphId) && gainBits == 0 && status.latencyFrames == 0 && status.sampleRate == 0;
    }
    return !isZero(status.graphId) && status.effectiveGain() > 0.0f;
}

// The count is checked before the loop, since it bounds the indexing. Gains need only be finite,
// so zero and negative values pass, and entries past the count are not looked at.
bool isValidGains(const PreparedAudioGainsRecord& gains) {
    if (isZero(gains.graphId) || gains.count > kMaxPreparedGains || gains.reserved != 0) return false;
    for (std::uint32_t i = 0; i < gains.count; ++i)
        if (isZero(gains.entries[i].sourceKey) || !std::isfinite(gains.entries[i].gain)) return false;
    return true;
}

// Kind 1 names a file, kind 3 carries just the artifact id and must leave the file fields empty,
// and any other kind, 2 included, is refused.
bool isValidArtifactRequest(const PreparedArtifactRequest& request) {
    if (isZero(request.artifactId)) return false;
    if (request.kind == 1) return request.fileSize >= 128 && isValidPath(request.path, request.pathLength);
    if (request.kind == 3) return request.fileSize == 0 && request.pathLength == 0 && request.path[0] == '\0';
    return false;
}

// State 0 requires every byte to be zero, so the section is readable right after init(). Otherwise
// a handle goes with state 2 and no other: state 2 without one fails, and so do states 1 and 3
// with one.
bool isValidArtifactStatus(const PreparedArtifactStatus& status) {
    if (status.state == 0) return isAllZero(status);
    if (status.state > 3 || status.reserved != 0) return false;
    if (status.requestGeneration == 0 || isZero(status.artifactId)) return false;
    return status.state == 2 ? status.handle != 0 : status.handle == 0;
}

// Slots past the count must be entirely zero, so a shortened list cannot carry old entries along:
// with count 2, any set byte in the third slot refuses the record. An entry in state 1 may not
// have a handle; states 2 and 3 may have one or not.
bool isValidGraphEntries(const PreparedGraphEntries& entries) {
    if (entries.count > entries.entries.size() || entries.reserved != 0) return false;
    for (std::size_t i = 0; i < entries.entries.size(); ++i) {
        const PreparedGraphEntry& entry = entries.entries[i];
        if (i >= entries.count) {
            if (!isAllZero(entry)) return false;
            continue;
        }
        if (entry.value == 0 || isZero(entry.graphId) || entry.state < 1 || entry.state > 3 || entry.reserved != 0)
            return false;
        if (entry.state == 1 && entry.handle != 0) return false;
    }
    return true;
}

// Ties the entries to the total. With unlistedCharged 100 and listed charges of 300 and 0,
// chargedTotal must be exactly 400. The total is not compared with budgetBytes, so a record over
// its budget is still valid.
bool isValidMemoryRecord(const PreparedAudioMemoryRecord& record) {
    if (record.budgetBytes == 0 || record.processId == 0) return false;
    if (record.streamState != kPreparedStreamRunning && record.streamState != kPreparedStreamStopped) return false;
    if (record.count > record.entries.size()) return false;
    if (record.unlistedCount == 0 && (record.unlistedCharged != 0 || record.unlistedFootprint != 0)) return false;
    std::uint64_t charged = record.unlistedCharged;
    for (std::size_t i = 0; i < record.entries.size(); ++i) {
        const PreparedMemoryEntry& entry = record.entries[i];
        if (i >= record.count) {
            if (!isAllZero(entry)) return false;
            continue;
        }
        // Bit 4 and a non-zero charge must come together, and prewarm holds are allowed only where
        // that bit is set.
        const bool inCache = (entry.flags & 4u) != 0;
        if (isZero(entry.graphId) || entry.flags > 7u || (entry.chargedBytes != 0) != inCache) return false;
        if (!inCache && entry.prewarmHolds != 0) return false;
        // Unsigned addition wraps to a smaller number, so a sum below its starting value reveals
        // the overflow; without this test, huge charges could wrap round to a matching total.
        if (charged + entry.chargedBytes < charged) return false;  // the sum would wrap
        charged += entry.chargedBytes;
    }
    return charged == record.chargedTotal;
}

// The first number tells how to read the other two: 0 no graph, 1 not known yet, 2 status 5, 3 a
// latency with its rate. 480 frames at 48000 give {3, 480, 48000}, which is 10 ms. The order
// matters: a status that answers another generation or owner gives 1 before its code is looked at,
// and status 5 without a sample rate also gives 1, not 2.
GraphLatency graphLatency(const PreparedGraphStatus& status, const PreparedGraphRequest& request) {
    if (request.kind == 0 || status.status == 4) return {0, 0, 0};
    if (status.requestGeneration != request.generation || status.ownerToken != request.ownerToken ||
        status.sampleRate == 0 || status.status == 1 || status.status == 3)
        return {1, 0, 0};
    if (status.status == 5) return {2, 0, 0};
    return {3, status.latencyFrames, status.sampleRate};
}

// ---- Operations on a mapped block ----------------------------------------------------------

void PreparedAudioChannel::init() {
    // Zeroing makes every sequence word even and every generation 0, the state of a block nobody
    // has written. These are ordinary memory writes and block_ is not tested, so the block must be
    // mapped and not yet in use by others.
    std::memset(static_cast<void*>(block_), 0, sizeof(*block_));
    std::memcpy(block_->magic.data(), kMagic, sizeof(kMagic));
    block_->version = kPreparedAudioChannelVersion;
    block_->size = kPreparedAudioChannelBytes;
}

bool PreparedAudioChannel::isValid() const {
    // The null test comes first because the others read through the pointer. Every read and write
    // below starts with this check, so a block of another version or size is refused before any
    // section is touched.
    return block_ != nullptr && std::memcmp(block_->magic.data(), kMagic, sizeof(kMagic)) == 0 &&
           block_->version == kPreparedAudioChannelVersion && block_->size == kPreparedAudioChannelBytes &&
           block_->reserved24 == 0;
}

bool PreparedAudioChannel::writeGraphRequest(PreparedGraphRequest& request, std::uint64_t& generation) {
    return isValid() && writeRequest(&block_->graphRequestSequence, &block_->graphRequest, request,
                                     isValidGraphRequest, generation);
}

bool PreparedAudioChannel::writePresentationRequest(PreparedPresentationRequest& request, std::uint64_t& generation) {
    return isValid() && writeRequest(&block_->presentationSequence, &block_->presentationRequest, request,
                                     isValidPresentationRequest, generation);
}

bool PreparedAudioChannel::writeArtifactRequest(PreparedArtifactRequest& request, std::uint64_t& generation) {
    return isValid() && writeRequest(&block_->artifactRequestSequence, &block_->artifactRequest, request,
                                     isValidArtifactRequest, generation);
}

bool PreparedAudioChannel::writeGraphStatus(const PreparedGraphStatus& status) {
    if (!isValid() || !isValidGraphStatus(status)) return false;
    plainWrite(&block_->graphStatusSequence, &block_->graphStatus, status);
    return true;
}

bool PreparedAudioChannel::writeArtifactStatus(const PreparedArtifactStatus& status) {
    if (!isValid() || !isValidArtifactStatus(status)) return false;
    plainWrite(&block_->artifactStatusSequence, &block_->artifactStatus, status);
    return true;
}

bool PreparedAudioChannel::writeGraphEntries(const PreparedGraphEntries& entries) {
    if (!isValid() || !isValidGraphEntries(entries)) return false;
    plainWrite(&block_->graphEntriesSequence, &block_->graphEntries, entries);
    return true;
}

// `gains` is stamped with its new generation only on success. False can mean a broken block or
// record, a busy section or a counter at its end; trying again helps only in the busy case.
bool PreparedAudioChannel::writeGains(PreparedAudioGainsRecord& gains) {
    if (!isValid() || !isValidGains(gains)) return false;
    TryLockWrite write(kGainsSection, &block_->gainsSequence);
    if (!write.claimed()) return false;
    // Loaded after the claim, so two threads of this process cannot both build on the same number.
    const std::uint64_t current = platform::sharedLoad(&block_->gains.generation);
    if (current == kLastGeneration) return false;
    gains.generation = current + 1;
    platform::sharedWriteBytesRelease(&block_->gains, &gains, sizeof(gains));
    return true;
}

// The counter advances even when the value stays the same, so writing 1 twice counts as two
// changes for a reader.
bool PreparedAudioChannel::writeChannelState(std::uint8_t value) {
    // Only 0 (off) and 1 (on) are states; any other byte is refused like a record failing its rules.
    if (!isValid() || value > 1) return false;
    TryLockWrite write(kChannelStateSection, &block_->channelStateSequence);
    if (!write.claimed()) return false;
    const std::uint64_t current = platform::sharedLoad(&block_->channelState.changeCounter);
    if (current == kLastGeneration) return false;
    // The fields go out one by one while the word is odd. A reader that catches only some of them
    // sees the word odd or changed and drops its copy.
    platform::sharedWriteRelease(&block_->channelState.value, std::uint32_t{value});
    platform::sharedWriteRelease(&block_->channelState.reserved, 0u);
    platform::sharedStore(&block_->channelState.changeCounter, current + 1);
    return true;
}

// Follows the same steps as writeGains, under a lock of its own, so a gains write in progress does
// not hold it up.
bool PreparedAudioChannel::writeMemoryRecord(PreparedAudioMemoryRecord& record) {
    if (!isValid() || !isValidMemoryRecord(record)) return false;
    TryLockWrite write(kMemorySection, &block_->memorySequence);
    if (!write.claimed()) return false;
    const std::uint64_t current = platform::sharedLoad(&block_->memory.generation);
    if (current == kLastGeneration) return false;
    record.generation = current + 1;
    platform::sharedWriteBytesRelease(&block_->memory, &record, sizeof(record));
    return true;
}

// The caller passes the generation it handled last, or 0 if it has handled none.
PreparedAudioControlReadResult PreparedAudioChannel::readGraphRequest(std::uint64_t lastGeneration,
                                                                      PreparedGraphRequest& out) const {
    if (!isValid()) return PreparedAudioControlReadResult::Invalid;
    return readRequest(&block_->graphRequestSequence, &block_->graphRequest, lastGeneration, isValidGraphRequest, out);
}

PreparedAudioControlReadResult PreparedAudioChannel::readPresentationRequest(std::uint64_t lastGeneration,
                                                                             PreparedPresentationRequest& out) const {
    if (!isValid()) return PreparedAudioControlReadResult::Invalid;
    return readRequest(&block_->presentationSequence, &block_->presentationRequest, lastGeneration,
                       isValidPresentationRequest, out);
}

PreparedAudioControlReadResult PreparedAudioChannel::readArtifactRequest(std::uint64_t lastGeneration,
                                                                         PreparedArtifactRequest& out) const {
    if (!isValid()) return PreparedAudioControlReadResult::Invalid;
    return readRequest(&block_->artifactRequestSequence, &block_->artifactRequest, lastGeneration,
                       isValidArtifactRequest, out);
}

// The status may still belong to an earlier request; its requestGeneration and ownerToken tell,
// and graphLatency compares both.
PreparedAudioControlReadResult PreparedAudioChannel::readGraphStatus(PreparedGraphStatus& out) const {
    if (!isValid()) return PreparedAudioControlReadResult::Invalid;
    return readAnswer(&block_->graphStatusSequence, &block_->graphStatus, isValidGraphStatus, out);
}

PreparedAudioControlReadResult PreparedAudioChannel::readArtifactStatus(PreparedArtifactStatus& out) const {
    if (!isValid()) return PreparedAudioControlReadResult::Invalid;
    return readAnswer(&block_->artifactStatusSequence, &block_->artifactStatus, isValidArtifactStatus, out);
}

PreparedAudioControlReadResult PreparedAudioChannel::readGraphEntries(PreparedGraphEntries& out) const {
    if (!isValid()) return PreparedAudioControlReadResult::Invalid;
    return readAnswer(&block_->graphEntriesSequence, &block_->graphEntries, isValidGraphEntries, out);
}

PreparedAudioControlReadResult PreparedAudioChannel::readMemoryRecord(PreparedAudioMemoryRecord& out) const {
    if (!isValid()) return PreparedAudioControlReadResult::Invalid;
    PreparedAudioMemoryRecord copy;
    if (!copyWithRetries(&block_->memorySequence, &block_->memory, copy)) return PreparedAudioControlReadResult::Busy;
    // isValidMemoryRecord does not look at the generation, because the writer checks the record
    // before stamping it, so the reader tests for 0 itself.
    if (copy.generation == 0 || !isValidMemoryRecord(copy)) return PreparedAudioControlReadResult::Invalid;
    out = copy;
    return PreparedAudioControlReadResult::Read;
}

// Makes one attempt and leaves any retry to the caller. `out` is filled before the checks are
// finished, so its contents count only when the result is Read.
PreparedAudioControlReadResult PreparedAudioChannel::readGains(std::uint64_t lastGeneration,
                                                               PreparedAudioGainsRecord& out) const {
    if (!isValid()) return PreparedAudioControlReadResult::Invalid;
    std::uint32_t* sequence = mutableWord(&block_->gainsSequence);
    const std::uint32_t before = platform::sharedLoad(sequence);
    if (before & 1u) return PreparedAudioControlReadResult::Busy;
    // Testing the generation before the copy keeps polling cheap while nothing changes. A section
    // never written has generation 0, which is not above any lastGeneration, so it reads as
    // NotNewer here.
    if (platform::sharedLoad(mutableWord(&block_->gains.generation)) <= lastGeneration)
        return PreparedAudioControlReadResult::NotNewer;
    platform::sharedReadBytesAcquire(&out, &block_->gains, sizeof(out));
    // A write that began during the copy has moved the word, so the bytes may mix two records and
    // are given up as Busy.
    if (platform::sharedLoad(sequence) != before) return PreparedAudioControlReadResult::Busy;
    if (out.generation == 0 || !isValidGains(out)) return PreparedAudioControlReadResult::Invalid;
    return PreparedAudioControlReadResult::Read;
}

PreparedAudioControlReadResult PreparedAudioChannel::readChannelState(std::uint64_t lastCounter,
                                                                      PreparedAudioChannelState& out) const {
    if (!isValid()) return PreparedAudioControlReadResult::Invalid;
    std::uint32_t* sequence = mutableWord(&block_->channelStateSequence);
    const std::uint32_t before = platform::sharedLoad(sequence);
    if (before & 1u) return PreparedAudioControlReadResult::Busy;
    if (platform::sharedLoad(mutableWord(&block_->channelState.changeCounter)) <= lastCounter)
        return PreparedAudioControlReadResult::NotNewer;
    // A local copy keeps `out` untouched unless the result is Read. The counter needs no test for
    // 0 below, since the comparison above has already turned that value away.
    PreparedAudioChannelState copy;
    platform::sharedReadBytesAcquire(&copy, &block_->channelState, sizeof(copy));
    if (platform::sharedLoad(sequence) != before) return PreparedAudioControlReadResult::Busy;
    if (copy.value > 1 || copy.reserved != 0) return PreparedAudioControlReadResult::Invalid;
    out = copy;
    return PreparedAudioControlReadResult::Read;
}

}  // namespace tallomir::windows
