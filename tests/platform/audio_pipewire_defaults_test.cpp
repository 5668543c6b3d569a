// The remembered defaults file lives under the root, where another process may write it: entries
// of the wrong kinds are given nothing back and never end the engine that reads them.
#include "platform/audio_pipewire_defaults.hpp"
#include "platform/state_file.hpp"

#include "temporary_root.hpp"

#include <nlohmann/json.hpp>

#include <fstream>

namespace {

using namespace platform;

class PipeWireDefaultsFile : public TemporaryRootTest {};

TEST_F(PipeWireDefaultsFile, EntriesOfTheWrongKindsAreDroppedAndTheOthersKept) {
    const auto file = root() / "audio" / "pipewire-defaults.json";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << R"({
        "key-a-number": {"key": 5, "previous": "{\"name\":\"speakers\"}"},
        "key-an-object": {"key": {"nested": true}},
        "previous-a-number": {"key": "default.configured.audio.sink", "previous": 7},
        "an-array": [1, 2],
        "a-text": "default.configured.audio.sink",
        "kept-node": {"key": "default.configured.audio.sink", "previous": "{\"name\":\"speakers\"}"}
    })";
    // The session manager configures another node, so nothing is asked of PipeWire.
    PipeWireGraph graph;
    graph.defaults = {{kConfiguredDefaultSinkKey, R"({"name":"headphones"})"}};

    Status status = Status::success();
    ASSERT_NO_THROW(status = restorePipeWireDefaults(graph, {"kept-node"}));
    EXPECT_TRUE(status) << status.message;
    const auto remembered = readStateFile(file, nlohmann::json::object());
    ASSERT_TRUE(remembered);
    EXPECT_EQ(*remembered, nlohmann::json::parse(R"({
        "kept-node": {"key": "default.configured.audio.sink", "previous": "{\"name\":\"speakers\"}"}
    })"));
    EXPECT_TRUE(pipeWireDefaultsRemembered());
}

}  // namespace
