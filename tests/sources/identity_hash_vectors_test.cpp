// Identities are hashes of the JSON library's compact text, so a change in how the library
// prints (key order, float form, escapes) would silently change every stored identity. These
// vectors pin the text and its hash; the hashes were computed independently of this code.
#include "sources/calibration_model.hpp"
#include "sources/json_numbers.hpp"
#include "sources/source_identity.hpp"
#include "sources/source_records.hpp"

#include <gtest/gtest.h>

namespace zemb {
namespace {

TEST(IdentityHashVectors, CompactDumpPrintsFloatsKeysAndEscapesAsPinned) {
    EXPECT_EQ(floatsToJson({0.1f, 20.0f, -1.5f}).dump(), "[0.10000000149011612,20.0,-1.5]");
    nlohmann::json object;
    object["z"] = nullptr;
    object["c"] = true;
    object["b"] = nlohmann::json::array({1, -2.5e-05, 1e20});
    object["a"] = "x\"y\\\x01\xc3\xa9";
    const std::string text = object.dump();
    EXPECT_EQ(text, "{\"a\":\"x\\\"y\\\\\\u0001\xc3\xa9\",\"b\":[1,-2.5e-05,1e+20],\"c\":true,\"z\":null}");
    EXPECT_EQ(fnv1a64Hex(text), "5e68ef16ef019170");
}

TEST(IdentityHashVectors, ModelAndNativeCalibrationIdentities) {
    CalibrationModel model;
    model.sourceUrl = "https://a.example/";
    model.referenceUrl = "https://b.example/";
    model.freqsHz = {20.0f, 1000.0f};
    model.correctionDb = {0.1f, -1.5f};
    nlohmann::json written = writeCalibrationModel(model);
    written.erase("id");
    EXPECT_EQ(
        written.dump(),
        "{\"accepted\":false,\"bands\":[],\"category\":\"Unknown\",\"coefficients\":[],\"correctedRmse\":0.0,"
        "\"correctionDb\":[0.10000000149011612,-1.5],\"devices\":[],\"driver\":\"Unknown\","
        "\"freqsHz\":[20.0,1000.0],\"frequencyEnabled\":[],\"meanRmse\":0.0,\"method\":\"robust average\","
        "\"pairCount\":0,\"rawRmse\":0.0,\"reason\":\"\",\"referenceCatalogId\":\"\",\"referenceRig\":\"Unknown\","
        "\"referenceUrl\":\"https://b.example/\",\"regressionRmse\":0.0,\"revision\":1,\"robustRmse\":0.0,"
        "\"sourceCatalogId\":\"\",\"sourceRig\":\"Unknown\",\"sourceUrl\":\"https://a.example/\","
        "\"supportMaxDb\":[],\"supportMinDb\":[]}");
    EXPECT_EQ(model.identity(), "calibration:646731ae27fa46d8");

    SourceRecord record;
    record.nativeCalibrationHz = {20.0f, 1000.0f};
    record.nativeCalibrationDb = {0.1f, -1.5f};
    // ["linear-Hz-endpoint-clamp-v1",[20.0,1000.0],[0.10000000149011612,-1.5]]
    EXPECT_EQ(nativeCalibrationIdentityOf(record), "3e2082812dd68113");
}

}  // namespace
}  // namespace zemb
