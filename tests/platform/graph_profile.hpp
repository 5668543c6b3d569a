#pragma once
// The PipeWire daemon's own record of its graph's cycles (its profiler, which the private daemon
// loads): for every cycle of the driver, its clock, and for each node it ran, whether the node
// had been woken, was running or had finished when the cycle was taken down, and when. Kept from
// the moment this object is made until it ends, on a connection of its own.
#include "platform/audio_pipewire_graph.hpp"

#include <pipewire/extensions/profiler.h>
#include <pipewire/impl.h>
#include <pipewire/pipewire.h>
#include <spa/param/profiler.h>
#include <spa/pod/parser.h>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zemb::test {

class GraphProfile {
public:
    // Where a node stood when its cycle was taken down (the daemon's activation states).
    enum Status : std::int32_t { NotTriggered = 0, Triggered = 1, Awake = 2, Finished = 3 };
    struct Node {
        std::uint32_t id = 0;
        std::string name;
        std::int64_t signal = 0, awake = 0, finish = 0;  // CLOCK_MONOTONIC, ns
        std::int32_t status = NotTriggered;
    };
    struct Cycle {
        std::int64_t count = 0;     // the driver's cycle counter
        std::int64_t nsec = 0;      // when the cycle began
        std::int64_t duration = 0;  // its frames
        std::int64_t driverSignal = 0, driverFinish = 0;
        std::int32_t driverStatus = NotTriggered;
        std::uint32_t driver = 0;  // the driver's node id
        std::string driverName;
        std::uint32_t clock = 0;  // the id and name the driver's clock gives the nodes it runs
        std::string clockName;
        std::vector<Node> nodes;  // the driver's followers
        const Node* node(const std::string& name) const {
            for (const auto& n : nodes)
                if (n.name == name) return &n;
            return nullptr;
        }
    };

