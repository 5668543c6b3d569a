#pragma once
// Verification objects: how the configurator learns, from outside the audio engine, that the
// engine loaded this exact build of the processing object for an endpoint, in which process, and
// how far it got. Per attempt the configurator creates three named objects in Global\: a
// read-only candidate section (what the object is expected to be), a verification section the
// object writes (what it is), and an auto-reset event the object sets after each change. The
// object opens them through a VerificationSession; the configurator holds its handles until the
// attempt ends, and the names vanish with the last handle.
//
// Threads: the session's attach, setState and reset run on the engine's configuration calls,
// recordProcessing on its real-time thread (no allocation, no system call, no signal). The
// configurator reads the record from another process under its sequence word.

#include "tallomir/windows/registry_value.hpp"

#include "platform/named_objects.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallomir::windows {

using VerificationNonce = std::array<std::uint8_t, 16>;

// System, administrators, owner rights and the local service account that runs the audio engine.
inline constexpr std::string_view kVerificationObjectSddl = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;OW)(A;;GA;;;LS)";

// ---- Records -------------------------------------------------------------------------------

struct CandidateRecord {
    std::array<char, 4> magic{'E', 'Q', 'V', 'C'};
    std::uint16_t version = 2;
    std::uint16_t size = 96;
    VerificationNonce nonce{};
    std::uint64_t attemptStamp = 0;
    std::uint64_t endpointHash = 0;
    std::uint64_t candidateHash = 0;
    ClassId classId{};
    ClassId childClassId{};
    std::uint32_t hostsChild = 0;
    std::uint32_t reserved = 0;
    std::uint64_t moduleToken = 0;
};
static_assert(sizeof(CandidateRecord) == 96);
static_assert(offsetof(CandidateRecord, attemptStamp) == 24);
static_assert(offsetof(CandidateRecord, classId) == 48);
static_assert(offsetof(CandidateRecord, hostsChild) == 80);
static_assert(offsetof(CandidateRecord, moduleToken) == 88);

// State: 0 not attached, 1 initialized, 2 locking, 3 locked, 4 processing proven, 5 failed.
struct VerificationRecord {
    std::array<char, 4> magic{};
    std::uint16_t version = 0;
    std::uint16_t size = 0;
    VerificationNonce nonce{};
    std::uint64_t attemptStamp = 0;
    std::uint64_t endpointHash = 0;
    std::uint64_t candidateHash = 0;
    ClassId classId{};
    std::uint32_t processId = 0;
    std::uint32_t reserved68 = 0;
    std::uint64_t processCreationTime = 0;
    std::uint64_t moduleToken = 0;
    std::uint32_t state = 0;
    std::uint32_t sequence = 0;
    std::uint64_t processingPasses = 0;
    std::uint64_t processingPassesSecond = 0;
    std::uint64_t proofValue = 0;
    std::uint32_t flags = 0;
    std::uint32_t childStage = 0;
    ClassId childClassId{};
    std::uint32_t failureCode = 0;
    std::uint32_t reserved148 = 0;
};
static_assert(sizeof(VerificationRecord) == 152);
static_assert(offsetof(VerificationRecord, processId) == 64);
static_assert(offsetof(VerificationRecord, processCreationTime) == 72);
static_assert(offsetof(VerificationRecord, state) == 88);
static_assert(offsetof(VerificationRecord, sequence) == 92);
static_assert(offsetof(VerificationRecord, processingPasses) == 96);
static_assert(offsetof(VerificationRecord, proofValue) == 112);
static_assert(offsetof(VerificationRecord, flags) == 120);
static_assert(offsetof(VerificationRecord, childClassId) == 128);
static_assert(offsetof(VerificationRecord, failureCode) == 144);

// ---- Names and tokens ----------------------------------------------------------------------

