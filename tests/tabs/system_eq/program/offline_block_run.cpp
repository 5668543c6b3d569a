#include "offline_block_run.hpp"

#include <fstream>
#include <memory>

#include "apo_sandbox.hpp"

namespace zemb::test {

namespace {

struct OfflineOfTheEngineTests : ApoSandboxTest {
    using ApoSandboxTest::largestDifference;
    using ApoSandboxTest::offlineRun;
};

std::unique_ptr<tallomir::windows::RuntimeControlBlock> readBlock(const std::filesystem::path& runtimeFile) {
    auto block = std::make_unique<tallomir::windows::RuntimeControlBlock>();
    std::ifstream in(runtimeFile, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(block.get()), sizeof(tallomir::windows::RuntimeControlBlock))) return nullptr;
    return block;
}

}  // namespace

std::optional<PublishedBlock> readPublishedBlock(const std::filesystem::path& runtimeFile) {
    const auto block = readBlock(runtimeFile);
    if (!block) return std::nullopt;
    return PublishedBlock{block->sequence, block->enabled, block->bandCount, block->transitionMs};
}

std::vector<float> offlineRunOfPublishedBlock(const std::filesystem::path& runtimeFile, const std::vector<float>& input) {
    const auto block = readBlock(runtimeFile);
    return block ? OfflineOfTheEngineTests::offlineRun(*block, input) : std::vector<float>{};
}

double largestSampleDifference(const std::vector<float>& a, const std::vector<float>& b) {
    return OfflineOfTheEngineTests::largestDifference(a, b);
}

}  // namespace zemb::test
