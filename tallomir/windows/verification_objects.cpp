/*
 * Carries the handshake by which a processing object reports to the configurator through shared
 * memory. VerificationObjects::create puts the expected identity into a candidate section named by
 * the endpoint's hash. A session hashes the same endpoint id, validates a copy of that candidate
 * and uses its nonce to open the verification section and event. After a successful attach, the
 * session writes straight into the mapped record, bracketing its changes with beginWrite and
 * endWrite, and readRecord uses the sequence word they step to reject torn copies. Until attach
 * succeeds, setState and recordProcessing do nothing.
 */
#include "tallomir/windows/verification_objects.hpp"

#include "platform/process.hpp"
#include "platform/process_facts.hpp"
#include "platform/shared_file.hpp"

#include <cstring>

namespace tallomir::windows {

namespace {

// The standard FNV-1a 64 parameters. Both sides derive object names and module tokens from them,
// so changing them on one side alone would stop the two from finding each other.
constexpr std::uint64_t kFnv64Offset = 14695981039346656037ull;
constexpr std::uint64_t kFnv64Prime = 1099511628211ull;
// Opens every module token, the same on both sides.
constexpr std::string_view kModuleTokenProtocol = "TallomirVerificationModule/1";
constexpr char kHexDigits[] = "0123456789abcdef";

// Takes the running hash as a parameter so that pieces can be chained: folding A and then B gives
// the same result as hashing A and B joined. The multiplication wraps modulo 2^64 by design.
std::uint64_t fold(std::uint64_t hash, const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        hash ^= bytes[i];
        hash *= kFnv64Prime;
    }
    return hash;
}

// An all-zero nonce or class id counts as not filled in.
template <std::size_t N>
bool allZero(const std::array<std::uint8_t, N>& bytes) {
    for (std::uint8_t byte : bytes)
        if (byte != 0) return false;
    return true;
}

}  // namespace

// ---- Names and tokens ----------------------------------------------------------------------

