// Second process for the platform tests. Usage: platform_test_helper <verb> [arguments...]
//   exit <code>                      ends with that code
//   crash                            aborts
//   sleep <ms>                       sleeps, then ends with 0
//   hold-lock <lock> <ready>         takes the lock file, writes <ready>, then sleeps up to 60 s
//   try-lock <lock>                  ends with the Windows error of taking the lock (0 on success)
//   move-noreplace <from> <to>       ends with the Windows error of the move (0 on success)
//   replace <target> <times> [<stop>]
//                                    replaces <target> with 64 KiB of 'a' or 'b', alternating, at least
//                                    <times> times; with <stop>, goes on until <stop> exists (at most 60 s)
//   print-env <name>                 writes the variable's value to the standard output
//   print-cwd                        writes the working folder to the standard output
//   print-counter                    writes the performance counter to the standard output
//   is-open <fd>                     ends with 0 when the descriptor is open, 1 when not
//   seqlock-write <file> <rounds>    publishes <rounds> blocks under the sequence word of a shared
//                                    file (see shared_file_test.cpp), then sets its done word
//   reg-write <key> <prefix> <count> sets <count> values <prefix>0, <prefix>1, … under HKLM\<key>
//                                    (made when missing), each call on its own; ends with the
//                                    first Windows error, 0 on success
//   event-wait <event> <ready> <ms>  opens the auto-reset <event>, sets the manual-reset <ready>,
//                                    waits on <event>; ends with 0 when it was set, 1 on time-out
//   mutex-hold <mutex> <ready>       acquires <mutex>, sets <ready>, then sleeps up to 60 s holding it
//   print-creation-time              writes this process's creation time (a FILETIME count)
//   read-secret                      reads exactly 32 bytes from the standard input and writes them
//                                    in hex with the token profile to the standard output
//   seqlock-read <file>              copies blocks until the done word is set; ends with 1 when
//                                    a torn copy was accepted, 2 when no copy was, else 0
//   audio-play <endpoint> <f32> <ready>
//                                    queues the float frames of <f32> (the mix format) on a render
//                                    stream, starts it, writes <ready>, then sleeps up to 60 s
//   audio-loopback <endpoint> <frames> <out> <ready>
//                                    reads a loopback stream from its start (<ready> written once
//                                    it runs) and writes <frames> frames to <out>, from the first
//                                    frame that is not silent; ends with the failing HRESULT's
//                                    low byte, 3 when nothing came within 30 s
//   write-data-folder <file>         writes the machine data folder into <file>
//   audio-sessions <endpoint>        writes "<pid> <state>" per session; ends with 1 on failure
#include "platform/audio_client.hpp"
#include "platform/audio_sessions.hpp"
#include "platform/clock.hpp"
#include "platform/elevation.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/named_objects.hpp"
#include "platform/process_facts.hpp"
#include "platform/registry.hpp"
#include "platform/services.hpp"
#include "platform/security.hpp"
#include "platform/shared_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// The seqlock block of the shared-file test: a sequence word, a done word, then the payload.
constexpr std::size_t kPayloadWords = 64;
struct SeqlockBlock {
    std::uint32_t sequence;
    std::uint32_t done;
    std::uint64_t payload[kPayloadWords];
};

SeqlockBlock* mapSeqlockBlock(const std::string& path, platform::MappedView& view) {
    auto file = platform::openSharedFile(path, platform::MapAccess::ReadWrite);
    if (!file) return nullptr;
    auto mapped = file->map(platform::MapAccess::ReadWrite, sizeof(SeqlockBlock));
    if (!mapped) return nullptr;
    view = std::move(*mapped);
    return reinterpret_cast<SeqlockBlock*>(view.data());
}

int seqlockWrite(const std::string& path, std::uint64_t rounds) {
    platform::MappedView view;
    SeqlockBlock* block = mapSeqlockBlock(path, view);
    if (!block) return 103;
    for (std::uint64_t round = 1; round <= rounds; ++round) {
        const std::uint32_t sequence = platform::sharedLoad(&block->sequence);
        platform::sharedStore(&block->sequence, sequence + 1);
        for (auto& word : block->payload) platform::sharedWriteRelease(&word, std::uint64_t{round});
        platform::sharedStore(&block->sequence, sequence + 2);
    }
    platform::sharedStore(&block->done, 1u);
    return 0;
}

int seqlockRead(const std::string& path) {
    platform::MappedView view;
    SeqlockBlock* block = mapSeqlockBlock(path, view);
    if (!block) return 103;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::uint64_t accepted = 0;
    bool torn = false;
    for (bool last = false; !last && std::chrono::steady_clock::now() < limit;) {
        last = platform::sharedLoad(&block->done) != 0;  // one more copy after the writer ends
        const std::uint32_t before = platform::sharedLoad(&block->sequence);
        if (before & 1) continue;
        std::uint64_t copy[kPayloadWords];
        for (std::size_t i = 0; i < kPayloadWords; ++i) copy[i] = platform::sharedReadAcquire(&block->payload[i]);
        if (platform::sharedLoad(&block->sequence) != before) continue;
        ++accepted;
        for (std::uint64_t word : copy) torn = torn || word != copy[0];
    }
    return torn ? 1 : accepted == 0 ? 2 : 0;
}