    GraphProfile() {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        since_ = std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
        platform::initializePipeWireLibrary();
        loop_ = pw_thread_loop_new("zemb-profile", nullptr);
        context_ = loop_ ? pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0) : nullptr;
        if (!context_) return;
        // The profiler's messages are marshalled by the module's protocol extension.
        pw_context_load_module(context_, PW_EXTENSION_MODULE_PROFILER, nullptr, nullptr);
        if (pw_thread_loop_start(loop_) < 0) return;
        pw_thread_loop_lock(loop_);
        core_ = pw_context_connect(context_, nullptr, 0);
        registry_ = core_ ? pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0) : nullptr;
        static const pw_registry_events registryEvents = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict*) {
                auto& self = *static_cast<GraphProfile*>(data);
                if (self.profiler_ || std::strcmp(type, PW_TYPE_INTERFACE_Profiler) != 0) return;
                self.profiler_ = static_cast<pw_proxy*>(
                    pw_registry_bind(self.registry_, id, PW_TYPE_INTERFACE_Profiler, PW_VERSION_PROFILER, 0));
                if (self.profiler_)
                    pw_proxy_add_object_listener(self.profiler_, &self.profilerListener_, &kProfilerEvents, &self);
            };
            return e;
        }();
        if (registry_) pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
        pw_thread_loop_unlock(loop_);
    }
    ~GraphProfile() {
        if (!loop_) return;
        pw_thread_loop_lock(loop_);
        if (profiler_) {
            spa_hook_remove(&profilerListener_);
            pw_proxy_destroy(profiler_);
        }
        if (registry_) {
            spa_hook_remove(&registryListener_);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        }
        if (core_) pw_core_disconnect(core_);
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
        if (context_) pw_context_destroy(context_);
        pw_thread_loop_destroy(loop_);
    }
    GraphProfile(const GraphProfile&) = delete;
    GraphProfile& operator=(const GraphProfile&) = delete;

    // Whether the daemon's profiler is bound (it sends cycles from then on).
    bool bound() {
        if (!loop_) return false;
        pw_thread_loop_lock(loop_);
        const bool bound = profiler_ != nullptr;
        pw_thread_loop_unlock(loop_);
        return bound;
    }
    // The cycles taken so far that began once this object was made, oldest first (the daemon
    // may still send a few it took for an earlier listener).
    std::vector<Cycle> cycles() const {
        std::lock_guard lock(mutex_);
        std::vector<Cycle> taken;
        for (const auto& cycle : cycles_)
            if (cycle.nsec >= since_) taken.push_back(cycle);
        return taken;
    }
    // Waits (two seconds at most) until the daemon has sent a cycle that began after now: the
    // cycles until now have all come (the daemon sends them a moment after it runs them). When
    // the graph stops meanwhile, none comes: what came is all there is.
    void catchUp() const {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const std::int64_t from = std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < limit) {
            {
                std::lock_guard lock(mutex_);
                if (!cycles_.empty() && cycles_.back().nsec > from) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    static void onProfile(void* data, const spa_pod* pod) {
        auto& self = *static_cast<GraphProfile*>(data);
        std::vector<Cycle> taken;
        const void* body = SPA_POD_BODY_CONST(pod);
        for (auto* object = static_cast<spa_pod*>(const_cast<void*>(body));
             spa_pod_is_inside(body, SPA_POD_BODY_SIZE(pod), object);
             object = static_cast<spa_pod*>(spa_pod_next(object))) {
            if (!spa_pod_is_object_type(object, SPA_TYPE_OBJECT_Profiler)) continue;
            Cycle cycle;
            bool whole = true;
            spa_pod_prop* prop;
            SPA_POD_OBJECT_FOREACH(reinterpret_cast<spa_pod_object*>(object), prop) {
                spa_pod_parser parser;
                spa_pod_parser_pod(&parser, &prop->value);
                if (prop->key == SPA_PROFILER_info) {
                    whole = whole && spa_pod_parser_get_struct(&parser, SPA_POD_Long(&cycle.count)) >= 0;
                } else if (prop->key == SPA_PROFILER_clock) {
                    int32_t flags = 0, id = 0;
                    const char* name = nullptr;
                    spa_fraction rate{};
                    int64_t position = 0;
                    whole = whole && spa_pod_parser_get_struct(&parser, SPA_POD_Int(&flags), SPA_POD_Int(&id),
                                                               SPA_POD_String(&name), SPA_POD_Long(&cycle.nsec),
                                                               SPA_POD_Fraction(&rate), SPA_POD_Long(&position),
                                                               SPA_POD_Long(&cycle.duration)) >= 0;
                    cycle.clock = static_cast<std::uint32_t>(id);
                    cycle.clockName = name ? name : "";
                } else if (prop->key == SPA_PROFILER_driverBlock || prop->key == SPA_PROFILER_followerBlock) {
                    Node node;
                    int32_t id = 0;
                    const char* name = nullptr;
                    int64_t previous = 0;
                    if (spa_pod_parser_get_struct(&parser, SPA_POD_Int(&id), SPA_POD_String(&name),
                                                  SPA_POD_Long(&previous), SPA_POD_Long(&node.signal),
                                                  SPA_POD_Long(&node.awake), SPA_POD_Long(&node.finish),
                                                  SPA_POD_Int(&node.status)) < 0) {
                        whole = false;
                        continue;
                    }
                    node.id = static_cast<std::uint32_t>(id);
                    node.name = name ? name : "";
                    if (prop->key == SPA_PROFILER_driverBlock) {
                        cycle.driverSignal = node.signal;
                        cycle.driverFinish = node.finish;
                        cycle.driverStatus = node.status;
                        cycle.driver = node.id;
                        cycle.driverName = std::move(node.name);
                    } else {
                        cycle.nodes.push_back(std::move(node));
                    }
                }
            }
            if (whole) taken.push_back(std::move(cycle));
        }
        std::lock_guard lock(self.mutex_);
        for (auto& cycle : taken) self.cycles_.push_back(std::move(cycle));
    }
    static constexpr pw_profiler_events kProfilerEvents{PW_VERSION_PROFILER_EVENTS, &GraphProfile::onProfile};

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    pw_proxy* profiler_ = nullptr;
    spa_hook registryListener_{}, profilerListener_{};
    std::int64_t since_ = 0;
    mutable std::mutex mutex_;
    std::vector<Cycle> cycles_;
};

}  // namespace zemb::test
