// The prepared-audio channel block: its layout, the rules of each record, generations, the
// readers' results, the latency the main program derives, and hostile blocks.
#include "tallomir/windows/prepared_audio_channel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace tallomir::windows;

namespace {

// A block of exactly its size, so that a read past it is caught.
struct Channel {
    // The order of the members matters: the channel is built from the address of these bytes, so
    // they must be declared first. They start as zeros, and init then writes the header.
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kPreparedAudioChannelBytes, 0);
    PreparedAudioChannel channel{bytes.data()};
    Channel() { channel.init(); }
    // Direct access to the same bytes, past the writers and their checks. Tests use it to create
    // states that the channel's own methods refuse to write, such as an odd sequence or an
    // exhausted generation.
    PreparedAudioChannelBlock& block() { return *reinterpret_cast<PreparedAudioChannelBlock*>(bytes.data()); }
};

// The path must be shorter than N, since the copy has no bound of its own and a terminating zero
// has to remain. The length leaves that zero out, and the fill clears whatever an earlier, longer
// path left behind.
template <std::size_t N>
void setPath(std::array<char, N>& field, std::uint32_t& length, const std::string& path) {
    field.fill('\0');
    std::memcpy(field.data(), path.data(), path.size());
    length = static_cast<std::uint32_t>(path.size());
}

// A request that passes every rule, so a test that changes one field knows which rule refused it.
// The generation is left alone because writeGraphRequest assigns it.
PreparedGraphRequest graphRequest() {
    PreparedGraphRequest request;
    request.ownerToken = 9;
    request.fileSize = 4096;
    request.kind = 1;
    request.graphId[0] = 1;
    setPath(request.path, request.pathLength, "C:\\ProgramData\\Tallomir\\runtime\\graph.bin");
    return request;
}

// The owner and graph id are those of graphRequest, so the answer belongs to that request once the
// generations agree. The latency of 480 frames at 48000 per second is 10 ms.
PreparedGraphStatus playingStatus(std::uint64_t generation) {
    PreparedGraphStatus status;
    status.requestGeneration = generation;
    status.ownerToken = 9;
    status.graphId[0] = 1;
    status.status = 2;
    status.latencyFrames = 480;
    status.sampleRate = 48000;
    return status;
}

}  // namespace

TEST(PreparedAudioChannelLayout, SectionsLieWhereBothProgramsExpectThem) {
    struct Section {
        const char* name;
        std::size_t offset;
        std::size_t expected;
    };
    // A field that grows or moves shifts every section after it, so the first wrong row points to
    // the place of the change. The last row is the size of the whole block and catches growth in
    // the memory section, which has no later offset to shift.
    const Section sections[] = {
        {"graph request sequence", offsetof(PreparedAudioChannelBlock, graphRequestSequence), 16},
        {"graph status sequence", offsetof(PreparedAudioChannelBlock, graphStatusSequence), 20},
        {"graph request", offsetof(PreparedAudioChannelBlock, graphRequest), 32},
        {"presentation", offsetof(PreparedAudioChannelBlock, presentationRequest), 1128},
        {"graph status", offsetof(PreparedAudioChannelBlock, graphStatus), 2224},
        {"gains", offsetof(PreparedAudioChannelBlock, gains), 2296},
        {"channel state", offsetof(PreparedAudioChannelBlock, channelState), 84272},
        {"artifact request", offsetof(PreparedAudioChannelBlock, artifactRequest), 84296},
        {"artifact status", offsetof(PreparedAudioChannelBlock, artifactStatus), 85384},
        {"graph entries", offsetof(PreparedAudioChannelBlock, graphEntries), 85448},
        {"memory", offsetof(PreparedAudioChannelBlock, memory), 99800},
        {"end", sizeof(PreparedAudioChannelBlock), 101144},
    };
    for (const Section& s : sections) EXPECT_EQ(s.offset, s.expected) << s.name;
    Channel channel;
    // The comparison covers eight characters and no terminating zero, because the signature fills
    // its eight bytes completely.
    EXPECT_EQ(std::memcmp(channel.bytes.data(), "PREPAUD1", 8), 0);
    EXPECT_TRUE(channel.channel.isValid());
    EXPECT_FALSE(channel.channel.needsInit(true));
    // One non-zero reserved word is enough to make the whole header invalid.
    channel.block().reserved24 = 1;
    EXPECT_FALSE(channel.channel.isValid());
    EXPECT_TRUE(channel.channel.needsInit(true));
    // With false as its argument, needsInit answers no even for this damaged header, so its answer
    // alone does not prove that the block is valid.
    EXPECT_FALSE(channel.channel.needsInit(false));
    PreparedGraphStatus status;
    // The header is checked before any section, so both reading and writing stop here although the
    // sections themselves were not touched.
    EXPECT_EQ(channel.channel.readGraphStatus(status), PreparedAudioControlReadResult::Invalid);
    EXPECT_FALSE(channel.channel.writeChannelState(1));
}

