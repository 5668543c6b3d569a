#pragma once
// A process's graphics-device clients as the GPU engine counter reads them: a descriptor folder of
// links to devices, their fdinfo texts, a display-device folder and a clock the test moves.
#include "platform/gpu_engines.hpp"
#include "temporary_folder.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

class FakeGpuClients {
public:
    FakeGpuClients() {
        std::filesystem::create_directories(root_.path() / "fd");
        std::filesystem::create_directories(root_.path() / "fdinfo");
        std::filesystem::create_directories(root_.path() / "drm" / "card0");
    }

    // Descriptor `fd` open on `device` with this fdinfo text.
    void descriptor(int fd, const std::string& device, const std::string& info) {
        const auto link = root_.path() / "fd" / std::to_string(fd);
        std::filesystem::remove(link);
        std::filesystem::create_symlink(device, link);
        std::ofstream(root_.path() / "fdinfo" / std::to_string(fd)) << info;
    }
    // The fdinfo text of a client of device 0000:00:02.0 with its render and copy engine times.
    static std::string client(int id, std::uint64_t renderNs, std::uint64_t copyNs, const std::string& more = {}) {
        return "pos:\t0\nflags:\t02100002\ndrm-driver:\ti915\ndrm-pdev:\t0000:00:02.0\ndrm-client-id:\t" +
               std::to_string(id) + "\ndrm-engine-render:\t" + std::to_string(renderNs) + " ns\ndrm-engine-copy:\t" +
               std::to_string(copyNs) + " ns\n" + more;
    }

    platform::GpuEngineSources sources() {
        platform::GpuEngineSources s;
        s.descriptors = root_.path() / "fd";
        s.descriptorInfo = root_.path() / "fdinfo";
        s.displayDevices = root_.path() / "drm";
        s.clockNs = [now = now_] { return *now; };
        return s;
    }
    void advanceSeconds(double seconds) { *now_ += static_cast<std::uint64_t>(seconds * 1e9); }
    std::filesystem::path folder() const { return root_.path(); }

private:
    zemb::test::TemporaryFolder root_{"gpu-clients"};
    std::shared_ptr<std::uint64_t> now_ = std::make_shared<std::uint64_t>(1000000000);
};
