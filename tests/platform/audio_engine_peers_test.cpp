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
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        AudioEngineOptions options;
        options.serveOtherProcesses = true;
        auto engine = AudioEngine::start(options);
        ASSERT_TRUE(engine) << engine.status().message;
        engine_ = std::move(*engine);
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

    // Runs `body` in a child process of `account` (0: the engine's own, this process's).
    void fork(uid_t account, const std::function<void()>& body) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child > 0) {
            children_.push_back(child);
            return;
        }
        const bool ready = ::chdir(audioFolder_.c_str()) == 0 &&
                           (account == 0 || (::setgroups(0, nullptr) == 0 && ::setresgid(account, account, account) == 0 &&
                                             ::setresuid(account, account, account) == 0));
        if (ready) body();
        ::_exit(ready ? 0 : 99);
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
// second (and connecting again at once when cut off or refused), held every connection the
// engine takes, so every other client was refused. Now one user's login session holds at most
// 24, asking does not keep an idle connection open, and others are answered: users of another
// account and of the engine's own.
TEST_F(ForkedClientsTest, ClientsOfOneAccountAskingOverAndOverKeepNoOtherClientOut) {
    const auto list = request(EngineRequestType::ListSessions);
    for (int i = 0; i < 64; ++i)
        fork(kNobody, [&] {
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
        });
    // Until the flood holds what it can: every one of them answered, or some refused.
    int answered = 0, refused = 0;
    while (answered < 64 && !(answered >= static_cast<int>(kEngineMaxConnectionsPerPeer) && refused > 0)) {
        const char what = nextReport();
        ASSERT_NE(what, 0) << answered << " answered, " << refused << " refused";
        (what == 'A' ? answered : refused) += 1;
    }

    for (uid_t account : {kFirstUser, kFirstUser, kFirstUser, kFirstUser, uid_t{0}, uid_t{0}, uid_t{0}, uid_t{0}})
        fork(account, [&] {
            const int fd = connectFromAudioFolder();
            report(fd >= 0 && askEngine(fd, list) == S_OK ? 'Y' : 'N');
        });
    int othersAnswered = 0;
    for (int got = 0; got < 8;) {
        const char what = nextReport();
        ASSERT_NE(what, 0);
        if (what == 'Y' || what == 'N') {
            ++got;
            othersAnswered += what == 'Y';
        }
    }
    EXPECT_EQ(othersAnswered, 8);
    EXPECT_NE(engineLog().find("ControlConnectionRefused uid=65534"), std::string::npos) << engineLog();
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

}  // namespace