TEST(PreparedAudioChannelRecords, RequestRules) {
    struct Case {
        const char* name;
        void (*change)(PreparedGraphRequest&);
        bool valid;
    };
    // The path is 41 characters long, with its zero at index 41. Shortening the length to 40 makes
    // the validator find the final n where the terminator belongs, and a zero at index 3 falls
    // inside the counted part. Both are refused, so the length and the terminator must agree
    // exactly.
    const Case cases[] = {
        {"graph", [](PreparedGraphRequest&) {}, true},
        {"load silently", [](PreparedGraphRequest& r) { r.kind = 2; }, true},
        {"no graph",
         [](PreparedGraphRequest& r) {
             // A default request has kind 0 and asks for no graph. It still needs an owner, and it
             // may carry no graph id, as the next case shows.
             r = PreparedGraphRequest{};
             r.ownerToken = 9;
         },
         true},
        {"no graph with an id",
         [](PreparedGraphRequest& r) {
             r = PreparedGraphRequest{};
             r.ownerToken = 9;
             r.graphId[3] = 1;
         },
         false},
        {"no owner", [](PreparedGraphRequest& r) { r.ownerToken = 0; }, false},
        {"kind 3", [](PreparedGraphRequest& r) { r.kind = 3; }, false},
        {"small file", [](PreparedGraphRequest& r) { r.fileSize = 127; }, false},
        {"length 1024", [](PreparedGraphRequest& r) { r.pathLength = 1024; }, false},
        {"zero inside the path", [](PreparedGraphRequest& r) { r.path[3] = '\0'; }, false},
        {"no terminator", [](PreparedGraphRequest& r) { r.pathLength -= 1; }, false},
        {"zero id", [](PreparedGraphRequest& r) { r.graphId.fill(0); }, false},
    };
    for (const Case& c : cases) {
        // Each case changes a new copy of the valid request, so no change carries over to the next
        // one.
        PreparedGraphRequest request = graphRequest();
        c.change(request);
        EXPECT_EQ(isValidGraphRequest(request), c.valid) << c.name;
    }

    PreparedPresentationRequest presentation;
    presentation.bindingValue1 = presentation.bindingValue2 = 1;
    presentation.fileSize = 64;
    presentation.presentationId[0] = 1;
    setPath(presentation.path, presentation.pathLength, "p");
    EXPECT_TRUE(isValidPresentationRequest(presentation));
    // Reserved fields must stay zero, so a new use for one would be refused by a reader that still
    // has this rule.
    presentation.reserved = 1;
    EXPECT_FALSE(isValidPresentationRequest(presentation));

    PreparedArtifactRequest artifact;
    // Kind 3 names an artifact by id alone and must bring no file: a size of 1 already makes it
    // invalid. Kind 1, checked further down with the same id, comes with a size and a path.
    artifact.kind = 3;
    artifact.artifactId[0] = 1;
    EXPECT_TRUE(isValidArtifactRequest(artifact));
    artifact.fileSize = 1;
    EXPECT_FALSE(isValidArtifactRequest(artifact));
    artifact.kind = 1;
    artifact.fileSize = 128;
    setPath(artifact.path, artifact.pathLength, "g");
    EXPECT_TRUE(isValidArtifactRequest(artifact));
}

