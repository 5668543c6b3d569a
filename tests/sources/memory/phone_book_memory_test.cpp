// The memory one phone book takes while it is indexed, counted by replacing the allocation
// functions of this program: a phone book of a million measurements (9.9 MB) once took 2.3 GB.
#include "graph_databases/graph_indexing.hpp"
#include "graph_databases/phone_book_reading.hpp"

#include <string>

#include <gtest/gtest.h>

#include "held_bytes_counter.hpp"

namespace phone_book_memory_cases {

using zemb::testing::heldBytes;
using zemb::testing::peakBytes;

// The most the index may hold at once beyond the text it reads, as a multiple of that text.
constexpr std::size_t kMultiple = 4;

// Two shapes of a million measurements: one phone listing every file, and many brands of many
// phones. Either is read up to the catalog's bound, in a few times the text's own size.
TEST(PhoneBookMemory, AMillionEntriesStayWithinASmallMultipleOfTheText) {
    struct Case {
        const char* name;
        std::string text;
    };
    std::string onePhone = R"([{"name":"Brand","phones":[{"name":"Model","file":[)";
    for (int i = 0; i < 1000000; ++i) onePhone += (i ? ",\"" : "\"") + std::to_string(1000000 + i) + "\"";
    onePhone += "]}]}]";
    std::string manyBrands = "[";
    for (int b = 0; b < 1000; ++b) {
        manyBrands += (b ? ",{\"name\":\"B" : "{\"name\":\"B") + std::to_string(b) + "\",\"phones\":[";
        for (int p = 0; p < 1000; ++p) manyBrands += (p ? ",{\"file\":\"" : "{\"file\":\"") + std::to_string(p) + "\"}";
        manyBrands += "]}";
    }
    manyBrands += "]";
    Case cases[] = {{"one phone of a million files", std::move(onePhone)},
                    {"a thousand brands of a thousand phones", std::move(manyBrands)}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = heldBytes.load();
        peakBytes = before;
        zemb::SourceCatalog catalog;
        zemb::parsePhoneBook(catalog, "https://example.org/g/", c.text, "");
        const std::size_t used = peakBytes.load() - before;
        EXPECT_LE(used, kMultiple * c.text.size()) << used << " bytes for a text of " << c.text.size();
        EXPECT_EQ(catalog.error, "");
        EXPECT_EQ(catalog.entries.size(), zemb::kMaxCatalogEntries);
        ASSERT_FALSE(catalog.notes.empty());
        EXPECT_EQ(catalog.notes.back(), "The phone book lists more than 50000 measurements; only the first 50000 were read.");
    }
}

}  // namespace phone_book_memory_cases
