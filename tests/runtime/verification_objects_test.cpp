// Verification objects across identities: created by an elevated configurator with their
// descriptor, opened and written by the audio engine's local service identity, refused to a
// plain user; a second creator is refused; the names vanish with the last handle. And the
// session's rules on one process.
#include "tallomir/windows/verification_objects.hpp"

#include "platform/process.hpp"
#include "platform/security.hpp"
#include "runtime_fixtures.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tallomir::windows;

namespace {

const std::string kEndpoint = "{0.0.0.00000000}.{abc}";
const ClassId kEndpointClass = *parseClassId("{1D128F47-C151-425E-A388-153D958BBD7E}");
// The helper process gets this number as decimal text on its command line, so both sides compare
// the same token.
const std::uint64_t kToken = verificationModuleToken(133000000000000000ull, 123456);

// A record that passes every check. Tests change one field of a fresh copy, so a refusal can be
// traced to that field.
CandidateRecord candidate() {
    CandidateRecord record;
    record.nonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    record.attemptStamp = 99;
    record.endpointHash = fnv1a64(kEndpoint);
    record.candidateHash = fnv1a64("efx-single");
    record.classId = kEndpointClass;
    record.moduleToken = kToken;
    return record;
}

class VerificationTest : public zemb::test::RuntimeRootTest {
protected:
    void SetUp() override {
        RuntimeRootTest::SetUp();
        // Saved before the assertion below, since TearDown also runs after a failed SetUp and must
        // restore the real value. The privileges are reset after each change of identity, so none
        // carry over from the one before.
        savedToken_ = platform::environmentVariable("ZEMB_PLATFORM_TOKEN");
        ASSERT_TRUE(platform::ensureTokenProfiles().ok());
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        platform::resetEnabledPrivileges();
    }
    void TearDown() override {
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", savedToken_);
        platform::resetEnabledPrivileges();
        RuntimeRootTest::TearDown();
    }
    // The identity applies to the child alone; this process stays the elevated configurator. The
    // helper's exit code tells how far it came, and -1 means that no exit status was obtained.
    int runAs(const std::string& token) {
        auto child = platform::spawnProcess({.program = RUNTIME_TEST_HELPER,
                                             .arguments = {"verify", kEndpoint, std::to_string(kToken)},
                                             .environment = {{"ZEMB_PLATFORM_TOKEN", token}}});
        EXPECT_TRUE(child);
        auto status = child->waitForExit();
        return status ? status->exitCode : -1;
    }

private:
    std::optional<std::string> savedToken_;
};

}  // namespace

TEST_F(VerificationTest, TheAudioEngineIdentityAttachesAndAPlainUserIsRefused) {
    auto attempt = VerificationObjects::create(candidate());
    ASSERT_TRUE(attempt) << attempt.status().message;
    // The first attempt still holds its handles here, so the name is taken and even the same
    // identity can't create it again.
    EXPECT_EQ(VerificationObjects::create(candidate()).code(), platform::ERROR_ALREADY_EXISTS);

    EXPECT_EQ(runAs("user"), 12);  // the candidate cannot even be read
    // The refused process left no trace: the state is still the initial one.
    EXPECT_EQ(attempt->readRecord()->state, 0u);

    EXPECT_EQ(runAs("localservice"), 0);
    // A wait time of 0 is enough because the helper has already exited, so its signal must be
    // pending by now.
    EXPECT_EQ(attempt->waitForChange(0), platform::WAIT_OBJECT_0);
    const auto record = attempt->readRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(std::memcmp(record->magic.data(), "EQVF", 4), 0);
    EXPECT_EQ(record->state, 3u);
    EXPECT_EQ(record->attemptStamp, 99u);
    EXPECT_EQ(record->processingPasses, 1u);
    EXPECT_EQ(record->flags, 1u);
    EXPECT_NE(record->processId, 0u);
    // An even sequence shows that the helper finished its last write before it ended.
    EXPECT_EQ(record->sequence % 2, 0u);

    // Assigning a failure destroys the objects held so far. The helper has exited, so these were
    // the last handles and the name goes with them.
    attempt = platform::Status::failure(platform::ERROR_CANCELLED);  // the configurator ends the attempt
    EXPECT_EQ(platform::openNamedObject(platform::ObjectKind::Section, candidateObjectName(fnv1a64(kEndpoint)),
                                        platform::FILE_MAP_READ)
                  .code(),
              platform::ERROR_FILE_NOT_FOUND);
    // 11 stands for a missing candidate, apart from the 12 a plain user got for one that exists.
    EXPECT_EQ(runAs("localservice"), 11);  // no candidate any more
}

