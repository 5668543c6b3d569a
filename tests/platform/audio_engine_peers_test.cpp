// The engine's control socket shared between users: real forked clients under other accounts
// (set up as root) flood it or hold streams, and the engine's own account and other users still
// get their answers and stream slots.
#include "audio_sandbox.hpp"
#include "platform/audio_engine_control.hpp"
#include "platform/audio_engine_peers.hpp"
#include "platform/files.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace platform;

constexpr uid_t kNobody = 65534;
constexpr uid_t kFirstUser = 60001;
constexpr uid_t kSecondUser = 60002;
// What a forked client reports when the engine ended its connection without an answer.
constexpr HRESULT kNoAnswer = 1;

// A forked client does nothing but system calls after the fork (this process runs the engine's
// threads), and reaches the socket by a relative path from the audio folder, so that the
// account it becomes needs no access to the folders above.
int connectFromAudioFolder() {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, "engine.sock", sizeof "engine.sock");
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

HRESULT askEngine(int fd, const EngineRequest& request) {
    if (::send(fd, &request, sizeof request, MSG_NOSIGNAL) != sizeof request) return kNoAnswer;
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 10000) != 1) return kNoAnswer;
    EngineReply reply{};
    int memory = -1;
    const ssize_t got = receiveEngineReply(fd, reply, memory);
    if (memory >= 0) ::close(memory);
    return got == sizeof reply && reply.magic == kEngineControlMagic ? reply.hresult : kNoAnswer;
}

void idleFor(int ms) { ::poll(nullptr, 0, ms); }

class ForkedClientsTest : public AudioSandboxTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "clients of other accounts are set up as root";
        AudioSandboxTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(startEngine(true));
        audioFolder_ = (root() / "audio").string();
        ::chmod(audioFolder_.c_str(), 0755);
        ASSERT_EQ(::pipe2(reports_, O_CLOEXEC), 0);
    }
    void TearDown() override {
        for (pid_t child : children_) ::kill(child, SIGKILL);
        for (pid_t child : children_) ::waitpid(child, nullptr, 0);
        for (int fd : reports_)
            if (fd >= 0) ::close(fd);
        AudioSandboxTest::TearDown();
    }

    EngineRequest request(EngineRequestType type) const {
        EngineRequest message{};
        message.magic = kEngineControlMagic;
        message.version = kEngineControlVersion;
        message.type = static_cast<std::uint16_t>(type);
        message.kind = static_cast<std::uint32_t>(AudioStreamKind::Render);
        message.capacityFrames = 9600;
        const auto id = renderId();
        message.endpointIdBytes = static_cast<std::uint32_t>(id.size());
        std::memcpy(message.endpointId, id.data(), id.size());
        return message;
    }

    // Runs `body` in a child process of `account` (0: the engine's own, this process's), in a
    // login session of its own when `ownSession`.
    void fork(uid_t account, const std::function<void()>& body, bool ownSession = false) {
        const std::string accountText = std::to_string(account);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child > 0) {
            children_.push_back(child);
            return;
        }
        const bool ready = ::chdir(audioFolder_.c_str()) == 0 && (!ownSession || startLoginSession(accountText)) &&
                           (account == 0 || (::setgroups(0, nullptr) == 0 && ::setresgid(account, account, account) == 0 &&
                                             ::setresuid(account, account, account) == 0));
        if (ready) body();
        ::_exit(ready ? 0 : 99);
    }
    // A process that has no login session may start one, as a login does (each start makes a
    // new session).
    static bool startLoginSession(const std::string& accountText) {
        const int fd = ::open("/proc/self/loginuid", O_WRONLY | O_CLOEXEC);
        const bool started =
            fd >= 0 && ::write(fd, accountText.data(), accountText.size()) == static_cast<ssize_t>(accountText.size());
        if (fd >= 0) ::close(fd);
        return started;
    }
    // Whether this machine keeps login sessions that a child of this process may start.
    bool loginSessionsKept() {
        if (::access("/proc/self/sessionid", R_OK) != 0) return false;
        fork(kFirstUser, [] {}, true);
        int status = -1;
        ::waitpid(children_.back(), &status, 0);
        children_.pop_back();
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // 64 processes of one account, each keeping a connection and asking for the session list
    // once a second, connecting again at once when cut off or refused; returns once they hold
    // what they can: every one answered, or `share` answered and some cut off or refused.
    void flood(bool sessionEach, int share) {
        const auto list = request(EngineRequestType::ListSessions);
        for (int i = 0; i < 64; ++i)
            fork(
                kNobody,
                [&] {
                    bool answered = false, refused = false;
                    for (int fd = -1;;) {
                        if (fd < 0 && (fd = connectFromAudioFolder()) < 0) {
                            idleFor(20);
                            continue;
                        }
                        if (askEngine(fd, list) == S_OK) {
                            if (!answered) report('A');
                            answered = true;
                            idleFor(1000);
                            continue;
                        }
                        ::close(fd);
                        fd = -1;
                        if (!refused) report('R');
                        refused = true;
                        idleFor(20);
                    }
                },
                sessionEach);
        int answered = 0, refused = 0;
        while (answered < 64 && !(answered >= share && refused > 0)) {
            const char what = nextReport();
            ASSERT_NE(what, 0) << answered << " answered, " << refused << " refused";
            (what == 'A' ? answered : refused) += 1;
        }
    }
    // Four clients of another account and four of the engine's own each ask once: how many were
    // answered.
    int othersAnswered() {
        const auto list = request(EngineRequestType::ListSessions);
        for (uid_t account : {kFirstUser, kFirstUser, kFirstUser, kFirstUser, uid_t{0}, uid_t{0}, uid_t{0}, uid_t{0}})
            fork(account, [&] {
                const int fd = connectFromAudioFolder();
                report(fd >= 0 && askEngine(fd, list) == S_OK ? 'Y' : 'N');
            });
        int answered = 0;
        for (int got = 0; got < 8;) {
            const char what = nextReport();
            if (what == 0) return answered;
            if (what == 'Y' || what == 'N') {
                ++got;
                answered += what == 'Y';
            }
        }
        return answered;
    }
    void report(char what) const { [[maybe_unused]] auto written = ::write(reports_[1], &what, 1); }
    char nextReport() const {
        pollfd wait{reports_[0], POLLIN, 0};
        char what = 0;
        if (::poll(&wait, 1, 60000) != 1 || ::read(reports_[0], &what, 1) != 1) return 0;
        return what;
    }

    std::string audioFolder_;
    int reports_[2]{-1, -1};
    std::vector<pid_t> children_;
};

