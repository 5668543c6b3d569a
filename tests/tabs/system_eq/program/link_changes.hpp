/*
 * Listens to the PipeWire registry and keeps a running text of the links that appear and go.
 * Events arrive on a thread loop the object owns: node events fill a table of names, link events
 * look up both ends there, pass the filter and are appended with their position. The tables belong
 * to that loop's thread, while the text is also read by other threads and so sits under a mutex.
 */
#pragma once
// The links of this process's PipeWire daemon as they come and go, told by its registry the moment
// each changes (for a failure's message: where each change fell in a recording).
#include "platform/audio_pipewire_graph.hpp"

#include <pipewire/pipewire.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace zemb::test {

class PipeWireLinkChanges {
public:
    // `involves` picks the links worth telling by the names of their output and input nodes;
    // `where` says where a change fell.
    PipeWireLinkChanges(std::function<bool(const std::string&, const std::string&)> involves,
                        std::function<std::string()> where)
        : involves_(std::move(involves)), where_(std::move(where)) {
        platform::initializePipeWireLibrary();
        loop_ = pw_thread_loop_new("zemb-test-links", nullptr);
        if (!loop_) return;
        // The lock is held until the listener is in place and the loop has started, so no event
        // can be dispatched to a half-built object.
        pw_thread_loop_lock(loop_);
        // Each step yields null when the one before it failed; the object then records nothing and
        // text() stays empty.
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        core_ = context_ ? pw_context_connect(context_, nullptr, 0) : nullptr;
        registry_ = core_ ? pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0) : nullptr;
        // The hook keeps a pointer to this table, so it must outlive the constructor. One table
        // serves all instances, since the instance comes in through data.
        static const pw_registry_events events = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
                static_cast<PipeWireLinkChanges*>(data)->added(id, type, props);
            };
            e.global_remove = [](void* data, uint32_t id) { static_cast<PipeWireLinkChanges*>(data)->removed(id); };
            return e;
        }();
        if (registry_) pw_registry_add_listener(registry_, &listener_, &events, this);
        pw_thread_loop_start(loop_);
        pw_thread_loop_unlock(loop_);
    }
    ~PipeWireLinkChanges() {
        if (!loop_) return;
        // Stopping joins the loop's thread, so it must be done without holding the lock. No
        // callback runs afterwards, and the rest is taken down in reverse order of creation.
        pw_thread_loop_stop(loop_);
        if (registry_) {
            spa_hook_remove(&listener_);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        }
        if (core_) pw_core_disconnect(core_);
        if (context_) pw_context_destroy(context_);
        pw_thread_loop_destroy(loop_);
    }
    PipeWireLinkChanges(const PipeWireLinkChanges&) = delete;
    PipeWireLinkChanges& operator=(const PipeWireLinkChanges&) = delete;

    // "+output>input at …; -output>input at …; " in the order the daemon told them.
    std::string text() const {
        std::lock_guard guard(lock_);
        return text_;
    }

private:
    // The daemon's thread loop calls these.
    void added(uint32_t id, const char* type, const spa_dict* props) {
        if (!props) return;
        if (std::string(type) == PW_TYPE_INTERFACE_Node) {
            if (const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME)) nodes_[id] = name;
            return;
        }
        if (std::string(type) != PW_TYPE_INTERFACE_Link) return;
        const char* output = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE);
        const char* input = spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE);
        if (!output || !input) return;
        const std::string from = nodeName(output), to = nodeName(input);
        if (!involves_(from, to)) return;
        // The text is kept so that a removal, which brings only an id, can be told with the same
        // names even if a node went first.
        links_[id] = from + ">" + to;
        tell("+" + links_[id]);
    }
    void removed(uint32_t id) {
        // The id may belong to a node, a link or neither, so both tables are tried.
        nodes_.erase(id);
        const auto link = links_.find(id);
        if (link == links_.end()) return;
        tell("-" + link->second);
        links_.erase(link);
    }
    std::string nodeName(const char* id) const {
        const auto node = nodes_.find(static_cast<uint32_t>(std::strtoul(id, nullptr, 10)));
        // A node that was not seen or has no name is told by its id, such as "node 42".
        return node == nodes_.end() ? std::string("node ") + id : node->second;
    }
    void tell(const std::string& change) {
        // Asked before the mutex is taken, so a callback that itself calls text() does not
        // deadlock. It runs on the loop's thread.
        const std::string at = where_();
        std::lock_guard guard(lock_);
        text_ += change + " at " + at + "; ";
    }

    std::function<bool(const std::string&, const std::string&)> involves_;
    std::function<std::string()> where_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    spa_hook listener_{};
    std::map<uint32_t, std::string> nodes_, links_;  // the loop's
    mutable std::mutex lock_;
    std::string text_;
};

}  // namespace zemb::test
