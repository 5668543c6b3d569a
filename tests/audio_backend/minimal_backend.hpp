#pragma once
// A backend that answers only what every backend must, neutrally, so that a test's fake
// overrides just the operations it scripts.
#include "audio_backend/audio_backend.hpp"

namespace zemb::test {

class MinimalBackend : public AudioBackend {
public:
    bool canConfigureEndpoints() override { return false; }
    bool supportsOptionalFeature() override { return false; }
    bool isApoPackageInstalled() override { return true; }
    bool isOutputActive(const std::string&) override { return false; }
    std::string describeOutputStatus(const std::string&) override { return {}; }
    std::vector<AudioEndpointEntry> listOutputEndpoints() override { return {}; }
    bool publishOutputRuntime(const std::string&, const Profile&, const Preset*, bool,
                              const SystemEqEffects&) override {
        return true;
    }
    bool publishOutputBypass(const std::string&) override { return true; }
};

}  // namespace zemb::test
