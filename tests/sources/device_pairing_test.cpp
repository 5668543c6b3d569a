// One device across databases: the identity and variant keys, and two recorded databases paired.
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

TEST(DevicePairing, TwoRecordedDatabasesMeetOnTheSameKeys) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    const GraphDirectorySettings saved = graphDirectorySettings();
    setGraphDirectorySettings({site->url("/sites/directory.json"), "graphs.example"});
    const TextFetcher fetcher = [site](const TextFetchRequest& request) {
        TextFetchRequest trusted = request;
        trusted.caFile = site->caFile();
        return fetchPublicTextRequest(trusted);
    };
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
}

} // namespace
} // namespace zemb