std::uint64_t fnv1a64(std::string_view bytes) {
    // Hashes the raw bytes, so endpoint ids that differ only in letter case lead to different
    // object names.
    return fold(kFnv64Offset, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string hex16(std::uint64_t value) {
    std::string text(16, '0');
    // The lowest four bits land in the last position, which gives a fixed width with leading
    // zeros: 0x2A becomes fourteen zeros followed by 2a.
    for (int i = 0; i < 16; ++i) text[15 - i] = kHexDigits[(value >> (4 * i)) & 0xF];
    return text;
}

std::string hexBytes32(const VerificationNonce& nonce) {
    std::string text;
    for (std::uint8_t byte : nonce) {
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 0xF];
    }
    return text;
}

// This name depends on the endpoint alone, so the object can compute it before it knows anything
// about the attempt. The two names below need the nonce, which it learns from the candidate. The
// Global prefix makes a name visible across Windows sessions.
std::string candidateObjectName(std::uint64_t endpointHash) { return "Global\\TallomirCandidate-" + hex16(endpointHash); }
std::string verificationObjectName(const VerificationNonce& nonce) { return "Global\\TallomirVerify-" + hexBytes32(nonce); }
std::string verificationEventName(const VerificationNonce& nonce) { return verificationObjectName(nonce) + "-Changed"; }

std::uint64_t verificationModuleToken(std::uint64_t writeTime, std::uint64_t size) {
    std::uint64_t hash = fold(kFnv64Offset, reinterpret_cast<const std::uint8_t*>(kModuleTokenProtocol.data()),
                              kModuleTokenProtocol.size());
    std::uint8_t bytes[16];
    // Both numbers are laid out lowest byte first, whatever the machine's byte order: a size of
    // 0x1234 puts 0x34 in bytes[8] and 0x12 in bytes[9].
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<std::uint8_t>(writeTime >> (8 * i));
        bytes[8 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    return fold(hash, bytes, sizeof(bytes));
}

// ---- The object's side ---------------------------------------------------------------------

std::uint8_t Win32VerificationObjectApi::readCandidate(std::string_view sectionName, CandidateRecord& out) {
    auto section = platform::openNamedObject(platform::ObjectKind::Section, sectionName, platform::FILE_MAP_READ);
    if (!section) return section.code() == platform::ERROR_FILE_NOT_FOUND ? 1 : 2;
    // A section smaller than the record would make the copy below read past the mapping.
    if (section->data() == nullptr || section->size() < sizeof(CandidateRecord)) return 2;
    // The caller gets a private copy, so the bytes it validates are the bytes it goes on to use,
    // even if the section changes afterwards.
    std::memcpy(static_cast<void*>(&out), section->data(), sizeof(out));
    return 0;
}

bool Win32VerificationObjectApi::openVerification(std::string_view sectionName, std::string_view eventName,
                                                  VerificationRecord*& view) {
    close();
    view = nullptr;
    auto section = platform::openNamedObject(platform::ObjectKind::Section, sectionName,
                                             platform::FILE_MAP_READ | platform::FILE_MAP_WRITE);
    if (!section || section->data() == nullptr || section->size() < sizeof(VerificationRecord)) return false;
    // The object only sets the event, so it asks for no right to wait on it.
    auto event = platform::openNamedObject(platform::ObjectKind::Event, eventName, platform::EVENT_MODIFY_STATE);
    if (!event) return false;
    // The members take over only after both opens succeeded, so a failure leaves nothing half
    // open. The view points into section_ and must not be used after close or another
    // openVerification.
    section_ = std::move(*section);
    event_ = std::move(*event);
    view = reinterpret_cast<VerificationRecord*>(section_.data());
    return true;
}

std::uint32_t Win32VerificationObjectApi::currentProcessId() { return platform::currentProcessId(); }

// Windows reuses process ids, so the creation time is what tells this process from a later one
// with the same id. 0 means it could not be read.
std::uint64_t Win32VerificationObjectApi::processCreationTime() {
    const auto created = platform::processCreationTime(platform::currentProcessId());
    return created ? *created : 0;
}

void Win32VerificationObjectApi::signalChanged() {
    if (event_.isOpen()) (void)event_.set();
}

int Win32VerificationObjectApi::close() {
    event_ = platform::NamedObject{};
    section_ = platform::NamedObject{};
    return 0;
}

bool isValidCandidate(const CandidateRecord& c, std::uint64_t endpointHash, const ClassId& ownClassId,
                      std::uint64_t moduleToken) {
    const bool hasChild = !allZero(c.childClassId);
    // The token must be non-zero as well as equal, so two unknown builds never match. The child
    // fields must agree: hostsChild 1 needs a non-zero child class other than the object's own,
    // and hostsChild 0 needs an all-zero one.
    return std::memcmp(c.magic.data(), "EQVC", 4) == 0 && c.version == 2 && c.size == 96 && c.reserved == 0 &&
           c.hostsChild <= 1 && c.attemptStamp != 0 && c.endpointHash == endpointHash && c.candidateHash != 0 &&
           c.classId == ownClassId && !allZero(c.nonce) && c.moduleToken != 0 && c.moduleToken == moduleToken &&
           (c.hostsChild == 1) == hasChild && (!hasChild || c.childClassId != ownClassId);
}

// Only reads the candidate: no verification section is opened and an attached session stays as it
// is. An empty endpoint id keeps the default result 2, and a candidate that is present but fails
// validation also becomes 2.
CandidateProbe VerificationSession::probeCandidate(std::string_view endpointId, const ClassId& ownClassId,
                                                   std::uint64_t moduleToken) {
    CandidateProbe probe;
    if (endpointId.empty() || api_ == nullptr) return probe;
    const std::uint64_t hash = fnv1a64(endpointId);
    CandidateRecord candidate;
    probe.result = api_->readCandidate(candidateObjectName(hash), candidate);
    if (probe.result != 0) return probe;
    if (!isValidCandidate(candidate, hash, ownClassId, moduleToken)) {
        probe.result = 2;
        return probe;
    }
    probe.hostsChild = candidate.hostsChild == 1;
    probe.childClassId = candidate.childClassId;
    return probe;
}

bool VerificationSession::attach(std::string_view endpointId, const ClassId& ownClassId, std::uint64_t moduleToken) {
    // Detaching first means that a failed attach leaves no record from an earlier endpoint to
    // write to.
    reset();
    if (endpointId.empty() || api_ == nullptr) return false;
    const std::uint64_t hash = fnv1a64(endpointId);
    CandidateRecord candidate;
    if (api_->readCandidate(candidateObjectName(hash), candidate) != 0 ||
        !isValidCandidate(candidate, hash, ownClassId, moduleToken))
        return false;
    VerificationRecord* view = nullptr;
    if (!api_->openVerification(verificationObjectName(candidate.nonce), verificationEventName(candidate.nonce), view) ||
        view == nullptr) {
        api_->close();
        return false;
    }
    record_ = view;
    childClassId_ = candidate.childClassId;
    hostsChild_ = candidate.hostsChild == 1;

    VerificationRecord fresh;
    std::memcpy(fresh.magic.data(), "EQVF", 4);
    fresh.version = 1;
    fresh.size = 152;
    fresh.nonce = candidate.nonce;
    fresh.attemptStamp = candidate.attemptStamp;
    fresh.endpointHash = candidate.endpointHash;
    fresh.candidateHash = candidate.candidateHash;
    fresh.classId = candidate.classId;
    fresh.processId = api_->currentProcessId();
    fresh.processCreationTime = api_->processCreationTime();
    fresh.moduleToken = moduleToken;
    fresh.state = 1;
    fresh.childClassId = childClassId_;
    fresh.childStage = hostsChild_ ? 1u : 0u;
    // Everything but the sequence word; counters, flags and failure code start at zero.
    constexpr std::size_t kSequence = offsetof(VerificationRecord, sequence);
    const auto* source = reinterpret_cast<const std::uint8_t*>(&fresh);
    auto* target = reinterpret_cast<std::uint8_t*>(record_);
    beginWrite();
    // The sequence word at offset 92 is left out: the first copy covers bytes 0 to 91, the second
    // the 56 bytes from 96 to 151. Copying the zero in fresh would make the sequence even in
    // mid-write, and a reader could accept a half-written record.
    platform::sharedWriteBytesRelease(target, source, kSequence);
    platform::sharedWriteBytesRelease(target + kSequence + 4, source + kSequence + 4, sizeof(fresh) - kSequence - 4);
    endWrite(true);
    return true;
}

void VerificationSession::setState(std::uint32_t state, std::uint32_t failureCode, std::uint32_t childStage) {
    if (record_ == nullptr) return;
    // A lower state drops the whole call, including its failure code, child stage and signal. An
    // equal state passes, so the child stage can still rise within one state.
    if (state != 5 && state < platform::sharedLoad(&record_->state)) return;
    beginWrite();
    platform::sharedStore(&record_->state, state);
    if (failureCode != 0) platform::sharedCompareExchange(&record_->failureCode, failureCode, 0u);
    if (childStage > platform::sharedLoad(&record_->childStage)) platform::sharedStore(&record_->childStage, childStage);
    endWrite(true);
}

void VerificationSession::recordProcessing(std::uint32_t frames, bool skipProof, std::uint64_t proofValue) {
    if (record_ == nullptr || frames == 0) return;
    beginWrite();
    platform::sharedFetchAdd(&record_->processingPasses, std::uint64_t{1});
    platform::sharedFetchAdd(&record_->processingPassesSecond, std::uint64_t{1});
    platform::sharedStore(&record_->flags, platform::sharedLoad(&record_->flags) | 1u);
    if (hostsChild_) platform::sharedStore(&record_->childStage, 4u);
    if (!skipProof && proofValue != 0) {
        platform::sharedStore(&record_->proofValue, proofValue);
        // Bit 0 says that a pass was counted; a non-zero proof value adds 6, making the flags 7,
        // and moves the state to 4.
        platform::sharedStore(&record_->flags, platform::sharedLoad(&record_->flags) | 6u);
        platform::sharedStore(&record_->state, 4u);
    }
    // Setting the event would be a system call on the real-time thread, so the configurator sees
    // these counts when it next reads the record.
    endWrite(false);
}

void VerificationSession::reset() {
    // The pointer is cleared before close lets go of the section it points into.
    record_ = nullptr;
    childClassId_ = ClassId{};
    hostsChild_ = false;
    if (api_ != nullptr) api_->close();
}

void VerificationSession::beginWrite() {
    // Leaves the sequence odd, which tells readers to keep off. Normally 4 becomes 5; a leftover 7
    // is first raised to 8 and then stored as 9, so endWrite still ends on an even number.
    std::uint32_t sequence = platform::sharedLoad(&record_->sequence);
    sequence += sequence & 1u;  // a writer died mid-write
    platform::sharedStore(&record_->sequence, sequence + 1);
}

void VerificationSession::endWrite(bool signal) {
    // The sequence turns even before the event is set, so a woken reader does not find this write
    // still open.
    platform::sharedStore(&record_->sequence, platform::sharedLoad(&record_->sequence) + 1);
    if (signal) api_->signalChanged();
}

// ---- The configurator's side ---------------------------------------------------------------

platform::Result<VerificationObjects> VerificationObjects::create(const CandidateRecord& candidate) {
    VerificationObjects attempt;
    auto candidateSection = platform::createSection(candidateObjectName(candidate.endpointHash), sizeof(CandidateRecord),
                                                    kVerificationObjectSddl);
    if (!candidateSection) return candidateSection.status();
    // A name already in use is refused rather than shared, since writing here would overwrite the
    // record of whoever holds it. Returning early also drops the handles made so far.
    if (candidateSection->creationError() != 0) return platform::Status::failure(platform::ERROR_ALREADY_EXISTS);
    auto verification = platform::createSection(verificationObjectName(candidate.nonce), sizeof(VerificationRecord),
                                                kVerificationObjectSddl);
    if (!verification) return verification.status();
    if (verification->creationError() != 0) return platform::Status::failure(platform::ERROR_ALREADY_EXISTS);
    auto changed = platform::createEvent(verificationEventName(candidate.nonce), false, false, kVerificationObjectSddl);
    if (!changed) return changed.status();
    if (changed->creationError() != 0) return platform::Status::failure(platform::ERROR_ALREADY_EXISTS);
    // The candidate is filled in only once all three objects exist, so an object that finds it
    // valid can open the names its nonce leads to.
    std::memcpy(candidateSection->data(), &candidate, sizeof(candidate));
    std::memset(verification->data(), 0, sizeof(VerificationRecord));
    attempt.candidate_ = std::move(*candidateSection);
    attempt.verification_ = std::move(*verification);
    attempt.changed_ = std::move(*changed);
    return attempt;
}

std::optional<VerificationRecord> VerificationObjects::readRecord() const {
    auto* record = reinterpret_cast<VerificationRecord*>(verification_.data());
    if (record == nullptr) return std::nullopt;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::uint32_t before = platform::sharedLoad(&record->sequence);
        // An odd sequence means a write is in progress; the try is used up without waiting.
        if (before & 1u) continue;
        VerificationRecord copy;
        platform::sharedReadBytesAcquire(&copy, record, sizeof(copy));
        // If the sequence went from 4 to 6 during the copy, the bytes may mix two writes and are
        // discarded. Before any attach the sequence is 0, so the caller gets a zeroed record with
        // state 0 rather than nothing.
        if (platform::sharedLoad(&record->sequence) == before) return copy;
    }
    return std::nullopt;
}

}  // namespace tallomir::windows