int registryWrites(const std::string& keyPath, const std::string& prefix, int count) {
    auto key = platform::createRegistryKey(platform::RegistryHive::LocalMachine, keyPath, platform::KEY_ALL_ACCESS);
    if (!key) return static_cast<int>(key.code());
    for (int i = 0; i < count; ++i) {
        const std::uint32_t number = static_cast<std::uint32_t>(i);
        auto status =
            platform::setRegistryValue(key->key, prefix + std::to_string(i), platform::REG_DWORD,
                                       std::span(reinterpret_cast<const std::uint8_t*>(&number), sizeof number));
        if (!status) return static_cast<int>(status.code);
    }
    return 0;
}

int waitForEvent(const std::string& name, const std::string& ready, std::uint32_t timeoutMs) {
    auto event = platform::openNamedObject(platform::ObjectKind::Event, name, platform::SYNCHRONIZE);
    auto readyEvent = platform::openNamedObject(platform::ObjectKind::Event, ready, platform::EVENT_MODIFY_STATE);
    if (!event || !readyEvent) return 104;
    readyEvent->set();
    const auto result = event->wait(timeoutMs);
    return result == platform::WAIT_OBJECT_0 ? 0 : result == platform::WAIT_TIMEOUT ? 1 : 105;
}

int holdMutex(const std::string& name, const std::string& ready) {
    auto mutex = platform::openNamedObject(platform::ObjectKind::Mutex, name, platform::SYNCHRONIZE);
    auto readyEvent = platform::openNamedObject(platform::ObjectKind::Event, ready, platform::EVENT_MODIFY_STATE);
    if (!mutex || !readyEvent || mutex->wait(platform::INFINITE) != platform::WAIT_OBJECT_0) return 104;
    readyEvent->set();
    std::this_thread::sleep_for(std::chrono::seconds(60));  // until the test ends this process
    return 0;
}

// A started shared-mode stream of `endpointId` in the mix format.
std::unique_ptr<platform::AudioClient> openStream(const std::string& endpointId, std::uint32_t flags,
                                                  std::int64_t duration, platform::HRESULT& hr) {
    std::unique_ptr<platform::AudioClient> client;
    auto endpoint = platform::AudioEndpoint::find(endpointId);
    if (!endpoint) {
        hr = platform::E_INVALIDARG;
        return nullptr;
    }
    hr = platform::AudioClient::activate(*endpoint, client);
    if (platform::failed(hr)) return nullptr;
    platform::com::WAVEFORMATEXTENSIBLE mix{};
    client->getMixFormat(mix);
    hr = client->initialize(platform::AUDCLNT_SHAREMODE_SHARED, flags, duration, 0, &mix.Format);
    return platform::failed(hr) ? nullptr : std::move(client);
}