TEST(PreparedAudioChannelRecords, AnswerRules) {
    PreparedGraphStatus status = playingStatus(1);
    EXPECT_TRUE(isValidGraphStatus(status));
    // Latency and sample rate may both be zero, but a latency of 1 frame with a rate of 0 is
    // refused, since frames cannot be turned into time without a rate.
    status.latencyFrames = 0;
    status.sampleRate = 0;
    EXPECT_TRUE(isValidGraphStatus(status));
    status.latencyFrames = 1;
    EXPECT_FALSE(isValidGraphStatus(status));
    // Status 4 answers that there is no graph, so the record has no graph id, and a gain is
    // refused as well.
    PreparedGraphStatus none;
    none.requestGeneration = 1;
    none.ownerToken = 9;
    none.status = 4;
    EXPECT_TRUE(isValidGraphStatus(none));
    none.setGain(0.5f);
    EXPECT_FALSE(isValidGraphStatus(none));
    // The record is rebuilt because the previous step left it invalid. The negative gain is then
    // stored directly, without going through setGain.
    status = playingStatus(1);
    status.gain = -1.0f;
    EXPECT_FALSE(isValidGraphStatus(status));
    // A gain of 1 is stored as 0, and effectiveGain turns 0 back into 1. A zeroed record therefore
    // means unchanged volume and not silence, so code that needs the gain must not read the field
    // itself. Infinity also ends up as 1.
    status.setGain(1.0f);
    EXPECT_EQ(status.gain, 0.0f);
    EXPECT_EQ(status.effectiveGain(), 1.0f);
    status.setGain(std::numeric_limits<float>::infinity());
    EXPECT_EQ(status.effectiveGain(), 1.0f);
    status.setGain(0.5f);
    EXPECT_EQ(status.effectiveGain(), 0.5f);

    // The gains section takes up about 82 KB of the block, so the record is kept on the heap and
    // not on the stack.
    auto gains = std::make_unique<PreparedAudioGainsRecord>();
    gains->graphId[0] = 1;
    // All 4096 entries are in use here, and this is the largest count that is accepted: 4097 is
    // refused below.
    gains->count = 4096;
    for (auto& entry : gains->entries) entry.sourceKey[0] = 1;
    EXPECT_TRUE(isValidGains(*gains));
    gains->count = 4097;
    EXPECT_FALSE(isValidGains(*gains));
    // The count returns to a valid value that still includes entry 1, so the NaN lies in the
    // counted part and is the only reason for the refusal.
    gains->count = 2;
    gains->entries[1].gain = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(isValidGains(*gains));

    PreparedArtifactStatus artifact;
    // An answer of zeros is valid and stands for no request yet. State 2, by contrast, has to name
    // its request and artifact.
    EXPECT_TRUE(isValidArtifactStatus(artifact));
    artifact.state = 2;
    artifact.requestGeneration = 1;
    artifact.artifactId[0] = 1;
    EXPECT_FALSE(isValidArtifactStatus(artifact));  // ready needs a handle
    artifact.handle = 5;
    EXPECT_TRUE(isValidArtifactStatus(artifact));

    auto entries = std::make_unique<PreparedGraphEntries>();
    entries->count = 1;
    entries->entries[0] = {1, 0, PreparedId{1}, 1, 0};
    EXPECT_TRUE(isValidGraphEntries(*entries));
    entries->entries[1].value = 1;  // beyond the count: must be zero
    EXPECT_FALSE(isValidGraphEntries(*entries));

    PreparedAudioMemoryRecord memory;
    memory.budgetBytes = 1;
    memory.streamState = kPreparedStreamRunning;
    memory.processId = 42;
    memory.count = 1;
    memory.entries[0].graphId[0] = 1;
    memory.entries[0].flags = 4;
    memory.entries[0].chargedBytes = 100;
    memory.unlistedCount = 2;
    memory.unlistedCharged = 50;
    // The total must equal the listed plus the unlisted charges: 100 + 50 = 150. A total of 149 is
    // refused, so a writer has to update all three together.
    memory.chargedTotal = 150;
    EXPECT_TRUE(isValidMemoryRecord(memory));
    memory.chargedTotal = 149;
    EXPECT_FALSE(isValidMemoryRecord(memory));
    // The correct total is restored first, so the refusals that follow come from the flags. Bit 8
    // is not a known flag, and 3 lacks bit 4 while the entry still charges 100 bytes.
    memory.chargedTotal = 150;
    memory.entries[0].flags = 8;
    EXPECT_FALSE(isValidMemoryRecord(memory));
    memory.entries[0].flags = 3;  // not in the cache, yet charged
    EXPECT_FALSE(isValidMemoryRecord(memory));
}

