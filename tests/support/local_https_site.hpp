#pragma once
// A real nginx on a free loopback port, for the tests of the HTTPS client and everything above
// it. Each test process makes a throwaway certificate authority and a server certificate for
// 127.0.0.1 with the openssl command; clients trust that authority through their CA file, so
// verification stays on. nginx runs in the foreground with its prefix, configuration, logs and
// temporary folders in a private folder, and is ended when the site object goes.
//
// Served: the test program's own recorded files (its folder's "data", ZEMB_TEST_DATA_DIR) at "/"
// (read-only), a scratch folder the test fills at "/scratch/" (and again at "/scratch-attachment/",
// every file sent as an attachment of no page type, as a download is), a few fixed answers (echoes,
// redirects, statuses) listed in the configuration, and "/receiver/" passed on over plain HTTP to
// whatever the test runs on `receiverPort` (see local_receiver.hpp).

#include "platform/process.hpp"
#include "sources/text_fetch.hpp"

#include <gtest/gtest.h>

#include "temporary_folder.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace zemb::testing {

// A port that nothing listened on a moment ago (bound and released again).
inline std::uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// True once something accepts connections on the loopback port.
inline bool acceptsConnections(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

inline std::optional<std::filesystem::path> findProgram(const std::string& name) {
    for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (std::filesystem::exists(candidate)) return candidate;
    }
    return std::nullopt;
}

