#pragma once
// Who is at the other end of a control connection (audio_engine_control.hpp), and how much of the
// engine each may hold, so that no one user keeps the others off the audio service.
//
// A peer is an account and a login session. The engine's own account (the one the engine runs
// as, which the system's own programs use) may fill the whole table; every other account shares
// part of it, and each of its users a smaller part. Streams are counted per endpoint the same
// way, so that the endpoint's own program always finds a slot free.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// The most connections the engine keeps open at once.
inline constexpr std::size_t kEngineMaxConnections = 64;
// One peer (account and session) holds at most this many connections.
inline constexpr std::size_t kEngineMaxConnectionsPerPeer = 24;
// All accounts other than the engine's together hold at most this many connections.
inline constexpr std::size_t kEngineMaxOtherAccountConnections = 48;
// A connection that holds no stream is closed this long after it connected, whatever it asks in
// the meantime: asking again and again keeps nothing.
inline constexpr std::uint32_t kEngineQuietConnectionMs = 3000;
// Of an endpoint's eight stream slots, one other account holds at most four and all other
// accounts together six.
inline constexpr std::size_t kEngineStreamsPerOtherAccount = 4;
inline constexpr std::size_t kEngineStreamsOfOtherAccounts = 6;

// The session of a process that is gone, or that no login made.
inline constexpr std::uint32_t kUnknownLoginSession = 0xFFFFFFFF;

struct EnginePeer {
    std::uint32_t account = 0;
    std::uint32_t session = kUnknownLoginSession;
    std::uint32_t processId = 0;  // the process that connected (for the log and session lists)
    bool sameAs(const EnginePeer& other) const { return account == other.account && session == other.session; }
};

// The peer of a connected local socket: its account and process from the socket's credentials,
// its login session from its process, read only while that process is known to be the one that
// connected (a session stays unknown otherwise).
EnginePeer peerOfConnection(int fd);

// The account the engine runs as.
std::uint32_t engineAccount();

// One open connection as the admission rules see it.
struct PeerConnection {
    EnginePeer peer;
    bool holdsStream = false;
};

// What to do with a new connection of `peer`, given the open ones oldest first. A peer at its
// limit is refused. When the table, or the other accounts' share of it, is full, the oldest
// connection without a stream of the biggest peer of the account holding the most is closed to
// make room (within the share when that is what is full); when every one holds a stream, the new
// one is refused.
struct ConnectionAdmission {
    bool admit = false;
    // When admitted: the open connection to close first to make room (its index), or -1.
    std::ptrdiff_t evict = -1;
};
ConnectionAdmission admitConnection(const std::vector<PeerConnection>& open, const EnginePeer& peer,
                                    std::uint32_t ownAccount);

// Whether `account` may open one more stream on an endpoint whose streams opened over the socket
// belong to `accountsOfStreams` (one entry per stream).
bool mayOpenStream(const std::vector<std::uint32_t>& accountsOfStreams, std::uint32_t account,
                   std::uint32_t ownAccount);

}  // namespace platform
