/*
 * Keeps shared graphs in a hash map and orders them by a use tick that rises with every stamp, so
 * the smallest tick marks the least recently used entry. Inserting checks the arguments, returns
 * early for a key already present, and otherwise plans evictions before changing the map. The
 * remaining operations lock, find the entry and adjust its pins, priority or current flag, and a
 * successful change also refreshes its tick. The current flag and currentKey_ describe the same
 * entry and have to change together.
 */
#include "dsp/graph/prepared_graph_cache.hpp"

#include "dsp/graph/prepared_audio_graph.hpp"

#include <algorithm>
#include <limits>
#include <new>

namespace tallomir::windows {

namespace {
// Pin counts stop here, since wrapping round to zero would make a heavily pinned entry look
// unpinned.
constexpr std::uint32_t kMaxPins = std::numeric_limits<std::uint32_t>::max();
}

PreparedAudioGraphCache::PreparedAudioGraphCache(std::uint64_t capacityBytes) : capacityBytes_(capacityBytes) {}

PreparedAudioGraphCache::~PreparedAudioGraphCache() = default;

// Takes no lock itself, so callers must hold mutex_. The returned pointer survives later
// insertions and rehashing, but not the erasure of its own entry.
PreparedAudioGraphCache::Entry* PreparedAudioGraphCache::find(const PreparedAudioGraphCacheKey& key) {
    const auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

// Folds both kinds of pin into the single retained flag; only the prewarm count is also reported
// as a number.
PreparedAudioGraphCacheEntryInfo PreparedAudioGraphCache::snapshot(const Entry& e) {
    return {e.key,      e.graph.get(), e.bytes, e.useTick, e.current, e.usePins != 0 || e.prewarmPins != 0,
            e.priority, e.prewarmPins};
}

PreparedAudioGraphCacheInsertResult PreparedAudioGraphCache::insert(const PreparedAudioGraphCacheKey& key,
                                                                    std::shared_ptr<PreparedAudioGraph> graph,
                                                                    std::uint64_t bytes,
                                                                    PreparedAudioGraphCachePriority priority) {
    using Status = PreparedAudioGraphCacheInsertStatus;
    PreparedAudioGraphCacheInsertResult result;
    // These argument checks need no lock, so their results report 0 used bytes rather than the
    // real total.
    if (!key.isValid()) return {Status::InvalidKey, 0, {}};
    if (!graph) return {Status::NoGraph, 0, {}};
    if (bytes == 0 || bytes > capacityBytes_) return {Status::BadSize, 0, {}};
    const bool active = priority == PreparedAudioGraphCachePriority::Active;

    // Victims are destroyed after the lock is released (declared first, destroyed last).
    std::vector<std::shared_ptr<PreparedAudioGraph>> evicted;
    std::lock_guard lock(mutex_);
    if (Entry* existing = find(key)) {
        result.usedBytes = usedBytes_;
        // The same key with another size is refused before stamping, leaving the cached entry and
        // its place in the eviction order unchanged.
        if (existing->bytes != bytes) {
            result.status = Status::SizeConflict;
            return result;
        }
        stamp(*existing);
        if (active) {
            // Moves the current flag from the old holder to this entry. The old key is looked up
            // again and may no longer be cached.
            if (currentKey_ && !(*currentKey_ == key))
                if (Entry* old = find(*currentKey_)) old->current = false;
            existing->current = true;
            currentKey_ = key;
        } else if (existing->prewarmPins < kMaxPins) {
            // Repeating a prewarm insert adds one pin per call, so each needs its own release.
            ++existing->prewarmPins;
        }
        result.status = Status::AlreadyCached;
        return result;
    }

    Entry* previousCurrent = active && currentKey_ ? find(*currentKey_) : nullptr;
    const bool savedCurrent = previousCurrent && previousCurrent->current;
    auto restore = [&] {
        if (previousCurrent) previousCurrent->current = savedCurrent;
    };
    try {
        // Rehashing here does not invalidate previousCurrent, because unordered_map keeps element
        // addresses stable.
        entries_.reserve(entries_.size() + 1);
        // Cleared before candidates are gathered, so the entry losing its current status can be
        // one of them. The restore helper puts the flag back if the insert fails.
        if (previousCurrent) previousCurrent->current = false;

        struct Candidate {
            const Entry* entry;
            std::uint64_t useTick;
        };
        std::vector<Candidate> candidates;
        for (const auto& [k, e] : entries_) {
            if (e.priority != 0 || e.current) continue;
            if (!active && (e.usePins != 0 || e.prewarmPins != 0)) continue;
            candidates.push_back({&e, e.useTick});
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.useTick < b.useTick; });
        // Cannot wrap, as bytes was checked against the capacity above. With capacity 100, 30 new
        // bytes and 95 used, the limit is 70: evicting the oldest entries of 20 and 10 bytes gives
        // 75, then 65, so two victims suffice.
        const std::uint64_t limit = capacityBytes_ - bytes;
        std::uint64_t remaining = usedBytes_;
        std::size_t victims = 0;
        while (remaining > limit && victims < candidates.size()) remaining -= candidates[victims++].entry->bytes;
        // Nothing has been removed yet, so giving up only requires the current flag to be
        // restored.
        if (remaining > limit) {
            restore();
            result.status = Status::NoRoom;
            result.usedBytes = usedBytes_;
            return result;
        }
        // Keys are copied because the loop below erases the entries that the candidates point to.
        // Reserving all three lists now keeps them from growing in the middle of the evictions.
        std::vector<PreparedAudioGraphCacheKey> victimKeys;
        victimKeys.reserve(victims);
        for (std::size_t v = 0; v < victims; ++v) victimKeys.push_back(candidates[v].entry->key);
        result.evictedKeys.reserve(victims);
        evicted.reserve(victims);

        Entry entry;
        entry.key = key;
        entry.graph = std::move(graph);
        entry.bytes = bytes;
        entry.current = active;
        entry.prewarmPins = active ? 0 : 1;
        stamp(entry);
        // The new entry goes in before any victim leaves, so a failed allocation here loses no
        // cached graph.
        entries_.emplace(key, std::move(entry));

        for (const auto& victim : victimKeys) {
            const auto it = entries_.find(victim);
            usedBytes_ -= it->second.bytes;
            result.evictedKeys.push_back(victim);
            // Moving the graph out first means that erasing the entry does not destroy it while
            // the lock is held.
            evicted.push_back(std::move(it->second.graph));
            entries_.erase(it);
        }
    } catch (const std::bad_alloc&) {
        restore();
        result.evictedKeys.clear();
        result.status = Status::NoRoom;
        result.usedBytes = usedBytes_;
        return result;
    }
    // Adds after the victims' bytes were subtracted, and saturates instead of wrapping.
    usedBytes_ = usedBytes_ > std::numeric_limits<std::uint64_t>::max() - bytes
                     ? std::numeric_limits<std::uint64_t>::max()
                     : usedBytes_ + bytes;
    // Set only after success, so a failed insert still leaves the previous key recorded as
    // current.
    if (active) currentKey_ = key;
    result.status = Status::Inserted;
    result.usedBytes = usedBytes_;
    return result;
}

std::optional<PreparedAudioGraphCacheEntryInfo> PreparedAudioGraphCache::lookup(const PreparedAudioGraphCacheKey& key) {
    std::lock_guard lock(mutex_);
    Entry* e = find(key);
    if (!e) return std::nullopt;
    // Stamping precedes the snapshot, so the returned tick is the new one and the entry becomes
    // the last in eviction order.
    stamp(*e);
    return snapshot(*e);
}

bool PreparedAudioGraphCache::retainUse(const PreparedAudioGraphCacheKey& key) {
    std::lock_guard lock(mutex_);
    Entry* e = find(key);
    if (!e) return false;
    if (e->usePins < kMaxPins) ++e->usePins;
    stamp(*e);
    return true;
}

bool PreparedAudioGraphCache::releaseUse(const PreparedAudioGraphCacheKey& key) {
    std::lock_guard lock(mutex_);
    Entry* e = find(key);
    if (!e) return false;
    if (e->usePins > 0)
        --e->usePins;
    else if (e->prewarmPins > 0)
        --e->prewarmPins;
    else
        return false;
    stamp(*e);
    return true;
}

bool PreparedAudioGraphCache::retainPrewarm(const PreparedAudioGraphCacheKey& key) {
    std::lock_guard lock(mutex_);
    Entry* e = find(key);
    // A full counter is reported as failure, so a true result means exactly one pin was added and
    // can be released.
    if (!e || e->prewarmPins == kMaxPins) return false;
    ++e->prewarmPins;
    stamp(*e);
    return true;
}

bool PreparedAudioGraphCache::releasePrewarm(const PreparedAudioGraphCacheKey& key) {
    std::lock_guard lock(mutex_);
    Entry* e = find(key);
    if (!e || e->prewarmPins == 0) return false;
    --e->prewarmPins;
    stamp(*e);
    return true;
}

// Any nonzero priority keeps the entry off the eviction candidate list; setting it back to 0 makes
// it eligible again. The current flag is not affected.
bool PreparedAudioGraphCache::setPriority(const PreparedAudioGraphCacheKey& key,
                                          PreparedAudioGraphCachePriority priority) {
    std::lock_guard lock(mutex_);
    Entry* e = find(key);
    if (!e) return false;
    e->priority = static_cast<std::uint8_t>(priority);
    stamp(*e);
    return true;
}

bool PreparedAudioGraphCache::clearCurrent(const PreparedAudioGraphCacheKey& key) {
    std::lock_guard lock(mutex_);
    Entry* e = find(key);
    if (!e || !e->current) return false;
    e->current = false;
    // Resets the key along with the flag, so a later active insert does not look for a previous
    // holder.
    if (currentKey_ && *currentKey_ == key) currentKey_.reset();
    stamp(*e);
    return true;
}

// Inspection does not stamp, so listing leaves the eviction order as it was. Ticks are handed out
// one by one, which gives the sort a definite order.
std::vector<PreparedAudioGraphCacheEntryInfo> PreparedAudioGraphCache::listEntries() const {
    std::lock_guard lock(mutex_);
    std::vector<PreparedAudioGraphCacheEntryInfo> list;
    list.reserve(entries_.size());
    for (const auto& [k, e] : entries_) list.push_back(snapshot(e));
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.useTick < b.useTick; });
    return list;
}

// Empties the cache regardless of pins, priority or current flag, and returns the removed keys in
// the map's unspecified order. The tick counter carries on from its last value.
std::vector<PreparedAudioGraphCacheKey> PreparedAudioGraphCache::clear() {
    std::lock_guard lock(mutex_);
    std::vector<PreparedAudioGraphCacheKey> keys;
    keys.reserve(entries_.size());
    for (const auto& [k, e] : entries_) keys.push_back(k);
    entries_.clear();
    currentKey_.reset();
    usedBytes_ = 0;
    return keys;
}

std::uint64_t PreparedAudioGraphCache::usedBytes() const {
    std::lock_guard lock(mutex_);
    return usedBytes_;
}

std::uint64_t PreparedAudioGraphCache::entryCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace tallomir::windows