// 64 processes of one account, each keeping a connection and asking for the session list once a
// second, held every connection the engine takes, so every other client was refused. Now one
// user's login session holds at most 24, asking does not keep an idle connection open, and others
// are answered: users of another account and of the engine's own.
TEST_F(ForkedClientsTest, ClientsOfOneAccountAskingOverAndOverKeepNoOtherClientOut) {
    flood(false, static_cast<int>(kEngineMaxConnectionsPerPeer));
    if (HasFatalFailure()) return;
    EXPECT_EQ(othersAnswered(), 8);
    EXPECT_NE(engineLog().find("ControlConnectionRefused uid=65534"), std::string::npos) << engineLog();
}

// The same flood from processes that each start a login session of their own (which a process
// without one may do): the account's share keeps 16 connections for the engine's own account,
// and a new client of another account makes room by having one of the flood's closed.
TEST_F(ForkedClientsTest, ClientsOfOneAccountEachInASessionOfItsOwnKeepNoOtherClientOut) {
    if (!loginSessionsKept()) GTEST_SKIP() << "this machine keeps no login sessions";
    flood(true, static_cast<int>(kEngineMaxOtherAccountConnections));
    if (HasFatalFailure()) return;
    EXPECT_EQ(othersAnswered(), 8);
}

// The engine knows a client by its account and login session; a client whose process has ended
// by the time the engine looks has no session the engine could trust (its process id may
// already be another's).
TEST_F(ForkedClientsTest, APeerIsItsAccountAndTheLoginSessionOfItsProcess) {
    if (!loginSessionsKept()) GTEST_SKIP() << "this machine keeps no login sessions";
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = audioFolder_ + "/peer.sock";
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::chmod(path.c_str(), 0666);
    ASSERT_EQ(::listen(listener, 4), 0);
    for (const bool staysRunning : {true, false}) {
        SCOPED_TRACE(staysRunning ? "running" : "ended");
        fork(
            kFirstUser,
            [&] {
                char session[16]{};  // its digits, then an end of line
                const int file = ::open("/proc/self/sessionid", O_RDONLY | O_CLOEXEC);
                ssize_t got = file >= 0 ? ::read(file, session, sizeof session - 2) : -1;
                if (got > 0) session[got++] = '\n';
                const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
                sockaddr_un to{};
                to.sun_family = AF_UNIX;
                std::memcpy(to.sun_path, "peer.sock", sizeof "peer.sock");
                if (got > 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
                    [[maybe_unused]] auto written = ::write(reports_[1], session, static_cast<std::size_t>(got));
                }
                if (staysRunning) idleFor(-1);
            },
            true);
        std::string session;
        for (char c; (c = nextReport()) >= '0' && c <= '9';) session += c;
        if (!staysRunning) {
            ASSERT_EQ(::waitpid(children_.back(), nullptr, 0), children_.back());
        }
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(fd, 0);
        const auto peer = peerOfConnection(fd);
        ::close(fd);
        EXPECT_EQ(peer.account, kFirstUser);
        ASSERT_FALSE(session.empty());
        if (staysRunning) {
            EXPECT_EQ(peer.processId, static_cast<std::uint32_t>(children_.back()));
            EXPECT_EQ(std::to_string(peer.session), session);
            EXPECT_NE(peer.session, kUnknownLoginSession);
        } else {
            EXPECT_EQ(peer.session, kUnknownLoginSession);
        }
        if (!staysRunning) children_.pop_back();
    }
    ::close(listener);
}

