#pragma once
// The audio engine's cache of built prepared graphs, addressed by what they were built from
// and held within a byte budget (the engine passes 256 MiB). Least recently used graphs that
// nothing protects are evicted to make room; evicted graphs are destroyed outside the lock.
//
// Threads: the engine's workers only; one mutex guards everything. The real-time thread never
// calls the cache: it reaches a cached graph through a plain pointer that a worker handed over
// after protecting the entry (a use pin or the current flag), so no eviction can take it.

#include "dsp/graph/prepared_graph_cache_key.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tallomir::windows {

class PreparedAudioGraph;

enum class PreparedAudioGraphCachePriority : std::uint8_t { Prewarm = 0, Active = 1 };

enum class PreparedAudioGraphCacheInsertStatus : std::uint8_t {
    Inserted = 0,
    AlreadyCached = 1,
    InvalidKey = 2,
    NoGraph = 3,
    BadSize = 4,
    NoRoom = 5,
    SizeConflict = 6,
};

struct PreparedAudioGraphCacheEntryInfo {
    PreparedAudioGraphCacheKey key;
    PreparedAudioGraph* graph = nullptr;  // valid only while the entry stays cached
    std::uint64_t bytes = 0;
    std::uint64_t useTick = 0;
    bool current = false;
    bool retained = false;  // a use or prewarm pin is held
    std::uint8_t priority = 0;
    std::uint32_t prewarmPins = 0;
};

struct PreparedAudioGraphCacheInsertResult {
    PreparedAudioGraphCacheInsertStatus status = PreparedAudioGraphCacheInsertStatus::Inserted;
    std::uint64_t usedBytes = 0;
    std::vector<PreparedAudioGraphCacheKey> evictedKeys;  // in eviction order
};

class PreparedAudioGraphCache {
public:
    static constexpr std::uint64_t kDefaultBudgetBytes = 268435456;  // 256 MiB

    explicit PreparedAudioGraphCache(std::uint64_t capacityBytes = kDefaultBudgetBytes);
    ~PreparedAudioGraphCache();
    PreparedAudioGraphCache(const PreparedAudioGraphCache&) = delete;
    PreparedAudioGraphCache& operator=(const PreparedAudioGraphCache&) = delete;

    // ---- Admission ----
    PreparedAudioGraphCacheInsertResult insert(const PreparedAudioGraphCacheKey& key,
                                               std::shared_ptr<PreparedAudioGraph> graph, std::uint64_t bytes,
                                               PreparedAudioGraphCachePriority priority);

    // ---- Lookup (each stamps the entry it finds) ----
    std::optional<PreparedAudioGraphCacheEntryInfo> lookup(const PreparedAudioGraphCacheKey& key);

    // ---- Protection ----
    bool retainUse(const PreparedAudioGraphCacheKey& key);
    bool releaseUse(const PreparedAudioGraphCacheKey& key);
    bool retainPrewarm(const PreparedAudioGraphCacheKey& key);
    bool releasePrewarm(const PreparedAudioGraphCacheKey& key);
    bool setPriority(const PreparedAudioGraphCacheKey& key, PreparedAudioGraphCachePriority priority);
    bool clearCurrent(const PreparedAudioGraphCacheKey& key);

    // ---- Inspection and shutdown ----
    std::vector<PreparedAudioGraphCacheEntryInfo> listEntries() const;  // oldest use first
    std::vector<PreparedAudioGraphCacheKey> clear();
    std::uint64_t capacityBytes() const { return capacityBytes_; }
    std::uint64_t usedBytes() const;
    std::uint64_t entryCount() const;

private:
    struct Entry {
        PreparedAudioGraphCacheKey key;
        std::shared_ptr<PreparedAudioGraph> graph;
        std::uint64_t bytes = 0;
        std::uint64_t useTick = 0;
        bool current = false;
        std::uint8_t priority = 0;
        std::uint32_t usePins = 0;
        std::uint32_t prewarmPins = 0;
    };
    using Map = std::unordered_map<PreparedAudioGraphCacheKey, Entry, PreparedAudioGraphCacheKeyHash,
                                   PreparedAudioGraphCacheKeyEqual>;

    void stamp(Entry& entry) { entry.useTick = nextUseTick_++; }
    static PreparedAudioGraphCacheEntryInfo snapshot(const Entry& entry);
    Entry* find(const PreparedAudioGraphCacheKey& key);

    mutable std::mutex mutex_;
    const std::uint64_t capacityBytes_;
    std::uint64_t usedBytes_ = 0;
    std::uint64_t nextUseTick_ = 1;
    std::optional<PreparedAudioGraphCacheKey> currentKey_;
    Map entries_;
};

}  // namespace tallomir::windows
