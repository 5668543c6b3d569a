#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "storage/location_paths.hpp"
#include "storage/response_reference.hpp"
#include "storage/timestamped_id.hpp"

namespace zemb::storage {
namespace {

TEST(NormalizedLocation, RemovesTrailingSeparatorsAndKeepsBareRoot) {
    EXPECT_EQ(normalizedLocation("/Data/Music/"), std::filesystem::path("/Data/Music"));
    EXPECT_EQ(normalizedLocation("/Data/./Music//"), std::filesystem::path("/Data/Music"));
    EXPECT_EQ(normalizedLocation("/"), std::filesystem::path("/"));
}

TEST(IsSameOrInside, ComparesWholeElementsIgnoringCase) {
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    };
    const Case cases[] = {
        {"/Data", "/Data", true},        {"/data/zembroline/", "/Data/ZEMBROLINE", true},
        {"/Data/Music", "/Data", true},  {"/Data", "/Data/Music", false},
        {"/Database", "/Data", false},   {"/Data/Zemb", "/Data/Zembroline", false},
        {"/Other/Data", "/Data", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isSameOrInside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
    EXPECT_TRUE(locationsOverlap("/Data", "/Data/Music"));
    EXPECT_TRUE(locationsOverlap("/Data/Music", "/Data"));
}

TEST(IsAtOrUnder, DecidesOnKeysWithoutDiskAccess) {
    EXPECT_TRUE(isAtOrUnder("/Old/Equalizer/a.json", "/old"));
    EXPECT_TRUE(isAtOrUnder("/OLD/", "/old"));
    EXPECT_FALSE(isAtOrUnder("/Older/a.json", "/Old"));
    EXPECT_EQ(locationKey("/Old/Equalizer/"), "/old/equalizer");
}

TEST(TimestampedId, HasPrefixAndMicroseconds) {
    const std::string id = makeTimestampedId("preset");
    ASSERT_TRUE(id.starts_with("preset_"));
    const std::string digits = id.substr(7);
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    // Microseconds since 1970 have had 16 digits since 2001.
    EXPECT_EQ(digits.size(), 16u);
}

TEST(TimestampedId, NeverRepeatsWithinOneProcessEvenInOneMicrosecond) {
    std::vector<std::vector<std::string>> perThread(4);
    std::vector<std::thread> threads;
    for (auto& ids : perThread)
        threads.emplace_back([&ids] {
            for (int i = 0; i < 2000; ++i) ids.push_back(makeTimestampedId("x"));
        });
    for (auto& t : threads) t.join();
    std::set<std::string> unique;
    for (const auto& ids : perThread) unique.insert(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), 8000u);
}

TEST(ResponseReference, AcceptsOnlyTheTwoMemberDocument) {
    using nlohmann::json;
    EXPECT_TRUE(isValidResponseReference(json{{"schema", 1}, {"response", "Hall.wav"}}));
    EXPECT_TRUE(isValidResponseReference(json{{"schema", 1.0}, {"response", std::string(120, 'a')}}));
    const json refused[] = {
        json{{"schema", 1}, {"response", std::string(121, 'a')}},
        json{{"schema", 1}, {"response", ""}},
        json{{"schema", 1}, {"response", ".hidden.wav"}},
        json{{"schema", 1}, {"response", "a/b.wav"}},
        json{{"schema", 1}, {"response", "a:b.wav"}},
        json{{"schema", 2}, {"response", "a.wav"}},
        json{{"schema", "1"}, {"response", "a.wav"}},
        json{{"schema", 1}, {"response", "a.wav"}, {"extra", true}},
        json{{"schema", 1}, {"response", 5}},
        json::array(),
    };
    for (const json& value : refused) EXPECT_FALSE(isValidResponseReference(value)) << value.dump();
}

}  // namespace
}  // namespace zemb::storage