inline bool runQuietly(const std::filesystem::path& program, std::vector<std::string> arguments,
                       const std::filesystem::path& folder) {
    platform::SpawnOptions options;
    options.program = program;
    options.arguments = std::move(arguments);
    options.workingFolder = folder;
    // The tools' chatter would only clutter the test log.
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    options.descriptors = {{1, quiet}, {2, quiet}};
    auto child = platform::spawnProcess(options);
    ::close(quiet);
    if (!child) return false;
    auto status = child->waitForExit();
    return status && status->exitedNormally() && status->exitCode == 0;
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class LocalHttpsSite {
public:
    // The site of this test process, started on first use; null with `whyNot` set when nginx or
    // openssl is missing or will not start.
    static LocalHttpsSite* shared(std::string* whyNot = nullptr) {
        static std::string failure;
        static std::unique_ptr<LocalHttpsSite> site = [] {
            auto made = std::unique_ptr<LocalHttpsSite>(new LocalHttpsSite);
            if (!made->start(failure)) made.reset();
            return made;
        }();
        if (whyNot != nullptr) *whyNot = failure;
        return site.get();
    }

    ~LocalHttpsSite() {
        if (nginx_.pid() != 0) {
            nginx_.kill();
            nginx_.waitForExit();
        }
    }

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    const std::string& caFile() const { return caFile_; }
    // The loopback port that "/receiver/" is passed on to.
    std::uint16_t receiverPort() const { return receiverPort_; }
    // Files put here are served under "/scratch/".
    std::filesystem::path scratchFolder() const { return folder_ / "scratch"; }

private:
    LocalHttpsSite() = default;

    bool start(std::string& whyNot) {
        const auto nginx = findProgram("nginx");
        const auto openssl = findProgram("openssl");
        if (!nginx || !openssl) {
            whyNot = "nginx or openssl is not installed (Debian packages nginx-light and openssl)";
            return false;
        }
        for (const char* sub : {"logs", "temp", "scratch", "tls"}) {
            std::filesystem::create_directories(folder_ / sub);
        }
        if (!makeCertificates(*openssl, folder_ / "tls")) {
            whyNot = "openssl could not make the test certificates";
            return false;
        }
        caFile_ = (folder_ / "tls" / "ca.pem").string();
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = freeLoopbackPort();
            receiverPort_ = freeLoopbackPort();
            writeText(folder_ / "nginx.conf", configuration());
            platform::SpawnOptions options;
            options.program = *nginx;
            options.arguments = {"-e", (folder_ / "logs" / "error.log").string(), "-p", folder_.string(),
                                 "-c", (folder_ / "nginx.conf").string()};
            auto child = platform::spawnProcess(options);
            if (!child) break;
            nginx_ = std::move(*child);
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < giveUp && !nginx_.exitStatus()) {
                if (acceptsConnections(port_)) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (!nginx_.exitStatus()) {
                nginx_.kill();
                nginx_.waitForExit();
            }
            nginx_ = platform::ChildProcess();
        }
        whyNot = "nginx did not start on a loopback port (see its error.log)";
        return false;
    }

    static bool makeCertificates(const std::filesystem::path& openssl, const std::filesystem::path& dir) {
        writeText(dir / "server.ext",
                  "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"
                  "subjectAltName=IP:127.0.0.1\n");
        const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        std::vector<std::string> ca = {"req", "-x509"};
        ca.insert(ca.end(), ec.begin(), ec.end());
        ca.insert(ca.end(),
                  {"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Zembroline test authority",
                   "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
        std::vector<std::string> request = {"req"};
        request.insert(request.end(), ec.begin(), ec.end());
        request.insert(request.end(), {"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
        const std::vector<std::string> sign = {"x509",       "-req",   "-in",    "server.csr",      "-CA",
                                               "ca.pem",     "-CAkey", "ca.key", "-CAcreateserial", "-out",
                                               "server.pem", "-days",  "2",      "-extfile",        "server.ext"};
        return runQuietly(openssl, ca, dir) && runQuietly(openssl, request, dir) && runQuietly(openssl, sign, dir);
    }

    std::string configuration() const {
        const std::string p = folder_.string();
        const std::string port = std::to_string(port_);
        return "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + p +
               "/logs/nginx.pid;\n"
               "error_log " +
               p +
               "/logs/error.log;\n"
               "events { worker_connections 64; }\n"
               "http {\n"
               "  access_log off;\n"
               "  client_body_temp_path " +
               p +
               "/temp/body;\n"
               "  proxy_temp_path " +
               p +
               "/temp/proxy;\n"
               "  fastcgi_temp_path " +
               p +
               "/temp/fastcgi;\n"
               "  uwsgi_temp_path " +
               p +
               "/temp/uwsgi;\n"
               "  scgi_temp_path " +
               p +
               "/temp/scgi;\n"
               "  types { text/plain txt; application/json json; text/html html; application/javascript js; }\n"
               "  default_type text/plain;\n"
               "  gzip on; gzip_types *; gzip_min_length 1;\n"
               "  server {\n"
               "    listen 127.0.0.1:" +
               port +
               " ssl;\n"
               "    ssl_certificate " +
               p +
               "/tls/server.pem;\n"
               "    ssl_certificate_key " +
               p +
               "/tls/server.key;\n"
               "    root " ZEMB_TEST_DATA_DIR
               ";\n"
               "    location /scratch/ { alias " +
               p +
               "/scratch/; }\n"
               "    location /scratch-lm/ { alias " +
               p +
               "/scratch/; etag off; }\n"
               "    location /scratch-attachment/ { alias " +
               p +
               "/scratch/; types { } default_type application/octet-stream; "
               "add_header Content-Disposition attachment; }\n"
               "    location = /echo/target { return 200 \"$request_method $request_uri\"; }\n"
               "    location = /echo/headers { return 200 "
               "\"ua=$http_user_agent|referer=$http_referer|origin=$http_origin|"
               "inm=$http_if_none_match|ims=$http_if_modified_since|type=$content_type\"; }\n"
               "    location = /redirect/to-http { return 302 http://127.0.0.1:" +
               port +
               "/scratch/small.txt; }\n"
               "    location = /redirect/to-https { return 301 /scratch/small.txt; }\n"
               "    location = /redirect/to-other-origin { return 302 https://127.0.0.2:" +
               port +
               "/scratch/small.txt; }\n"
               "    location /status/500/ { client_max_body_size 64m; return 500; }\n"
               "    location /receiver/ { client_max_body_size 64m; proxy_pass http://127.0.0.1:" +
               std::to_string(receiverPort_) +
               "/; }\n"
               "    location /status/204/ { return 204; }\n"
               "  }\n"
               "}\n";
    }

    zemb::test::TemporaryFolder site_{"https-site"};  // removed after nginx has stopped
    std::filesystem::path folder_ = site_.path();
    std::string caFile_;
    std::uint16_t port_ = 0;
    std::uint16_t receiverPort_ = 0;
    platform::ChildProcess nginx_;
};

// The standard public-text fetcher, trusting the site's authority; `asked` (may be null) hears
// every address requested.
inline TextFetcher trustingFetcher(const LocalHttpsSite& site, std::vector<std::string>* asked = nullptr) {
    return [&site, asked](const TextFetchRequest& request) {
        if (asked != nullptr) asked->push_back(request.url);
        TextFetchRequest trusted = request;
        trusted.caFile = site.caFile();
        return fetchPublicTextRequest(trusted);
    };
}

// Skips the test, saying why, when the local site cannot run here.
#define ZEMB_REQUIRE_LOCAL_SITE(site)                                    \
    std::string siteFailure_;                                            \
    auto* site = ::zemb::testing::LocalHttpsSite::shared(&siteFailure_); \
    if (site == nullptr) GTEST_SKIP() << siteFailure_

}  // namespace zemb::testing
