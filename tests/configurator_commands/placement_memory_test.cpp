// Placement records: the text read back, the refusals of a damaged record, and the match with
// the endpoint's current driver and Windows build.
#include "configurator/endpoint_auto_configuration.hpp"
#include "configurator/placement_memory.hpp"

#include <gtest/gtest.h>

using namespace tallomir::windows;

namespace {

// A record is written as four lines, read back field by field, then compared with an inspection of
// the endpoint. The slot is stored by its label, so kSlotCMFX becomes "mfx-composite", and the
// build as plain decimal.
TEST(PlacementMemory, RecordsAreReadStrictlyAndMatchOnlyTheSameDriverAndBuild) {
    const PlacementRecord record{kSlotCMFX, 22631, "Realtek 6.0.9"};
    const std::string text = writePlacementRecord(record);
    EXPECT_EQ(text, "tallomir-placement/v1\nslot=mfx-composite\nwindowsBuild=22631\ndriver=Realtek 6.0.9\n");
    auto read = parsePlacementRecord(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->slot, kSlotCMFX);
    EXPECT_EQ(read->windowsBuild, 22631u);
    EXPECT_EQ(read->driverIdentity, "Realtek 6.0.9");
    // Windows line ends are read too, although the writer ends its lines with a bare line feed.
    EXPECT_TRUE(parsePlacementRecord("tallomir-placement/v1\r\nslot=efx-single\r\nwindowsBuild=1\r\ndriver=d\r\n"));
    // The last line may lack its line end, and 4294967295 is the largest build that fits in 32
    // bits.
    EXPECT_TRUE(parsePlacementRecord("tallomir-placement/v1\nslot=efx-single\nwindowsBuild=4294967295\ndriver=d"));

    // Each text departs from a readable record in one place, so a failure points at one rule.
    // 4294967296 is one past 32 bits and must be refused, not wrapped to 0.
    for (const char* bad : {
             "Tallomir-placement/v1\nslot=efx-single\nwindowsBuild=1\ndriver=d\n",
             "tallomir-placement/v1\nslot=efx-single-child\nwindowsBuild=1\ndriver=d\n",
             "tallomir-placement/v1\nslot=EFX-SINGLE\nwindowsBuild=1\ndriver=d\n",
             "tallomir-placement/v1\nslot=efx-single\nwindowsBuild=0\ndriver=d\n",
             "tallomir-placement/v1\nslot=efx-single\nwindowsBuild=\ndriver=d\n",
             "tallomir-placement/v1\nslot=efx-single\nwindowsBuild=+1\ndriver=d\n",
             "tallomir-placement/v1\nslot=efx-single\nwindowsBuild= 1\ndriver=d\n",
             "tallomir-placement/v1\nslot=efx-single\nwindowsBuild=4294967296\ndriver=d\n",
             "tallomir-placement/v1\nslot=efx-single\nwindowsBuild=1\ndriver=\n",
             "tallomir-placement/v1\nslot=efx-single\nwindowsBuild=1\n",
         }) {
        EXPECT_FALSE(parsePlacementRecord(bad)) << bad;
    }
    EXPECT_FALSE(parsePlacementRecord("tallomir-placement/v1\nslot=efx-single\nwindowsBuild=1\ndriver=" +
                                      std::string(1025, 'd') + "\n"));
    // The writer answers with an empty string for a record the reader would refuse. A line break
    // in the driver would end its line early and break the four-line layout.
    EXPECT_EQ(writePlacementRecord({kSlotSFX, 1, std::string(1025, 'd')}), "");
    EXPECT_EQ(writePlacementRecord({kSlotSFX, 1, "line\nbreak"}), "");
    EXPECT_EQ(writePlacementRecord({kSlotSFX, 0, "d"}), "");

    EndpointInspection inspection;
    inspection.endpointDeviceText = "Realtek 6.0.9";
    inspection.windowsBuild = 22631;
    EXPECT_TRUE(placementMatchesEndpoint(record, inspection));
    inspection.windowsBuild = 26100;  // a Windows update
    EXPECT_FALSE(placementMatchesEndpoint(record, inspection));
    inspection.windowsBuild = 22631;
    // Both driver texts are now empty and the builds agree, yet there is no match: an unknown
    // driver does not count as the same driver.
    inspection.endpointDeviceText.clear();
    EXPECT_FALSE(placementMatchesEndpoint({kSlotCMFX, 22631, ""}, inspection));
}

// A candidate id may carry one "-child" suffix and still names its slot, while the slot line of a
// record refuses that suffix. Case matters in both.
TEST(PlacementMemory, CandidateIdsNameTheirSlot) {
    EXPECT_EQ(parseSlotStorageLabel("sfx-single-child"), kSlotSFX);
    EXPECT_EQ(parseSlotStorageLabel("efx-composite"), kSlotCEFX);
    EXPECT_FALSE(parseSlotStorageLabel("sfx-single-child-child"));
    EXPECT_FALSE(parseSlotStorageLabel("SFX-single"));
    EXPECT_FALSE(parseSlotStorageLabel(""));
}

}  // namespace
