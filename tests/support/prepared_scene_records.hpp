#pragma once
// A listener-scene record as an extension hands it over for prepared audio: 48 kHz, two ears,
// two sources over two input channels (or more) with short random responses, written in the record format and
// ending in its identity.
#include "scene_builders.hpp"

#include <random>

namespace tallomir::windows::test {

inline ListenerScene preparedScene(std::uint32_t seed, double sampleRate = 48000.0, std::uint32_t inputs = 2) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> tap(-0.2, 0.2);
    ListenerScene scene = makeMatrixScene(3, 2, 16);
    scene.sampleRateHz = sampleRate;
    for (auto& source : scene.sources) {
        source.inputWeights.resize(inputs, 0.125);
        for (auto& response : source.responses)
            for (double& t : response) t = tap(random);
    }
    fillMatrixSummary(scene, 0.5);
    return scene;
}

// The first seed from `seed` on (in steps of 1000) whose responses give an unambiguous headroom
// summary the parser accepts: a peak shared by two bins reads back as another summary.
inline std::vector<std::uint8_t> preparedSceneRecord(std::uint32_t seed, double sampleRate = 48000.0,
                                                     std::uint32_t inputs = 2) {
    for (;; seed += 1000) {
        auto record = encodeMatrixRecord(preparedScene(seed, sampleRate, inputs));
        if (parseListenerSceneRecord(record).status == ListenerSceneStatus::Ok) return record;
    }
}

// The identity a record ends in.
inline Id32 recordIdentity(const std::vector<std::uint8_t>& record) {
    Id32 id{};
    std::memcpy(id.data(), record.data() + record.size() - 32, 32);
    return id;
}

}  // namespace tallomir::windows::test
