#pragma once
// The user's default output and input while a virtual node stands in for a device: when the
// engine keeps a virtual sink (source) for a device that is the default, it asks the session
// manager to make the virtual node the default, so that every application's sound goes through
// the endpoint's chain; when the node goes for good (its object detached) the previous default
// comes back. What was the default before is kept under the root (audio/pipewire-defaults.json),
// so an engine restarted in between, or one that was not running at the detach, still gives it
// back. An engine that merely stops leaves the choice as it is: the session manager falls back
// to the device while the node is away and returns to the node when it is back.
#include "platform/audio_pipewire_graph.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// When `device` is the current default of its direction and no earlier choice of `virtualNode`
// is remembered: remembers the configured default and makes `virtualNode` the configured one.
// When one is remembered but the session manager configures none (it started again without its
// saved state), `virtualNode` is configured again; the remembered previous default stays.
// `virtualNodeId` is the node's global id: while another node carries its name, nothing is
// configured and ERROR_ALREADY_EXISTS says why.
// `beforeAdopting` runs just before the virtual node is configured as the default.
Status adoptPipeWireDefault(const PipeWireGraph& graph, const std::string& virtualNode, std::uint32_t virtualNodeId,
                            const std::string& device, bool capture, const std::function<void()>& beforeAdopting = {});

// A session manager that had `virtualNode` as its default may remember it and make a node of that
// name the default itself the moment one appears again: before its chain is linked and runs with
// the device, so the streams it moves fall silent for a cycle or more. So before a new virtual node is made for `device` while the device is the default and no
// node present is configured, the device is configured until adoptPipeWireDefault adopts the node,
// or while the node is there when it is not adopted (it carries only the engine's own streams of a
// detached endpoint); what was configured before is remembered for the node and given back as for
// an adopted one.
Status holdPipeWireDefault(const PipeWireGraph& graph, const std::string& virtualNode, const std::string& device,
                           bool capture);

// Whether any virtual node's earlier default is remembered (nothing to give back otherwise).
bool pipeWireDefaultsRemembered();

// For every remembered virtual node not in `kept`: when it is still the configured default (or
// the device held for it, once a node never adopted has gone), the previous choice is configured again
// (or the key removed when there was none); the memory of it goes either way, since a default
// the user chose since then is theirs.
Status restorePipeWireDefaults(const PipeWireGraph& graph, const std::vector<std::string>& kept);

}  // namespace platform
