#include "platform/audio_engine_peers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

// Debian 12's headers predate the option (Linux 6.5); older kernels refuse it with ENOPROTOOPT.
#ifdef SO_PEERPIDFD
constexpr int kPeerPidFdOption = SO_PEERPIDFD;
#else
constexpr int kPeerPidFdOption = 77;
#endif

namespace platform {
namespace {

// The login session of process `pid` as /proc shows it, or nothing readable.
std::uint32_t sessionOfProcess(std::uint32_t pid) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%u/sessionid", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kUnknownLoginSession;
    char text[16]{};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return kUnknownLoginSession;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    return end != text && value <= kUnknownLoginSession ? static_cast<std::uint32_t>(value) : kUnknownLoginSession;
}

// A descriptor that stays with the connecting process whatever becomes of its id, or -1. The
// socket's own is exact; where the kernel has none, one taken now leaves a gap between the
// connect and this call in which the id could have passed to another process.
int processHandleOf(int fd, std::uint32_t pid) {
    int handle = -1;
    socklen_t length = sizeof handle;
    if (::getsockopt(fd, SOL_SOCKET, kPeerPidFdOption, &handle, &length) == 0) return handle;
    if (errno != ENOPROTOOPT) return -1;  // the process is gone: its id may name another by now
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

// True while the process behind `handle` has not ended (its id cannot have been reused).
bool stillRunning(int handle) {
    return ::syscall(SYS_pidfd_send_signal, handle, 0, nullptr, 0) == 0 || errno == EPERM;
}

}  // namespace

EnginePeer peerOfConnection(int fd) {
    EnginePeer peer;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        peer.account = 0xFFFFFFFF;  // nobody's: counted with the other accounts
        return peer;
    }
    peer.account = credentials.uid;
    peer.processId = static_cast<std::uint32_t>(credentials.pid);
    if (credentials.pid <= 0) return peer;  // a process this namespace cannot see
    const int handle = processHandleOf(fd, peer.processId);
    if (handle < 0) return peer;
    // Read first, then check the process still runs: had it ended before the read, the read
    // could have been another process's.
    const std::uint32_t session = sessionOfProcess(peer.processId);
    if (stillRunning(handle)) peer.session = session;
    ::close(handle);
    return peer;
}

std::uint32_t engineAccount() { return static_cast<std::uint32_t>(::geteuid()); }

ConnectionAdmission admitConnection(const std::vector<PeerConnection>& open, const EnginePeer& peer,
                                    std::uint32_t ownAccount) {
    const auto countOf = [&](const auto& belongs) {
        return static_cast<std::size_t>(std::count_if(open.begin(), open.end(), belongs));
    };
    const auto ofPeer = [](const EnginePeer& who) { return [&who](const PeerConnection& c) { return c.peer.sameAs(who); }; };
    const auto ofAccount = [](std::uint32_t account) {
        return [account](const PeerConnection& c) { return c.peer.account == account; };
    };
    const auto ofOtherAccount = [&](const PeerConnection& c) { return c.peer.account != ownAccount; };
    if (countOf(ofPeer(peer)) >= kEngineMaxConnectionsPerPeer) return {};
    // Where room must be made: among other accounts when their share is full, else anywhere when
    // the table is.
    const bool shareFull = peer.account != ownAccount && countOf(ofOtherAccount) >= kEngineMaxOtherAccountConnections;
    if (!shareFull && open.size() < kEngineMaxConnections) return {true, -1};

    // The oldest connection without a stream of the biggest peer of the account holding the
    // most. The account comes first: a process without a login session may start new sessions,
    // so one account could otherwise spread itself thin and have other users' clients closed.
    std::ptrdiff_t chosen = -1;
    std::pair<std::size_t, std::size_t> chosenSize{0, 0};
    for (std::size_t i = 0; i < open.size(); ++i) {
        const auto& candidate = open[i];
        if (candidate.holdsStream || (shareFull && !ofOtherAccount(candidate))) continue;
        const std::pair size{countOf(ofAccount(candidate.peer.account)), countOf(ofPeer(candidate.peer))};
        if (size > chosenSize) {  // oldest first: of two as big, the older connection stays chosen
            chosen = static_cast<std::ptrdiff_t>(i);
            chosenSize = size;
        }
    }
    return chosen < 0 ? ConnectionAdmission{} : ConnectionAdmission{true, chosen};
}

bool mayOpenStream(const std::vector<std::uint32_t>& accountsOfStreams, std::uint32_t account,
                   std::uint32_t ownAccount) {
    if (account == ownAccount) return true;
    const auto ofAccount = std::count(accountsOfStreams.begin(), accountsOfStreams.end(), account);
    const auto ofOthers = std::count_if(accountsOfStreams.begin(), accountsOfStreams.end(),
                                        [&](std::uint32_t a) { return a != ownAccount; });
    return static_cast<std::size_t>(ofAccount) < kEngineStreamsPerOtherAccount &&
           static_cast<std::size_t>(ofOthers) < kEngineStreamsOfOtherAccounts;
}

}  // namespace platform