TEST(PreparedAudioChannelOperations, GenerationsAndReadResults) {
    Channel c;
    PreparedGraphRequest request = graphRequest();
    std::uint64_t generation = 0;
    ASSERT_TRUE(c.channel.writeGraphRequest(request, generation));
    EXPECT_EQ(generation, 1u);
    ASSERT_TRUE(c.channel.writeGraphRequest(request, generation));
    EXPECT_EQ(generation, 2u);
    // A write moves the sequence by two, to odd while it is under way and to even when it is
    // complete. Two writes from 0 give 4, while the generation rises by only one for each.
    EXPECT_EQ(c.block().graphRequestSequence, 4u);

    PreparedGraphRequest read;
    // A marker value that the stored request does not have. It shows below that a read without a
    // newer generation leaves the caller's record alone.
    read.ownerToken = 1234;
    EXPECT_EQ(c.channel.readGraphRequest(2, read), PreparedAudioControlReadResult::NotNewer);
    EXPECT_EQ(read.ownerToken, 1234u);  // untouched
    // The argument is the generation the reader already knows. The block holds generation 2, so
    // knowing 2 gives NotNewer and knowing 1 gives a read.
    ASSERT_EQ(c.channel.readGraphRequest(1, read), PreparedAudioControlReadResult::Read);
    EXPECT_EQ(read.generation, 2u);

    c.block().graphRequestSequence = 5;  // a writer died inside its write
    EXPECT_EQ(c.channel.readGraphRequest(0, read), PreparedAudioControlReadResult::Busy);
    // A writer takes over from one that died: 5 is raised to the even 6, becomes 7 during the
    // write and ends at 8. Readers report Busy until such a write completes.
    ASSERT_TRUE(c.channel.writeGraphRequest(request, generation));
    EXPECT_EQ(c.block().graphRequestSequence, 8u);
    EXPECT_EQ(c.channel.readGraphRequest(0, read), PreparedAudioControlReadResult::Read);

    // The next generation would wrap to 0, which readers would take for an old one, so the write
    // is refused.
    c.block().graphRequest.generation = std::numeric_limits<std::uint64_t>::max();
    EXPECT_FALSE(c.channel.writeGraphRequest(request, generation));
    PreparedGraphRequest invalid = graphRequest();
    invalid.graphId.fill(0);
    EXPECT_FALSE(c.channel.writeGraphRequest(invalid, generation));

    EXPECT_TRUE(c.channel.writeChannelState(1));
    PreparedAudioChannelState state;
    EXPECT_EQ(c.channel.readChannelState(0, state), PreparedAudioControlReadResult::Read);
    EXPECT_EQ(state.value, 1u);
    EXPECT_EQ(c.channel.readChannelState(1, state), PreparedAudioControlReadResult::NotNewer);
    // A byte that is no state is neither written nor read: the section stays as it was.
    const std::uint32_t sequence = c.block().channelStateSequence;
    EXPECT_FALSE(c.channel.writeChannelState(2));
    EXPECT_EQ(c.block().channelStateSequence, sequence);
    EXPECT_EQ(c.channel.readChannelState(1, state), PreparedAudioControlReadResult::NotNewer);
    EXPECT_EQ(c.channel.readChannelState(0, state), PreparedAudioControlReadResult::Read);
    EXPECT_EQ(state.value, 1u);
    // One a writer could not refuse is refused by the reader.
    c.block().channelState.value = 2;
    EXPECT_EQ(c.channel.readChannelState(0, state), PreparedAudioControlReadResult::Invalid);

    // A torn copy of an answer is never handed over; the writer's generation limit holds.
    c.block().channelState.changeCounter = std::numeric_limits<std::uint64_t>::max();
    // This refusal comes after the section was claimed, unlike that of the invalid byte above,
    // which left the sequence alone. The sequence goes to odd and on to the next even value, hence
    // plus 2. Leaving it odd would keep readers at Busy.
    const std::uint32_t before = c.block().channelStateSequence;
    EXPECT_FALSE(c.channel.writeChannelState(0));
    EXPECT_EQ(c.block().channelStateSequence, before + 2);
}