std::uint64_t fnv1a64(std::string_view bytes);
std::string hex16(std::uint64_t value);
std::string hexBytes32(const VerificationNonce& nonce);
std::string candidateObjectName(std::uint64_t endpointHash);
std::string verificationObjectName(const VerificationNonce& nonce);
std::string verificationEventName(const VerificationNonce& nonce);
// The identity of a library build: FNV-1a 64 of a protocol text, the file's write time and size.
std::uint64_t verificationModuleToken(std::uint64_t writeTime, std::uint64_t size);

// ---- The object's side ---------------------------------------------------------------------

class IVerificationObjectApi {
public:
    virtual ~IVerificationObjectApi() = default;
    // 0 copied, 1 no such section, 2 any other failure.
    virtual std::uint8_t readCandidate(std::string_view sectionName, CandidateRecord& out) = 0;
    virtual bool openVerification(std::string_view sectionName, std::string_view eventName,
                                  VerificationRecord*& view) = 0;
    virtual std::uint32_t currentProcessId() = 0;
    virtual std::uint64_t processCreationTime() = 0;
    virtual void signalChanged() = 0;
    virtual int close() = 0;
};

// This build's implementation over the platform's named objects.
class Win32VerificationObjectApi final : public IVerificationObjectApi {
public:
    std::uint8_t readCandidate(std::string_view sectionName, CandidateRecord& out) override;
    bool openVerification(std::string_view sectionName, std::string_view eventName, VerificationRecord*& view) override;
    std::uint32_t currentProcessId() override;
    std::uint64_t processCreationTime() override;
    void signalChanged() override;
    int close() override;

private:
    platform::NamedObject section_;
    platform::NamedObject event_;
};

struct CandidateProbe {
    std::uint8_t result = 2;  // 0 present and valid, 1 no candidate, 2 unusable
    bool hostsChild = false;
    ClassId childClassId{};
};

// Whether a candidate copy names this endpoint, class and build, with consistent child fields.
bool isValidCandidate(const CandidateRecord& candidate, std::uint64_t endpointHash, const ClassId& ownClassId,
                      std::uint64_t moduleToken);

// One per processing object.
class VerificationSession {
public:
    explicit VerificationSession(IVerificationObjectApi* api = nullptr) : api_(api ? api : &own_) {}
    ~VerificationSession() { reset(); }
    VerificationSession(const VerificationSession&) = delete;
    VerificationSession& operator=(const VerificationSession&) = delete;

    CandidateProbe probeCandidate(std::string_view endpointId, const ClassId& ownClassId, std::uint64_t moduleToken);
    bool attach(std::string_view endpointId, const ClassId& ownClassId, std::uint64_t moduleToken);
    // The state only rises, except to 5; the first failure code stays; the child stage only rises.
    void setState(std::uint32_t state, std::uint32_t failureCode, std::uint32_t childStage);
    // Real-time: counts a processing pass (nothing for 0 frames).
    void recordProcessing(std::uint32_t frames, bool skipProof, std::uint64_t proofValue);
    void reset();

private:
    void beginWrite();
    void endWrite(bool signal);

    Win32VerificationObjectApi own_;
    IVerificationObjectApi* api_;
    VerificationRecord* record_ = nullptr;
    ClassId childClassId_{};
    bool hostsChild_ = false;
};

// ---- The configurator's side ---------------------------------------------------------------

// The three objects of one attempt, created by the configurator and held until it ends.
class VerificationObjects {
public:
    // Creates the objects with kVerificationObjectSddl and writes the candidate; refused (183)
    // when any of the three names already exists.
    static platform::Result<VerificationObjects> create(const CandidateRecord& candidate);

    // A copy taken while the sequence was even and unchanged; nothing after 8 busy attempts.
    std::optional<VerificationRecord> readRecord() const;  // read by tests
    // Waits for the object's change event.
    std::uint32_t waitForChange(std::uint32_t timeoutMs) { return changed_.wait(timeoutMs); }

private:
    platform::NamedObject candidate_;
    platform::NamedObject verification_;
    platform::NamedObject changed_;
};

}  // namespace tallomir::windows