// Each of three clients asks for eight render streams on one endpoint, one after the other: an
// account other than the engine's first, then a second one, then the engine's own. The first
// took all eight slots, leaving none to anybody. Now another account holds at most four, other
// accounts together six, and the engine's own account finds the last two.
TEST_F(ForkedClientsTest, OtherAccountsLeaveStreamSlotsForTheEnginesOwnAccount) {
    const auto open = request(EngineRequestType::OpenStream);
    std::vector<int> opened;
    for (uid_t account : {kFirstUser, kSecondUser, uid_t{0}}) {
        fork(account, [&] {
            int count = 0;
            for (int i = 0; i < 8; ++i) {
                const int fd = connectFromAudioFolder();
                if (fd < 0) continue;
                if (askEngine(fd, open) == S_OK)
                    ++count;  // the connection stays open with its stream
                else
                    ::close(fd);
            }
            report(static_cast<char>('0' + count));
            idleFor(-1);  // holding the streams until the test ends
        });
        opened.push_back(nextReport() - '0');
    }
    EXPECT_EQ(opened, (std::vector<int>{4, 2, 2}));

    // The streams are the engine's: its session list shows all eight.
    std::vector<EngineSession> sessions;
    ASSERT_EQ(listRemoteAudioSessions(renderId(), sessions), S_OK);
    EXPECT_EQ(sessions.size(), 8u);
}

// The rules on their own, for the cases forked clients cannot set up in a few seconds.
struct Group {
    std::uint32_t account, session;
    std::size_t count;
    bool streams = false;
};
std::vector<PeerConnection> openConnections(const std::vector<Group>& groups) {
    std::vector<PeerConnection> open;
    for (const auto& group : groups)
        for (std::size_t i = 0; i < group.count; ++i) open.push_back({{group.account, group.session, 0}, group.streams});
    return open;
}

TEST(EnginePeerRules, WhoIsLetInAndWhoseConnectionMakesRoom) {
    constexpr std::uint32_t own = 0, a = 60001, b = 60002, c = 60003;
    std::vector<Group> spread{{c, 1, 2}};
    for (std::uint32_t session = 10; session < 56; ++session) spread.push_back({b, session, 1});
    struct Case {
        const char* name;
        std::vector<Group> open;
        EnginePeer peer;
        bool admit;
        std::ptrdiff_t evict;
    };
    const std::vector<Case> cases{
        {"a peer at its limit is refused in an empty table", {{a, 1, 24}}, {a, 1, 0}, false, -1},
        {"the same account in another session is let in", {{a, 1, 24}}, {a, 2, 0}, true, -1},
        {"the engine's own account has the same limit per session", {{own, 1, 24}}, {own, 1, 0}, false, -1},
        {"a full share: the biggest account's biggest peer makes room",
         {{a, 1, 20}, {b, 1, 4}, {b, 2, 24}}, {c, 1, 0}, true, 24},
        {"an account spread over one session per connection makes room, not a user with two",
         spread, {c, 1, 0}, true, 2},
        {"the oldest connection without a stream goes",
         {{a, 1, 4, true}, {a, 1, 20}, {b, 1, 24}}, {c, 1, 0}, true, 4},
        {"when all of the share holds streams, the new one is refused",
         {{a, 1, 24, true}, {b, 1, 24, true}}, {c, 1, 0}, false, -1},
        {"the engine's own account is let in past a full share", {{a, 1, 24}, {b, 1, 24}}, {own, 1, 0}, true, -1},
        {"a full share makes room within itself", {{own, 1, 8}, {a, 1, 24}, {b, 1, 24}}, {c, 1, 0}, true, 8},
        {"the engine's account past its part of a full table makes room for another",
         {{own, 1, 24}, {own, 2, 16}, {a, 1, 24}}, {b, 1, 0}, true, 0},
        {"a full table makes room for the engine's own account",
         {{a, 1, 24}, {b, 1, 24}, {own, 1, 16}}, {own, 2, 0}, true, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const auto admission = admitConnection(openConnections(row.open), row.peer, own);
        EXPECT_EQ(admission.admit, row.admit);
        EXPECT_EQ(admission.evict, row.evict);
    }
}

TEST(EnginePeerRules, StreamSlotsOfAnEndpoint) {
    constexpr std::uint32_t own = 0, a = 60001, b = 60002, c = 60003;
    struct Case {
        const char* name;
        std::vector<std::uint32_t> streams;
        std::uint32_t account;
        bool may;
    };
    const std::vector<Case> cases{
        {"another account's fourth", {a, a, a, own}, a, true},
        {"another account's fifth", {a, a, a, a}, a, false},
        {"the others' sixth", {a, a, a, b, own, own}, b, true},
        {"the others' seventh", {a, a, a, b, b, b}, c, false},
        {"the engine's own account past the others' share", {a, a, a, a, b, b}, own, true},
        {"the engine's own streams leave the others' share", {own, own, own, a, a, a}, b, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(mayOpenStream(row.streams, row.account, own), row.may);
    }
}

}  // namespace
