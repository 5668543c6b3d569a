#pragma once
// The virtual nodes that outlive the engine process: an attached endpoint's virtual sink or
// source stays in PipeWire while the engine restarts (Apply restarts it), with what applications
// play still linked to it and passed straight to the device meanwhile, and the next engine takes
// it over. Each is known by its name and the object.serial it had when it was made, kept under
// the root (audio/pipewire-nodes.json), so a node of another client that carries the name is
// never taken over.
#include "platform/audio_pipewire_graph.hpp"
#include "platform/errors.hpp"

#include <map>
#include <string>

namespace platform {

// The straight node that lingers beside the virtual node `virtualNode` ("zemb-virtual-<key>" →
// "zemb-straight-<key>"); it goes with it. Empty for any other name.
std::string lingeringStraightNodeName(const std::string& virtualNode);
// Whether `name` is a straight node's, left behind only with its virtual node.
bool isLingeringStraightNode(const std::string& name);

// The serial of the node `name` the engine left behind, or empty.
std::string lingeringNodeSerial(const std::string& name);
// Every node left behind: name → serial.
std::map<std::string, std::string> lingeringNodes();
Status rememberLingeringNode(const std::string& name, const std::string& serial);
Status forgetLingeringNode(const std::string& name);
// What plays into a sink left behind while no engine takes it over (its endpoint was detached)
// goes on straight to the device, and the sink stays, still the default, until applications no
// longer play into it; then the device is the default again and the sink goes. Moving the
// streams meanwhile would leave them silent while the session manager links them anew. A source
// left behind is never in use: it goes at once.
bool lingeringNodeInUse(const PipeWireGraph& graph, const std::string& name, const std::string& serial);
// Removes the node left behind (if it is still there) and forgets it, a virtual node with its
// straight node.
Status removeLingeringNode(const PipeWireGraph& graph, const std::string& name, const std::string& serial);
// The engine ended unasked (a crash): its chains went with its connection, and nothing carries
// what plays into the virtual sinks it left behind. What plays into each goes on straight to its
// device through its straight node, unprocessed, as after the engine's own stop, until the next
// engine takes the sink over. (A virtual source records nothing meanwhile.)
Status passNodesOfCrashedEngineStraight();
// The engine ended and its service will not start it again (after repeated crashes): the nodes it
// left behind have no chain behind them, so whatever plays into them is lost. They go, and the
// devices are the defaults again as after a detach; the next engine makes its nodes anew and
// takes the defaults back.
Status releaseNodesOfStoppedEngine();

}  // namespace platform