TEST(PreparedAudioChannelOperations, GraphLatency) {
    PreparedGraphRequest request = graphRequest();
    request.generation = 3;
    struct Case {
        const char* name;
        PreparedGraphStatus status;
        std::uint32_t code;
    };
    // The default generation 3 is that of the request, so a case differs only in its status unless
    // it passes another generation.
    auto with = [](std::uint32_t value, std::uint64_t generation = 3) {
        PreparedGraphStatus s = playingStatus(generation);
        s.status = value;
        return s;
    };
    // An answer counts only for the generation that was asked for: status 2 gives code 3 for
    // generation 3, but with generation 2 it gives code 1, the same as a graph that is still
    // loading.
    const Case cases[] = {
        {"playing", with(2), 3}, {"newly loaded", with(6), 3}, {"silent", with(5), 2},
        {"loading", with(1), 1}, {"failed", with(3), 1},       {"stale answer", with(2, 2), 1},
        {"no graph", with(4), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(graphLatency(c.status, request).code, c.code) << c.name;
    EXPECT_EQ(graphLatency(with(2), request).latencyFrames, 480u);
    // A request for no graph decides the result before the answer is looked at, so even a playing
    // status gives code 0.
    request.kind = 0;
    EXPECT_EQ(graphLatency(with(2), request).code, 0u);
}

TEST(PreparedAudioChannelFuzz, HostileBlocksAreNeverReadPastNorAccepted) {
    // The fixed seed makes every run damage the same bytes, so a failure can be repeated.
    std::mt19937_64 random(101144);
    auto gains = std::make_unique<PreparedAudioGainsRecord>();
    auto entries = std::make_unique<PreparedGraphEntries>();
    int accepted = 0;
    for (int round = 0; round < 200; ++round) {
        // Each round damages a new block, so that the damage does not add up over the rounds.
        Channel c;
        // Between 1 and 512 bytes are overwritten at random places, and a place can be hit twice.
        const int flips = 1 + static_cast<int>(random() % 512);
        for (int i = 0; i < flips; ++i) c.bytes[random() % c.bytes.size()] = static_cast<std::uint8_t>(random());
        // Every fourth round is damaged far more densely: one byte in each step of 1 to 64 bytes,
        // about 3000 over the whole block, so every section is hit.
        if (round % 4 == 0)
            for (std::size_t at = 0; at < c.bytes.size(); at += 1 + random() % 64)
                c.bytes[at] = static_cast<std::uint8_t>(random());
        PreparedGraphRequest request;
        PreparedPresentationRequest presentation;
        PreparedArtifactRequest artifact;
        PreparedGraphStatus status;
        PreparedArtifactStatus artifactStatus;
        PreparedAudioMemoryRecord memory;
        PreparedAudioChannelState state;
        using R = PreparedAudioControlReadResult;
        // A reader may refuse a damaged block with any other result. What it does hand over must
        // pass the same validator that the record tests use. Only graph requests are counted as
        // accepted.
        if (c.channel.readGraphRequest(0, request) == R::Read) {
            ++accepted;
            EXPECT_TRUE(isValidGraphRequest(request));
        }
        if (c.channel.readGraphStatus(status) == R::Read) {
            EXPECT_TRUE(isValidGraphStatus(status));
        }
        if (c.channel.readGains(0, *gains) == R::Read) {
            EXPECT_TRUE(isValidGains(*gains));
        }
        if (c.channel.readGraphEntries(*entries) == R::Read) {
            EXPECT_TRUE(isValidGraphEntries(*entries));
        }
        if (c.channel.readMemoryRecord(memory) == R::Read) {
            EXPECT_TRUE(isValidMemoryRecord(memory));
        }
        // The state has no validator to call here, so its range is checked directly: 0 and 1 are
        // the only values a reader may return.
        if (c.channel.readChannelState(0, state) == R::Read) {
            EXPECT_LE(state.value, 1u);
        }
        (void)c.channel.readPresentationRequest(0, presentation);
        (void)c.channel.readArtifactRequest(0, artifact);
        (void)c.channel.readArtifactStatus(artifactStatus);
    }
    // Mutated fresh blocks mostly keep a zero request, which is invalid (owner 0): nothing taken.
    EXPECT_EQ(accepted, 0);
}
