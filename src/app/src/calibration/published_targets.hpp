#pragma once
// The maker's own target curves: a numbered set published through a signed target
// index, held by a process-wide store and kept in a cache file so that it is there
// at the next start without a network.

#include "sources/source_identity.hpp"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

struct PublishedTarget {
    std::string id;  // [a-z0-9][a-z0-9._-]{0,127}
    std::string name;
    std::string version;
    std::string updatedUtc;
    RigFamily rig = RigFamily::Unknown;
    DeviceKind category = DeviceKind::Unknown;
    std::vector<float> freqsHz;
    std::vector<float> spl;
};

struct PublishedTargets {
    std::uint64_t sequence = 0;
    std::vector<PublishedTarget> targets;  // at most 256, ids and names unique
};

class PublishedTargetsStore {
public:
    PublishedTargetsStore();
    static PublishedTargetsStore& instance();

    std::shared_ptr<const PublishedTargets> current() const;
    std::uint64_t revision() const { return revision_.load(); }
    // Rewrites the cache file (when one is set) first; on failure the set is dropped.
    bool install(PublishedTargets targets, std::string& error);
    // False only when the cache file exists and cannot be used.
    bool loadCache(const std::filesystem::path& cachePath, std::string& error);

private:
    mutable std::mutex lock_;
    std::shared_ptr<const PublishedTargets> current_;
    std::filesystem::path cachePath_;
    std::atomic<std::uint64_t> revision_{1};
};

bool loadPublishedTargetsCache(PublishedTargetsStore& store, const std::filesystem::path& cachePath,
                               std::string& error);
bool parsePublishedTargets(std::string_view text, PublishedTargets& out, std::string& error);
bool readPublishedTarget(const nlohmann::json& value, PublishedTarget& out, std::string& error);
bool readFloatArray(const nlohmann::json& value, std::vector<float>& out);
nlohmann::json writePublishedTargets(const PublishedTargets& targets);
// "1 target", "0 targets", "2 targets".
std::string targetCountText(std::size_t count);

}  // namespace zemb
