// The endpoint plan store: whole-file compare-and-swap, the plan record and its legacy form,
// plan files of the wrong size.
#include "tallomir/windows/endpoint_plan_store.hpp"
#include "tallomir/windows/machine_data_folder.hpp"

#include "platform/files.hpp"
#include "platform/security.hpp"
#include "runtime_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace tallomir::windows;

namespace endpoint_plan_store_test_cases {
namespace {

using PlanStoreTest = zemb::test::RuntimeRootTest;
using Bytes = std::vector<std::uint8_t>;

const std::string kEndpoint = "{0.0.0.00000000}.{abc}";
const ClassId kVendor = *parseClassId("{11111111-2222-3333-4444-555555555555}");

// Copies the characters without a terminating NUL, so "one" is exactly three bytes.
Bytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Goes around the store and its checks to plant files that writeEndpointPlan would refuse. The
// folder is created first because a test may call this before the store has written anything.
void writeRaw(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(platform::replaceFileAtomically(path, std::string(bytes.begin(), bytes.end())).ok());
}

}  // namespace

TEST_F(PlanStoreTest, PlansRoundTripAndWrongRecordsAreInvalid) {
    EXPECT_EQ(readEndpointPlan(kEndpoint).status, PlanStoreStatus::Absent);
    const EndpointPlanRecord plan = makeEndpointPlan(kEndpoint, 77, kVendor);
    ASSERT_EQ(writeEndpointPlan(kEndpoint, plan), PlanStoreStatus::Done);
    const auto read = readEndpointPlan(kEndpoint);
    ASSERT_EQ(read.status, PlanStoreStatus::Done);
    EXPECT_EQ(read.record, plan);
    // The empty root selects the machine data folder, as the next check shows.
    const auto path = *endpointPlanPath(kEndpoint, {}, kPlanExtension);
    EXPECT_EQ(path.parent_path(), machineDataDirectory() / "endpoint-plans");
    // Sixteen characters of name plus a four-character extension that includes the dot.
    EXPECT_EQ(path.filename().string().size(), 16u + 4u);
    // This entry allows generic read to authenticated users, so a reader needs no administrator
    // rights.
    EXPECT_NE(platform::printSddl(*platform::fileSecurity(path)).find("(A;;GR;;;AU)"), std::string::npos);

    EndpointPlanRecord childless = plan;
    childless.childClassId = ClassId{};
    // The checksum is computed again after the change, so the empty class is the only thing left
    // to reject.
    childless.checksum = endpointPlanChecksum(childless);
    EXPECT_FALSE(isValidEndpointPlan(childless, endpointHash(kEndpoint)));  // hosts a child without a class
    EXPECT_EQ(writeEndpointPlan(kEndpoint, childless), PlanStoreStatus::Invalid);
    // The plan carries the hash of its own endpoint and can't be filed under another one.
    EXPECT_EQ(writeEndpointPlan("{other}", plan), PlanStoreStatus::Invalid);  // another endpoint's hash

    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes planBytes(64);
    std::memcpy(planBytes.data(), &plan, 64);
    Bytes flipped = planBytes;
    // Flips one bit and leaves the stored checksum alone, so the size is right and only the
    // checksum disagrees.
    flipped[20] ^= 1;
    // The 63 and 65 byte files sit one byte to either side of the 64-byte record, so neither a
    // short read nor a trailing byte is tolerated.
    const Case invalid[] = {
        {"empty", {}},
        {"63 bytes", Bytes(planBytes.begin(), planBytes.end() - 1)},
        {"65 bytes", [&] {
             Bytes b = planBytes;
             b.push_back(0);
             return b;
         }()},
        {"checksum", flipped},
        {"4097 bytes", Bytes(4097, 0)},
    };
    for (const Case& c : invalid) {
        writeRaw(path, c.bytes);
        EXPECT_EQ(readEndpointPlan(kEndpoint).status, PlanStoreStatus::Invalid) << c.name;
    }
}

TEST_F(PlanStoreTest, LegacyPlansReadAsVersionTwo) {
    // Lays out the 72-byte form by hand: the endpoint hash at 8, the stamp at 24, the class at 40
    // to 55 and the checksum at 56 to 63. Bytes not set stay zero.
    Bytes legacy(72, 0);
    std::memcpy(legacy.data(), "EQCP", 4);
    legacy[4] = 1;
    legacy[6] = 72;
    const std::uint64_t hash = endpointHash(kEndpoint);
    std::memcpy(legacy.data() + 8, &hash, 8);
    const std::uint64_t stamp = 5;
    std::memcpy(legacy.data() + 24, &stamp, 8);
    legacy[36] = 1;
    std::memcpy(legacy.data() + 40, kVendor.data(), 16);
    // The legacy checksum: FNV-1a 64 over the 72 bytes with its own field as zero.
    std::uint64_t checksum = 14695981039346656037ull;
    // Has to run after the other fields are filled and before the checksum is copied in, because
    // bytes 56 to 63 count as zero.
    for (std::uint8_t byte : legacy) {
        checksum ^= byte;
        checksum *= 1099511628211ull;
    }
    std::memcpy(legacy.data() + 56, &checksum, 8);
    const auto path = *endpointPlanPath(kEndpoint, {}, kPlanExtension);
    writeRaw(path, legacy);
    const auto read = readEndpointPlan(kEndpoint);
    ASSERT_EQ(read.status, PlanStoreStatus::Done);
    // The stamp 5 and the class come back as the same record that makeEndpointPlan builds from
    // them.
    EXPECT_EQ(read.record, makeEndpointPlan(kEndpoint, 5, kVendor));
    EXPECT_EQ(std::filesystem::file_size(path), 72u);  // not rewritten
    // The changed byte lies behind the checksum field but is covered by it, so the stored checksum
    // no longer matches.
    legacy[64] = 1;
    writeRaw(path, legacy);
    EXPECT_EQ(readEndpointPlan(kEndpoint).status, PlanStoreStatus::Invalid);
}

TEST_F(PlanStoreTest, CompareAndSwapOfWholeFiles) {
    const auto root = path("plans");
    const auto ext = kCreatedKeyExtension;
    // Already holding the desired value: done, even when the expected value differs.
    EXPECT_EQ(replacePlanFile(kEndpoint, bytesOf("x"), std::nullopt, root, true, ext), PlanStoreStatus::Done);
    // nullopt as the expected value means the file must not exist yet; as the desired value it
    // means the file is to be removed.
    EXPECT_EQ(replacePlanFile(kEndpoint, std::nullopt, bytesOf("one"), root, true, ext), PlanStoreStatus::Done);
    EXPECT_EQ(replacePlanFile(kEndpoint, bytesOf("zzz"), bytesOf("one"), root, true, ext), PlanStoreStatus::Done);
    // The file holds "one", which is neither the expected absence nor the desired "two". The
    // conflict leaves it untouched, and the next swap from "one" succeeds only because of that.
    EXPECT_EQ(replacePlanFile(kEndpoint, std::nullopt, bytesOf("two"), root, true, ext), PlanStoreStatus::Conflict);
    EXPECT_EQ(replacePlanFile(kEndpoint, bytesOf("one"), bytesOf("two"), root, true, ext), PlanStoreStatus::Done);
    EXPECT_EQ(readPlanFile(kEndpoint, root, ext).bytes, bytesOf("two"));
    EXPECT_EQ(replacePlanFile(kEndpoint, bytesOf("two"), std::nullopt, root, true, ext), PlanStoreStatus::Done);
    EXPECT_EQ(readPlanFile(kEndpoint, root, ext).status, PlanStoreStatus::Absent);
    // Content of 4097 bytes is refused on writing, just as a plan file of that size is on reading.
    EXPECT_EQ(replacePlanFile(kEndpoint, std::nullopt, Bytes(4097, 1), root, true, ext), PlanStoreStatus::Invalid);
    EXPECT_EQ(replacePlanFile("", std::nullopt, bytesOf("x"), root, true, ext), PlanStoreStatus::Invalid);
    // A temporary file left behind by any of the swaps would show up here with another extension.
    for (const auto& entry : std::filesystem::directory_iterator(root))
        EXPECT_EQ(entry.path().extension(), ".created-key") << entry.path();
}
}  // namespace endpoint_plan_store_test_cases