TEST_F(VerificationTest, CandidatesOfAnotherBuildOrWithBadChildFieldsAreUnusable) {
    struct Case {
        const char* name;
        void (*change)(CandidateRecord&);
        std::uint8_t result;
    };
    const Case cases[] = {
        {"valid", [](CandidateRecord&) {}, 0},
        {"another build", [](CandidateRecord& c) { c.moduleToken = verificationModuleToken(1, 123456); }, 2},
        {"child flag without class", [](CandidateRecord& c) { c.hostsChild = 1; }, 2},
        {"child is the object itself",
         [](CandidateRecord& c) {
             // A hosted child needs a class of its own: the flag without a class is refused, and
             // so is the object's own class, which would make it host itself.
             c.hostsChild = 1;
             c.childClassId = kEndpointClass;
         },
         2},
        {"another class", [](CandidateRecord& c) { c.classId[0] ^= 1; }, 2},
        {"zero nonce", [](CandidateRecord& c) { c.nonce = {}; }, 2},
    };
    for (const Case& c : cases) {
        // A new record for each case keeps one change from leaking into the next.
        CandidateRecord record = candidate();
        c.change(record);
        EXPECT_EQ(isValidCandidate(record, fnv1a64(kEndpoint), kEndpointClass, kToken), c.result == 0) << c.name;
    }

    auto attempt = VerificationObjects::create(candidate());
    ASSERT_TRUE(attempt);
    VerificationSession session;
    EXPECT_EQ(session.probeCandidate("", kEndpointClass, kToken).result, 2);
    // The object's name is built from the endpoint's hash, so another endpoint finds nothing and
    // gets 1, while 2 is kept for unusable input.
    EXPECT_EQ(session.probeCandidate("{other}", kEndpointClass, kToken).result, 1);
    ASSERT_TRUE(session.attach(kEndpoint, kEndpointClass, kToken));
    // The state only rises: 4 holds against a later 2, and 5 still replaces it.
    session.setState(4, 0, 0);
    session.setState(2, 0, 0);  // never falls back
    EXPECT_EQ(attempt->readRecord()->state, 4u);
    session.setState(5, 7, 5);
    // A repeated failure changes neither field: code 7 is not replaced by 9, nor child stage 5 by
    // 0.
    session.setState(5, 9, 0);  // the first failure code stays
    EXPECT_EQ(attempt->readRecord()->state, 5u);
    EXPECT_EQ(attempt->readRecord()->failureCode, 7u);
    EXPECT_EQ(attempt->readRecord()->childStage, 5u);
    session.recordProcessing(0, false, 1);  // no frames: nothing
    EXPECT_EQ(attempt->readRecord()->processingPasses, 0u);
    // The leading zero stays, so the text has 16 digits for any value.
    EXPECT_EQ(hex16(0x0123456789abcdefull), "0123456789abcdef");
    // The nonce bytes appear in order with two lowercase digits each: 10 becomes 0a and 16 becomes
    // 10.
    EXPECT_EQ(verificationEventName(candidate().nonce),
              "Global\\TallomirVerify-0102030405060708090a0b0c0d0e0f10-Changed");
}
