// One device across databases: the identity and variant keys, and two recorded databases paired.
#include "graph_databases/catalog_pairing.hpp"
#include "graph_databases/device_pairing.hpp"
#include "graph_databases/graph_site_discovery.hpp"
#include "local_https_site.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zemb {
namespace {

CatalogEntry entry(std::string brand, std::string model, std::string fileStem, std::string variantLabel = {}) {
    CatalogEntry e;
    e.brand = std::move(brand);
    e.model = std::move(model);
    e.fileStem = std::move(fileStem);
    e.variantLabel = std::move(variantLabel);
    return e;
}

TEST(DevicePairing, IdentityAndVariantKeys) {
    EXPECT_EQ(normalizeNameText("  Brand-X  (Rev.2)+ "), "brand-x rev 2 +");
    EXPECT_EQ(normalizeNameText("M\xC3\xABssung\tOne"), "m\xC3\xABssung one");

    const struct {
        CatalogEntry entry;
        const char* identity;
        const char* variant;
    } rows[] = {
        {entry("Acme", "Model One", "Acme Model One"), "acme model one", ""},
        {entry("Acme", "ACME Model One", "x"), "acme model one", "x"},
        {entry("", "Model One", "Model One Foam L"), "model one", "foam"},
        {entry("Acme", "Acme2 Pro", "Acme2 Pro"), "acme acme2 pro", ""},
        {entry("Acme", "Model One", "whatever", "Foam Tips"), "acme model one", "foam tips"},
        {entry("Acme", "Model One", "Acme Model One (foam)"), "acme model one", "foam"},
        {entry("Acme", "Model One", "Acme Model One L"), "acme model one", ""},
        {entry("Acme", "Model One", "Acme Model One R2"), "acme model one", ""},
        {entry("", "Model One", "Model One sample 3"), "model one", ""},
        {entry("", "Model One", "Model One sample"), "model one", "sample"},
        {entry("Acme", "Model One", "x", "Stock"), "acme model one", ""},
        {entry("Acme", "Model One", "x", "Standard "), "acme model one", ""},
        {entry("Acme", "Model One", "x", "stock tips"), "acme model one", "stock tips"},
        {entry("Acme", "Model One", "x", "foam l r"), "acme model one", "foam r"},
        {entry("Acme", "x1", "x12 foam"), "acme x1", "2 foam"},
        {entry("Acme", "Model One", "Acme Other Thing L1"), "acme model one", "other thing"},
        {entry("Acme", "Model One", "Acme Acme Model One"), "acme model one", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.entry.fileStem + " / " + row.entry.variantLabel);
        EXPECT_EQ(deviceIdentityOf(row.entry), row.identity);
        EXPECT_EQ(normalizeDeviceName(row.entry), row.variant);
    }
}

SourceCatalog catalogOf(DeviceKind category, std::vector<CatalogEntry> entries, std::string tips = {},
                        std::string pads = {}) {
    SourceCatalog catalog;
    catalog.source.category = category;
    catalog.source.defaultTips = std::move(tips);
    catalog.source.defaultPads = std::move(pads);
    catalog.entries = std::move(entries);
    return catalog;
}

CatalogEntry withDriver(CatalogEntry e, DriverType driver) {
    e.driverType = driver;
    return e;
}

TEST(CatalogPairing, AcceptsRefusesAndCollapsesAsTheTableSays) {
    const CatalogEntry plainL = entry("Acme", "Model One", "Acme Model One L");
    const CatalogEntry plainR = entry("ACME", "Model One", "ACME Model One R");
    const CatalogEntry foam = entry("Acme", "Model One", "Acme Model One", "Foam");
    const std::string mismatch = "Confirm matching IEM/headphone categories before pairing";
    const struct {
        const char* name;
        SourceCatalog first;
        SourceCatalog second;
        std::vector<std::string> notes;
        std::string keptFirstStem;  // empty: no pair
        float weight;
    } rows[] = {
        {"categories differ",
         catalogOf(DeviceKind::Iem, {plainL}),
         catalogOf(DeviceKind::Headphone, {plainR}),
         {mismatch},
         "",
         0},
        {"both unknown",
         catalogOf(DeviceKind::Unknown, {plainL}),
         catalogOf(DeviceKind::Unknown, {plainR}),
         {mismatch},
         "",
         0},
        {"empty catalogs", catalogOf(DeviceKind::Iem, {}), catalogOf(DeviceKind::Iem, {}), {}, "", 0},
        {"plain pair",
         catalogOf(DeviceKind::Iem, {plainL}),
         catalogOf(DeviceKind::Iem, {plainR}),
         {},
         "Acme Model One L",
         0.65f},
        {"named pair ignores tips",
         catalogOf(DeviceKind::Iem, {foam}, "Foam"),
         catalogOf(DeviceKind::Iem, {foam}),
         {},
         "Acme Model One",
         1.0f},
        {"variant mismatch",
         catalogOf(DeviceKind::Iem, {foam}),
         catalogOf(DeviceKind::Iem, {plainR}),
         {"acme model one: variant mismatch (foam / )"},
         "",
         0},
        {"tips declared once",
         catalogOf(DeviceKind::Iem, {plainL}, "Foam"),
         catalogOf(DeviceKind::Iem, {plainR}),
         {"acme model one: source-declared default tips differ or are unknown"},
         "",
         0},
        {"tips equal once normalised",
         catalogOf(DeviceKind::Iem, {plainL}, "Foam"),
         catalogOf(DeviceKind::Iem, {plainR}, " foam "),
         {},
         "Acme Model One L",
         0.65f},
        {"pads differ",
         catalogOf(DeviceKind::Iem, {plainL}, "", "Velour"),
         catalogOf(DeviceKind::Iem, {plainR}, "", "Leather"),
         {"acme model one: source-declared default pads differ or are unknown"},
         "",
         0},
        {"drivers contradict",
         catalogOf(DeviceKind::Iem, {withDriver(plainL, DriverType::Dynamic)}),
         catalogOf(DeviceKind::Iem, {withDriver(plainR, DriverType::Planar)}),
         {"acme model one: incompatible driver declarations"},
         "",
         0},
        {"driver unknown on one side",
         catalogOf(DeviceKind::Iem, {withDriver(plainL, DriverType::Dynamic)}),
         catalogOf(DeviceKind::Iem, {plainR}),
         {},
         "Acme Model One L",
         0.65f},
        {"plain and foam on both sides",
         catalogOf(DeviceKind::Iem, {plainL, foam}),
         catalogOf(DeviceKind::Iem, {plainR, foam}),
         {"acme model one: variant mismatch ( / foam)", "acme model one: variant mismatch (foam / )",
          "acme model one: collapsed 2 repeated/variant candidates"},
         "Acme Model One L",
         0.65f},
        {"shorter file name first",
         catalogOf(DeviceKind::Iem, {entry("Acme", "Model One", "Acme Model One R"), plainL}),
         catalogOf(DeviceKind::Iem, {plainR}),
         {"acme model one: collapsed 2 repeated/variant candidates"},
         "Acme Model One L",
         0.65f},
        {"a text that begins another comes first",
         catalogOf(DeviceKind::Iem, {plainL, entry("Acme", "Model One", "Acme Model One")}),
         catalogOf(DeviceKind::Iem, {plainR}),
         {"acme model one: collapsed 2 repeated/variant candidates"},
         "Acme Model One",
         0.65f},
        {"device in one catalog only",
         catalogOf(DeviceKind::Iem, {plainL}),
         catalogOf(DeviceKind::Iem, {entry("Other", "X", "Other X")}),
         {},
         "",
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const DevicePairing pairing = pairCatalogDevices(row.first, row.second);
        EXPECT_EQ(pairing.notes, row.notes);
        if (row.keptFirstStem.empty()) {
            EXPECT_TRUE(pairing.pairs.empty());
            continue;
        }
        ASSERT_EQ(pairing.pairs.size(), 1u);
        EXPECT_EQ(pairing.pairs[0].firstEntry.fileStem, row.keptFirstStem);
        EXPECT_EQ(pairing.pairs[0].deviceKey, "acme model one");
        EXPECT_EQ(pairing.pairs[0].weight, row.weight);
    }
}

TEST(DevicePairing, TwoRecordedDatabasesMeetOnTheSameKeys) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    const GraphDirectorySettings saved = graphDirectorySettings();
    setGraphDirectorySettings({site->url("/sites/directory.json"), "graphs.example"});
    const TextFetcher fetcher = testing::trustingFetcher(*site);
    const SourceCatalog alpha = indexGraphDatabase(site->url("/sites/alpha/"), fetcher);
    const SourceCatalog omega = indexGraphDatabase(site->url("/sites/omega/"), fetcher);
    setGraphDirectorySettings(saved);
    ASSERT_EQ(alpha.error, "");
    ASSERT_EQ(omega.error, "");

    std::map<std::string, std::vector<std::string>> groups;  // key -> database:file
    for (const auto& [name, catalog] : {std::pair{"alpha", &alpha}, std::pair{"omega", &omega}}) {
        for (const CatalogEntry& e : catalog->entries) {
            groups[deviceIdentityOf(e) + "|" + normalizeDeviceName(e)].push_back(std::string(name) + ":" + e.fileStem);
        }
    }
    EXPECT_EQ(groups["acme one|foam"], (std::vector<std::string>{"alpha:Acme One", "omega:ACME One Foam L"}));
    EXPECT_EQ(groups["acme one|"], (std::vector<std::string>{"omega:ACME One Stock"}));
    EXPECT_EQ(groups["acme one|b"], (std::vector<std::string>{"alpha:Acme One B"}));
    EXPECT_EQ(groups["acme two|"], (std::vector<std::string>{"alpha:Acme Two", "omega:Acme Two sample 2"}));

    SourceCatalog first = alpha;
    SourceCatalog second = omega;
    second.source.category = first.source.category;
    second.source.defaultTips = first.source.defaultTips;
    const DevicePairing pairing = pairCatalogDevices(first, second);
    ASSERT_EQ(pairing.pairs.size(), 2u);
    EXPECT_EQ(pairing.pairs[0].deviceKey, "acme one");
    EXPECT_EQ(pairing.pairs[0].firstEntry.fileStem, "Acme One");
    EXPECT_EQ(pairing.pairs[0].secondEntry.fileStem, "ACME One Foam L");
    EXPECT_EQ(pairing.pairs[0].weight, 1.0f);
    EXPECT_EQ(pairing.pairs[1].deviceKey, "acme two");
    EXPECT_EQ(pairing.pairs[1].weight, 0.65f);
}

}  // namespace
}  // namespace zemb
