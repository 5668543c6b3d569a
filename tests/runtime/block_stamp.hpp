#pragma once
// The block pattern the writer and reader processes of the runtime tests agree on.
#include "tallomir/windows/runtime_control_block.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

namespace zemb::test {

// The writer process stamps every word of these regions with its round number; a reader that
// adopts a copy whose words differ has taken a torn block.
inline void stampBlock(tallomir::windows::RuntimeControlBlock& block, std::uint32_t round) {
    for (auto* sections : {&block.mainSections, &block.leftSections, &block.rightSections})
        for (auto& section : *sections)
            for (float* value : {&section.b0, &section.b1, &section.b2, &section.a1, &section.a2})
                std::memcpy(value, &round, 4);
    block.stageOrder.fill(round);
    block.crossfeed.tailSamples = round;
    block.swapChannels = round;
}

// The round of a stamped copy, or nothing when its words disagree.
inline std::optional<std::uint32_t> stampOf(const tallomir::windows::RuntimeControlBlock& block) {
    std::uint32_t round = block.stageOrder[0];
    auto same = [round](const void* value) { return std::memcmp(value, &round, 4) == 0; };
    for (const auto* sections : {&block.mainSections, &block.leftSections, &block.rightSections})
        for (const auto& section : *sections)
            for (const float* value : {&section.b0, &section.b1, &section.b2, &section.a1, &section.a2})
                if (!same(value)) return std::nullopt;
    for (std::uint32_t word : block.stageOrder)
        if (word != round) return std::nullopt;
    if (block.crossfeed.tailSamples != round || block.swapChannels != round) return std::nullopt;
    return round;
}

}  // namespace zemb::test