int audioPlay(const std::string& endpointId, const std::string& framesFile, const std::string& ready) {
    auto bytes = platform::readFile(framesFile);
    if (!bytes) return 110;
    const auto frames = static_cast<std::uint32_t>(bytes->size() / 8);
    platform::HRESULT hr = platform::S_OK;
    auto client = openStream(endpointId, 0, std::int64_t{frames} * 10'000'000 / 48000 + 200'000, hr);
    if (!client) return static_cast<int>(hr & 0xFF);
    std::uint8_t* buffer = nullptr;
    if (platform::failed(client->getBuffer(frames, &buffer))) return 111;
    std::memcpy(buffer, bytes->data(), std::size_t{frames} * 8);
    if (platform::failed(client->releaseBuffer(frames, 0)) || platform::failed(client->start())) return 112;
    if (!platform::replaceFileAtomically(ready, "ready")) return 101;
    std::this_thread::sleep_for(std::chrono::seconds(60));  // until the test ends this process
    return 0;
}

int audioLoopback(const std::string& endpointId, std::uint32_t wanted, const std::string& out,
                  const std::string& ready) {
    platform::HRESULT hr = platform::S_OK;
    auto client = openStream(endpointId, platform::AUDCLNT_STREAMFLAGS_LOOPBACK |
                                             platform::AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                             2'000'000, hr);
    if (!client) return static_cast<int>(hr & 0xFF);
    platform::AudioStreamEvent event;
    if (platform::failed(client->setEventHandle(&event)) || platform::failed(client->start())) return 112;
    if (!platform::replaceFileAtomically(ready, "ready")) return 101;
    std::vector<float> kept;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (kept.size() < std::size_t{wanted} * 2 && std::chrono::steady_clock::now() < limit) {
        event.wait(1000);
        std::uint32_t frames = 0;
        while (client->getNextPacketSize(frames) == platform::S_OK && frames > 0) {
            std::uint8_t* data = nullptr;
            std::uint32_t flags = 0;
            if (platform::failed(hr = client->getBuffer(&data, frames, flags))) return static_cast<int>(hr & 0xFF);
            const auto* samples = reinterpret_cast<const float*>(data);
            for (std::uint32_t f = 0; f < frames; ++f) {
                const float left = samples[2 * f], right = samples[2 * f + 1];
                if (kept.empty() && left == 0.0f && right == 0.0f) continue;  // silence before the sound
                kept.push_back(left);
                kept.push_back(right);
            }
            client->releaseCaptureBuffer(frames);
        }
    }
    if (kept.size() < std::size_t{wanted} * 2) return 3;
    kept.resize(std::size_t{wanted} * 2);
    const std::string text(reinterpret_cast<const char*>(kept.data()), kept.size() * sizeof(float));
    return platform::replaceFileAtomically(out, text) ? 0 : 101;
}

int audioSessions(const std::string& endpointId) {
    auto endpoint = platform::AudioEndpoint::find(endpointId);
    if (!endpoint) return 1;
    std::vector<platform::AudioSessionInfo> sessions;
    if (platform::failed(platform::enumerateAudioSessions(*endpoint, sessions))) return 1;
    for (const auto& session : sessions) std::printf("%u %u\n", session.processId, session.state);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    platform::awaitServiceStart();  // as a service's process
    if (argc < 2) return 100;
    const std::string verb = argv[1];
    auto arg = [&](int i) { return std::string(i < argc ? argv[i] : ""); };

    if (verb == "exit") return std::atoi(arg(2).c_str());
    if (verb == "crash") std::abort();
    if (verb == "sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg(2).c_str())));
        return 0;
    }
    if (verb == "hold-lock") {
        auto lock = platform::openLockFile(arg(2));
        if (!lock) return static_cast<int>(lock.code());
        if (!platform::replaceFileAtomically(arg(3), "ready")) return 101;
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (verb == "try-lock") {
        auto lock = platform::openLockFile(arg(2));
        return lock ? 0 : static_cast<int>(lock.code());
    }
    if (verb == "move-noreplace")
        return static_cast<int>(platform::moveFile(arg(2), arg(3), {.replaceExisting = false}).code);
    if (verb == "replace") {
        const int times = std::atoi(arg(3).c_str());
        const std::string stop = arg(4);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int i = 0;
             i < times || (!stop.empty() && !std::filesystem::exists(stop) && std::chrono::steady_clock::now() < limit);
             ++i) {
            const std::string content(65536, i % 2 == 0 ? 'a' : 'b');
            if (!platform::replaceFileAtomically(arg(2), content)) return 102;
        }
        return 0;
    }
    if (verb == "print-env") {
        const auto value = platform::environmentVariable(arg(2));
        std::fputs(value ? value->c_str() : "<unset>", stdout);
        return 0;
    }
    if (verb == "print-cwd") {
        std::fputs(std::filesystem::current_path().c_str(), stdout);
        return 0;
    }
    if (verb == "print-counter") {
        std::fputs(std::to_string(platform::performanceCounter()).c_str(), stdout);
        return 0;
    }
    if (verb == "seqlock-write") return seqlockWrite(arg(2), std::strtoull(arg(3).c_str(), nullptr, 10));
    if (verb == "reg-write") return registryWrites(arg(2), arg(3), std::atoi(arg(4).c_str()));
    if (verb == "event-wait")
        return waitForEvent(arg(2), arg(3), static_cast<std::uint32_t>(std::atoi(arg(4).c_str())));
    if (verb == "mutex-hold") return holdMutex(arg(2), arg(3));
    if (verb == "print-creation-time") {
        std::fputs(std::to_string(platform::processCreationTime(platform::currentProcessId()).value()).c_str(), stdout);
        return 0;
    }
    if (verb == "read-secret") {
        auto secret = platform::readStandardInputExactly(32);
        if (!secret) return static_cast<int>(secret.code());
        std::string hex;
        for (std::uint8_t b : *secret) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
        const auto token = platform::environmentVariable("ZEMB_PLATFORM_TOKEN");
        std::printf("%s %s\n", hex.c_str(), token ? token->c_str() : "<unset>");
        std::fflush(stdout);
        std::fprintf(stderr, "done\n");
        return 0;
    }
    if (verb == "seqlock-read") return seqlockRead(arg(2));
    if (verb == "audio-play") return audioPlay(arg(2), arg(3), arg(4));
    if (verb == "audio-loopback")
        return audioLoopback(arg(2), static_cast<std::uint32_t>(std::atoi(arg(3).c_str())), arg(4), arg(5));
    if (verb == "audio-sessions") return audioSessions(arg(2));
    if (verb == "write-data-folder") {
        auto folder = platform::machineDataFolder();
        return folder && platform::replaceFileAtomically(arg(2), folder->string()) ? 0 : 101;
    }
    if (verb == "is-open") return ::fcntl(std::atoi(arg(2).c_str()), F_GETFD) >= 0 ? 0 : 1;
    return 100;
}
